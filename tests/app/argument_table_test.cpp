#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/argument_table.h"
#include "tests/support/table_case.h"

namespace {

using harness::PrintTo;

struct TableCase {
  const char* name;
  std::vector<std::wstring> arguments;  // the program path first
  std::wstring command;
  std::wstring pwd;
  std::wstring memory;
};

const TableCase kTableCases[] = {
    {"single_word", {L"Sorvi.exe", L"check"}, L"check", L"", L""},
    {"word_with_value", {L"Sorvi.exe", L"hello=1", L"pwd=secret"}, L"hello", L"secret", L""},
    {"cmdkey_first_is_its_own_word", {L"Sorvi.exe", L"cmdkey=check"}, L"cmdkey", L"", L""},
    {"cmdkey_later_is_overwritten", {L"Sorvi.exe", L"valid", L"cmdkey=auth"}, L"valid", L"", L""},
    {"empty_key_passes_the_turn", {L"Sorvi.exe", L"=x", L"valid"}, L"valid", L"", L""},
    {"password_keeps_later_equals",
     {L"Sorvi.exe", L"valid", L"pwd=a=b=="},
     L"valid",
     L"a=b==",
     L""},
    {"later_key_wins", {L"Sorvi.exe", L"valid", L"pwd=one", L"pwd=two"}, L"valid", L"two", L""},
    {"pwd_without_value", {L"Sorvi.exe", L"valid", L"pwd="}, L"valid", L"", L""},
    {"pwd_without_equals", {L"Sorvi.exe", L"valid", L"pwd"}, L"valid", L"", L""},
    {"memory_read", {L"Sorvi.exe", L"auth", L"memory=blk", L"pwd=p"}, L"auth", L"p", L"blk"},
    {"every_key_empty", {L"Sorvi.exe", L"=a", L"=b"}, L"", L"", L""},
    {"failed_split", {}, L"", L"", L""},
};

class ArgumentTableCases : public testing::TestWithParam<TableCase> {};

TEST_P(ArgumentTableCases, ReadsCommandPasswordAndMemory) {
  const TableCase& c = GetParam();
  const app::ArgumentTable table = app::BuildArgumentTable(c.arguments);
  EXPECT_EQ(app::ReadArgument(table, protocol::kCommandKey), c.command);
  EXPECT_EQ(app::ReadArgument(table, L"pwd"), c.pwd);
  EXPECT_EQ(app::ReadArgument(table, L"memory"), c.memory);
  ASSERT_EQ(table.count(std::wstring(protocol::kCommandKey)), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, ArgumentTableCases, testing::ValuesIn(kTableCases),
                         harness::CaseName());

TEST(ArgumentTable, OnlyTheProgramPathGivesAnEmptyTable) {
  const std::vector<std::wstring> arguments{L"Sorvi.exe"};
  const app::ArgumentTable table = app::BuildArgumentTable(arguments);
  EXPECT_TRUE(table.empty());
  // The empty word is tried too: with no command entry in the table, it must not match either.
  for (const wchar_t* word : {L"check", L"valid", L"hello", L"auth", L""}) {
    EXPECT_FALSE(app::IsCommand(table, word)) << std::string(word, word + wcslen(word));
  }
}

TEST(ArgumentTable, StoresEveryArgumentAndTheWordItself) {
  const std::vector<std::wstring> arguments{L"C:\\x\\Sorvi.exe", L"check", L"extra=1"};
  const app::ArgumentTable table = app::BuildArgumentTable(arguments);
  // check has no equals sign, so it is stored as a key with an empty value and again as the value
  // of cmdkey; the program path gets no entry.
  const app::ArgumentTable expected{{L"check", L""}, {L"extra", L"1"}, {L"cmdkey", L"check"}};
  EXPECT_EQ(table, expected);
}

TEST(IsCommand, IsExactAndCaseSensitive) {
  const std::vector<std::wstring> arguments{L"Sorvi.exe", L"check"};
  const app::ArgumentTable table = app::BuildArgumentTable(arguments);
  EXPECT_TRUE(app::IsCommand(table, L"check"));
  for (const wchar_t* word : {L"Check", L"CHECK", L"chec", L"checks", L"valid", L""}) {
    EXPECT_FALSE(app::IsCommand(table, word)) << std::string(word, word + wcslen(word));
  }
}

// Through the system's own splitter, as the entry point reads them.
std::vector<std::wstring> Split(const wchar_t* commandLine) {
  int count = 0;
  wchar_t** list = CommandLineToArgvW(commandLine, &count);
  std::vector<std::wstring> arguments(list, list + count);
  // One call frees the pointers and their text together, so the strings must be copied into the
  // vector first.
  LocalFree(list);
  return arguments;
}

TEST(ArgumentTable, QuotedPasswordKeepsItsBlanks) {
  const app::ArgumentTable table =
      app::BuildArgumentTable(Split(L"Sorvi.exe valid \"pwd=a b  c\" memory=m"));
  EXPECT_EQ(app::ReadArgument(table, L"pwd"), L"a b  c");
  EXPECT_EQ(app::ReadArgument(table, L"memory"), L"m");
}

TEST(ArgumentTable, BlanksAroundEqualsLeaveThePasswordEmpty) {
  // Splits into Sorvi.exe, valid, pwd, = and secret: pwd gets no value, the lone = becomes an
  // empty key, and secret is a key of its own.
  const app::ArgumentTable table = app::BuildArgumentTable(Split(L"Sorvi.exe valid pwd = secret"));
  EXPECT_EQ(app::ReadArgument(table, L"pwd"), L"");
  EXPECT_EQ(app::ReadArgument(table, L""), L"");
  EXPECT_EQ(table.count(L"secret"), 1u);
  EXPECT_EQ(table.count(L""), 1u);
  EXPECT_TRUE(app::IsCommand(table, L"valid"));
}

}  // namespace
