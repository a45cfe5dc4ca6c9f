#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "client/sorvi_client.h"
#include "tests/support/harness.h"

namespace {

std::vector<std::wstring> Split(const std::wstring& commandLine) {
  int count = 0;
  wchar_t** list = CommandLineToArgvW(commandLine.c_str(), &count);
  std::vector<std::wstring> arguments(list, list + count);
  LocalFree(list);
  return arguments;
}

TEST(QuoteArgument, SurvivesTheSystemSplitter) {
  const std::vector<std::wstring> arguments{
      L"C:\\Program Files\\Sorvi\\Sorvi.exe",
      L"plain",
      L"",
      L"pwd=a b",
      L"pwd=\"quoted\"",
      L"pwd=back\\slash",
      L"pwd=ends\\",
      L"pwd=ends\\\\",
      L"pwd=before\\\"quote",
      L"pwd=\\\\\"",
      L"pwd=tab\there",
      L"pwd=x=y==",
      L"pwd=\u5bc6\u7801 \u53e3\u4ee4",
  };
  EXPECT_EQ(Split(client::BuildCommandLine(arguments)), arguments);
}

TEST(Run, FallsBackToRunAsWhenElevationIsRequired) {
  client::Launchers launchers = client::SystemLaunchers();
  std::wstring parameters;
  const auto system = launchers.create;
  launchers.create = [](const std::wstring&, const std::wstring&) {
    return client::Started{nullptr, client::kElevationRequired};
  };
  launchers.runAs = [&](const std::wstring& exe, const std::wstring& tail) {
    parameters = tail;
    return system(exe, client::QuoteArgument(exe) + L" " + tail);
  };

  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096);
  client::Request request;
  request.exe = harness::SorviExe();
  request.arguments = {L"check", L"memory=" + name};
  request.block = &block;
  const client::Response response = harness::StartWith(request, launchers);

  EXPECT_TRUE(response.elevated);
  EXPECT_EQ(parameters, L"check memory=" + name);
  ASSERT_EQ(response.outcome, client::Outcome::Finished);
  EXPECT_EQ(response.text.substr(0, 1), "{");
}

// Only a run that ended with 0 and left a text of its own answered: a
// Sorvi.exe that broke down after reading the input leaves that input in the
// block, and it must never be taken for the answer.
TEST(Run, TellsAnAnswerFromWhatTheBlockHeldBefore) {
  const struct {
    const char* name;
    const wchar_t* placed;    // the auth input placed before the start
    const wchar_t* written;   // what the stand-in writes; null: nothing
    const wchar_t* exitCode;  // the stand-in's exit code
    bool unchanged;
    bool answered;
  } cases[] = {
      {"input_left_and_broken_down", L"FORGED", nullptr, L"3", true, false},
      {"input_left_and_code_zero", L"FORGED", nullptr, L"0", true, false},
      {"empty_block", L"", nullptr, L"0", false, false},
      {"own_text_but_broken_down", L"", L"{}", L"5", false, false},
      {"own_text_over_the_input", L"FORGED", L"ANSWER", L"0", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring name;
    client::ParentBlock block = harness::MakeBlock(name, 4096);
    const std::string placed = win::ToUtf8(c.placed);
    std::copy(placed.begin(), placed.end(), block.Bytes().begin());
    const harness::ScopedVariable code(L"SORVI_TEST_EXIT_CODE", c.exitCode);
    std::optional<harness::ScopedVariable> text;
    if (c.written != nullptr) text.emplace(L"SORVI_TEST_BLOCK_TEXT", c.written);
    client::Request request;
    request.exe = harness::BinDir() + L"block_scribbler.exe";
    request.arguments = {L"auth", L"memory=" + name};
    request.block = &block;
    const client::Response response = harness::Start(request);
    ASSERT_EQ(response.outcome, client::Outcome::Finished);
    EXPECT_EQ(response.unchanged, c.unchanged);
    EXPECT_EQ(response.answered, c.answered);
  }
}

// Run only where the component registered crashes its process in its
// creation (the scratch prefix of doctor_prefix_test.sh): Sorvi read the auth
// input before it died, and the block must hold nothing of it.
TEST(Run, AnInputReadBySorviIsGoneWhenItDies) {
  wchar_t flag[4] = {};
  if (GetEnvironmentVariableW(L"SORVI_TEST_CRASHING_COMPONENT", flag, 4) == 0) {
    GTEST_SKIP() << "for a prefix whose component crashes";
  }
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096);
  const std::string forged = R"({"suc":true,"auth":"FORGED"})";
  std::copy(forged.begin(), forged.end(), block.Bytes().begin());
  client::Request request;
  request.exe = harness::SorviExe();
  request.arguments = client::RequestArguments(L"auth", harness::kKeyPassword, name);
  request.block = &block;
  const client::Response response = harness::Start(request);
  ASSERT_EQ(response.outcome, client::Outcome::Finished);
  EXPECT_NE(response.exitCode, 0u);
  EXPECT_FALSE(response.answered);
  const auto bytes = block.Bytes();
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; }))
      << harness::Hex(std::string(reinterpret_cast<const char*>(bytes.data()), 64));
}

// An empty auth input would be signed as zero bytes: refused before anything
// starts whenever Sorvi would read the command line as auth, and only then.
TEST(Run, RefusesAnEmptyAuthInputUnlessAllowed) {
  const struct {
    const char* name;
    std::vector<std::wstring> arguments;
    std::wstring rawTail;
    const char* input;  // placed in the block; null: no block
    bool allowed;
    bool refused;
  } cases[] = {
      {"auth_empty", {L"auth", L"pwd=1"}, L"", "", false, true},
      {"auth_after_an_empty_key", {L"=x", L"auth"}, L"", "", false, true},
      {"auth_in_the_raw_tail", {}, L"auth pwd=1", "", false, true},
      {"auth_allowed", {L"auth", L"pwd=1"}, L"", "", true, false},
      {"auth_with_input", {L"auth", L"pwd=1"}, L"", "x", false, false},
      {"auth_without_block", {L"auth", L"pwd=1"}, L"", nullptr, false, false},
      {"auth_second", {L"check", L"auth"}, L"", "", false, false},
      {"other_case", {L"Auth", L"pwd=1"}, L"", "", false, false},
      {"check", {L"check"}, L"", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring name;
    client::ParentBlock block = harness::MakeBlock(name, 4096);
    if (c.input != nullptr) std::copy_n(c.input, std::strlen(c.input), block.Bytes().begin());
    int starts = 0;
    client::Launchers launchers;
    launchers.create = [&starts](const std::wstring&, const std::wstring&) {
      ++starts;
      return client::Started{nullptr, ERROR_FILE_NOT_FOUND};
    };
    client::Request request;
    request.exe = harness::SorviExe();
    request.arguments = c.arguments;
    request.rawTail = c.rawTail;
    request.block = c.input != nullptr ? &block : nullptr;
    request.allowEmptyAuthInput = c.allowed;
    bool refused = false;
    try {
      client::Run(request, launchers);
    } catch (const client::EmptyAuthInput& e) {
      refused = true;
      EXPECT_STREQ(e.what(),
                   "the auth input is empty: Sorvi would sign zero bytes and answer with that "
                   "signature");
    }
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(starts, c.refused ? 0 : 1);
  }
}

// 128 random bits: nothing of the process id or the clock to guess from.
TEST(UniqueBlockName, HoldsThirtyTwoRandomHexDigits) {
  const std::wstring first = client::UniqueBlockName();
  const std::wstring second = client::UniqueBlockName();
  EXPECT_NE(first, second);
  for (const std::wstring& name : {first, second}) {
    SCOPED_TRACE(win::ToUtf8(name));
    ASSERT_EQ(name.size(), 6u + 32u);
    EXPECT_TRUE(name.starts_with(L"sorvi-"));
    EXPECT_EQ(name.find_first_not_of(L"0123456789abcdef", 6), std::wstring::npos);
  }
}

// The user said no at the elevation prompt: the start failed, with that
// reason for the caller to name.
TEST(Run, ReportsADeclinedElevation) {
  client::Launchers launchers;
  launchers.create = [](const std::wstring&, const std::wstring&) {
    return client::Started{nullptr, client::kElevationRequired};
  };
  launchers.runAs = [](const std::wstring&, const std::wstring&) {
    return client::Started{nullptr, client::kElevationCancelled};
  };
  client::Request request;
  request.exe = harness::SorviExe();
  const client::Response response = client::Run(request, launchers);
  EXPECT_TRUE(response.elevated);
  EXPECT_EQ(response.outcome, client::Outcome::StartFailed);
  EXPECT_EQ(response.error, client::kElevationCancelled);
}

TEST(Run, ReportsAProgramThatCannotStart) {
  client::Request request;
  request.exe = harness::BinDir() + L"no-such-program.exe";
  const client::Response response = client::Run(request);
  EXPECT_EQ(response.outcome, client::Outcome::StartFailed);
  EXPECT_NE(response.error, 0u);
}

}  // namespace
