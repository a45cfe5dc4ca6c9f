// The typed view accepts exactly what Sorvi writes into the block.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/result_view.h"
#include "tests/support/harness.h"

namespace {

using client::ParseBlockText;

// Feeds block texts to the two parsers and compares the view or the reason for refusal. Each Row
// pairs one text with the fields it must give or the start of the error it must cause; kRows holds
// these for ParseBlockText, which judges the document alone. ParseAnswer is tested with the
// command word as well, since the same document can answer one command and not another. The last
// test starts the real Sorvi.exe and parses what it left in the block.
struct Row {
  std::string text;
  std::string fields;  // FormatFields of the view; empty when rejected
  std::string error;   // the reason starts with this when rejected
};

// A document whose member "x" holds `levels` - 1 arrays, one in another.
std::string Nested(std::size_t levels) {
  return "{\n\t\"suc\" : true,\n\t\"x\" : " + std::string(levels - 1, '[') +
         std::string(levels - 1, ']') + "\n}\n\n";
}

const std::vector<Row> kRows = {
    {"{\n\t\"suc\" : true\n}\n\n", "suc=true\n", ""},
    {"{\n\t\"msg\" : \"缺少证书密码\",\n\t\"suc\" : false\n}\n\n", "msg=缺少证书密码\nsuc=false\n",
     ""},
    {"{\n\t\"nsrmc\" : \"甲\",\n\t\"nsrsh\" : \"123\",\n\t\"suc\" : true,\n\t\"swjg\" : "
     "\"乙\"\n}\n\n",
     "nsrmc=甲\nnsrsh=123\nsuc=true\nswjg=乙\n", ""},
    {"{\n\t\"auth\" : \"S\",\n\t\"hello\" : \"H\",\n\t\"suc\" : true\n}\n\n",
     "auth=S\nhello=H\nsuc=true\n", ""},
    // Kept on one line each: backslash, CR and LF inside a value.
    {"{\n\t\"msg\" : \"a\\\\b\\r\\nc\\\"d\",\n\t\"suc\" : false\n}\n\n",
     "msg=a\\\\b\\r\\nc\"d\nsuc=false\n", ""},
    {"{\n\t\"nsrsh\" : \"\",\n\t\"suc\" : true\n}\n\n", "nsrsh=\nsuc=true\n", ""},

    {"", "", "the block text is empty"},
    {" {\n\t\"suc\" : true\n}\n\n", "", "the block text does not start with {"},
    {"\xEF\xBB\xBF{\n\t\"suc\" : true\n}\n\n", "", "the block text does not start with {"},
    {"{\n\t\"suc\" : true\n}\n", "", "the block text does not end with }, LF and one more LF"},
    {"{\n\t\"suc\" : true\n}\n\n\n", "", "the block text does not end with }, LF and one more LF"},
    {"{\n\t\"suc\" : true\n}\n\nx", "", "the block text does not end with }, LF and one more LF"},
    {"{\n\t\"suc\" : true\n}{}\n\n", "", "not one well-formed JSON document: "},
    {"{\n\t\"suc\" : true\n} \n\n", "", "the block text does not end with }, LF and one more LF"},
    {"{\n\t\"suc\" : true,\n}\n\n", "", "not one well-formed JSON document: "},
    {"{\n\t\"suc\" : true,\n\t\"suc\" : false\n}\n\n", "", "not one well-formed JSON document: "},
    {"{\n\t// note\n\t\"suc\" : true\n}\n\n", "", "not one well-formed JSON document: "},
    {"{\n\t'suc' : true\n}\n\n", "", "not one well-formed JSON document: "},
    {"{\n\t\"msg\" : \"\xC3\x28\",\n\t\"suc\" : false\n}\n\n", "", "the block text is not UTF-8"},
    {"{\n}\n\n", "", "the member \"suc\" is missing"},
    {"{\n\t\"suc\" : 1\n}\n\n", "", "\"suc\" is not a boolean"},
    {"{\n\t\"suc\" : \"true\"\n}\n\n", "", "\"suc\" is not a boolean"},
    {"{\n\t\"code\" : \"1\",\n\t\"suc\" : true\n}\n\n", "", "unknown member \"code\""},
    {"{\n\t\"nsrsh\" : 123,\n\t\"suc\" : true\n}\n\n", "", "\"nsrsh\" is not a string"},
    {"{\n\t\"hello\" : null,\n\t\"suc\" : true\n}\n\n", "", "\"hello\" is not a string"},
    {"{\n\t\"msg\" : \"x\",\n\t\"suc\" : true\n}\n\n", "", "a success document carries \"msg\""},
    {"{\n\t\"suc\" : false\n}\n\n", "", "a failure document has no \"msg\""},
    {"{\n\t\"msg\" : \"\",\n\t\"suc\" : false\n}\n\n", "",
     "a failure document has an empty \"msg\""},
    {"{\n\t\"auth\" : \"S\",\n\t\"msg\" : \"x\",\n\t\"suc\" : false\n}\n\n", "",
     "a failure document carries \"auth\""},
    // Too deep to read is no answer, however deep: past jsoncpp's own limit
    // (1000) its reader throws.
    {Nested(64), "", "unknown member \"x\""},
    {Nested(65), "",
     "the document nests 65 levels deep, past the 64 read here: a result "
     "document has one"},
    {Nested(1002), "", "the document nests 1002 levels deep, past the 64 read here"},
    {"{\n\t\"msg\" : \"" + std::string(2000, '[') + "\",\n\t\"suc\" : false\n}\n\n",
     "msg=" + std::string(2000, '[') + "\nsuc=false\n", ""},
};

TEST(ParseBlockText, AcceptsOnlyOneWellFormedDocument) {
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const Row& row = kRows[i];
    // The texts contain control characters and broken UTF-8, so a failure shows them in hex
    // together with the row's index.
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << harness::Hex(row.text));
    const client::ParsedResult parsed = ParseBlockText(row.text);
    // Empty fields can mark a refused row because an accepted document gives at least its "suc="
    // line.
    if (row.fields.empty()) {
      EXPECT_FALSE(parsed.view);
      // The beginning is compared, since the JSON reader's own message follows after "not one
      // well-formed JSON document: ".
      EXPECT_EQ(parsed.error.substr(0, row.error.size()), row.error);
    } else {
      ASSERT_TRUE(parsed.view) << parsed.error;
      EXPECT_EQ(client::FormatFields(*parsed.view), row.fields);
      EXPECT_TRUE(parsed.error.empty());
    }
  }
}

// A text longer than the system's conversions take is no answer either,
// not a fault: only its first and last pages are written.
TEST(ParseBlockText, RejectsATextPastTwoGigabytes) {
  if (sizeof(void*) == 4) GTEST_SKIP() << "no such text fits a 32-bit process";
  const std::size_t size = (std::size_t{1} << 31) + 4096;
  void* region = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  ASSERT_NE(region, nullptr) << GetLastError();
  char* bytes = static_cast<char*>(region);
  bytes[0] = '{';
  const std::string_view end = "}\n\n";
  std::copy(end.begin(), end.end(), bytes + size - end.size());
  const client::ParsedResult parsed = ParseBlockText(std::string_view(bytes, size));
  VirtualFree(region, 0, MEM_RELEASE);
  EXPECT_FALSE(parsed.view);
  EXPECT_EQ(parsed.error,
            "the block text is 2147487744 bytes long, more than the 2147483647 read here");
}

// A success must carry what its command returns: Sorvi answers a command
// word it does not know with "suc" alone.
TEST(ParseAnswer, ASuccessWithoutItsCommandsDataIsRejected) {
  // Well formed and accepted by ParseBlockText, yet it carries no data, so check and valid must
  // refuse it.
  const std::string bare = "{\n\t\"suc\" : true\n}\n\n";
  const std::string taxpayer = "{\n\t\"nsrsh\" : \"1\",\n\t\"suc\" : true\n}\n\n";
  // A certificate whose number field is empty: no member for it.
  const std::string nameOnly =
      "{\n\t\"nsrmc\" : \"N\",\n\t\"suc\" : true,\n\t\"swjg\" : \"S\"\n}\n\n";
  const std::string token = "{\n\t\"hello\" : \"H\",\n\t\"suc\" : true\n}\n\n";
  const std::string signature = "{\n\t\"auth\" : \"S\",\n\t\"suc\" : true\n}\n\n";
  const std::string failure = "{\n\t\"msg\" : \"x\",\n\t\"suc\" : false\n}\n\n";
  // The words are compared with their case: "Check" is none of the known commands, so nothing is
  // demanded of its success and the bare document passes. A failure passes for auth without
  // "auth", because its "msg" is the answer.
  const struct {
    const wchar_t* command;
    const std::string& text;
    const char* error;  // empty: accepted
  } cases[] = {
      {L"check", bare, "a success of check without \"nsrsh\" is no answer"},
      {L"check", nameOnly, "a success of check without \"nsrsh\" is no answer"},
      {L"check", taxpayer, ""},
      {L"valid", bare, "a success of valid without \"nsrsh\" is no answer"},
      {L"valid", nameOnly, "a success of valid without \"nsrsh\" is no answer"},
      {L"valid", taxpayer, ""},
      {L"hello", taxpayer, "a success of hello without \"hello\""},
      {L"hello", token, ""},
      {L"auth", token, "a success of auth without \"auth\""},
      {L"auth", signature, ""},
      {L"auth", failure, ""},
      {L"Check", bare, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win::ToUtf8(c.command) + " " + c.text);
    const client::ParsedResult parsed = client::ParseAnswer(c.command, c.text);
    EXPECT_EQ(parsed.view.has_value(), std::string(c.error).empty());
    // An accepted row has an empty error here, which any text starts with, so its verdict rests on
    // the line above.
    EXPECT_TRUE(parsed.error.starts_with(c.error)) << parsed.error;
  }
}

// What the real Sorvi.exe writes for the simulated key reads back whole.
TEST(ParseBlockText, ReadsWhatSorviWrites) {
  const struct {
    std::vector<std::wstring> arguments;
    std::string fields;
  } cases[] = {
      {{L"check"},
       "nsrmc=模拟纳税人有限公司\nnsrsh=91110000SIM0000001\nsuc=true\nswjg=Simulated Tax Office\n"},
      {{L"hello", L"pwd=" + harness::KeyPassword()},
       "hello=SIM-HELLO-TOKEN\nnsrmc=模拟纳税人有限公司\nnsrsh=91110000SIM0000001\nsuc=true\n"
       "swjg=Simulated Tax Office\n"},
      {{L"valid"}, "msg=缺少证书密码\nsuc=false\n"},
      {{L"nothing"}, "suc=true\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win::ToUtf8(c.arguments[0]));
    std::wstring name;
    client::ParentBlock block = harness::MakeBlock(name);
    std::vector<std::wstring> arguments = c.arguments;
    arguments.push_back(L"memory=" + name);
    const harness::Run run = harness::RunWith(arguments, block);
    const client::ParsedResult parsed = ParseBlockText(run.response.text);
    ASSERT_TRUE(parsed.view) << parsed.error << "\n" << harness::Hex(run.response.text);
    EXPECT_EQ(client::FormatFields(*parsed.view), c.fields);
  }
}

}  // namespace
