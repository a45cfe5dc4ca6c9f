// sorvi-call as a program: what it prints and which code it ends with.
#include <windows.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/message_table.h"
#include "client/result_view.h"
#include "tests/client/tool_support.h"
#include "tests/log/log_test_support.h"
#include "tests/support/harness.h"

namespace {

using tooltest::RunTool;

// The rows pair an option with a command it does not fit, and the last one ends right after an
// option that wants a value. Only the start of the error output is compared, up to "usage: ", so
// the usage text itself may change without touching this test.
TEST(SorviCall, UsageErrorsEndWithCodeTwo) {
  const struct {
    std::vector<std::wstring> arguments;
    std::string message;
  } cases[] = {
      {{L"doctor", L"--size", L"5"}, "option --size does not go with doctor"},
      {{L"--read-only", L"doctor"}, "option --read-only does not go with doctor"},
      {{L"--json", L"check"}, "--json goes with doctor only"},
      {{L"messages", L"--pwd", L"x"}, "option --pwd does not go with messages"},
      {{L"doctor", L"--exe"}, "option --exe needs a value"},
  };
  for (const auto& c : cases) {
    const tooltest::ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(run.exitCode, 2u) << c.message;
    EXPECT_TRUE(run.err.starts_with("sorvi-call: " + c.message + "\nusage: ")) << run.err;
    EXPECT_TRUE(run.out.empty());
  }
}

TEST(SorviCall, HelpNamesEveryExitCode) {
  const tooltest::ToolRun run = RunTool({L"--help"});
  EXPECT_EQ(run.exitCode, 0u);
  // The needle is a line feed, two spaces, the number and two spaces, such as "\n  3  " for code
  // 3, so a digit elsewhere in the help does not count. A further exit code needs the bound raised
  // here.
  for (int code = 0; code <= 8; ++code) {
    EXPECT_NE(run.out.find("\n  " + std::to_string(code) + "  "), std::string::npos) << code;
  }
}

TEST(SorviCall, MessagesPrintsTheTable) {
  const tooltest::ToolRun run = RunTool({L"messages"});
  EXPECT_EQ(run.exitCode, 0u);
  // The expected text comes from the same function called in the test process, so this checks that
  // the table arrives whole and unaltered, not what it says.
  EXPECT_EQ(run.out, client::MessageTableMarkdown());
}

// With --parse the tool prints one name=value line for a member, or refuses with code 7. The last
// two rows share one block text, which lacks the second line feed: --parse refuses it, while
// without --parse it goes out byte for byte with code 0.
TEST(SorviCall, ParsePrintsFieldsOrRefuses) {
  const struct {
    std::vector<std::wstring> arguments;
    std::string blockText;  // what the stand-in writes; empty: the real Sorvi.exe runs
    unsigned long exitCode;
    std::string out;
    std::string err;
  } cases[] = {
      {{L"--parse", L"check"},
       "",
       0,
       "nsrmc=模拟纳税人有限公司\nnsrsh=91110000SIM0000001\nsuc=true\nswjg=Simulated Tax Office\n",
       ""},
      {{L"--parse", L"--pwd", L"123456", L"--input", L"x", L"auth"}, "", 0, "auth=SIG-", ""},
      {{L"--parse", L"check"},
       "{\n\t\"code\" : \"1\",\n\t\"suc\" : true\n}\n\n",
       7,
       "",
       "sorvi-call: the block holds no well-formed result document: unknown member \"code\"\n"},
      {{L"--parse", L"check"},
       "{\n\t\"suc\" : true\n}\n",
       7,
       "",
       "sorvi-call: the block holds no well-formed result document: the block text does not "
       "end with }, LF and one more LF\n"},
      {{L"check"}, "{\n\t\"suc\" : true\n}\n", 0, "{\n\t\"suc\" : true\n}\n", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::wstring> arguments = c.arguments;
    if (!c.blockText.empty()) {
      SetEnvironmentVariableW(L"SORVI_TEST_BLOCK_TEXT", client::FromUtf8(c.blockText).c_str());
      arguments.insert(arguments.begin(), {L"--exe", harness::BinDir() + L"block_scribbler.exe"});
    }
    const tooltest::ToolRun run = RunTool(arguments);
    // A null value deletes the variable. It goes straight after the run, so that no later row or
    // test inherits this row's text.
    SetEnvironmentVariableW(L"SORVI_TEST_BLOCK_TEXT", nullptr);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    // Just the first c.out.size() characters are compared, because a signature of unlisted content
    // follows "auth=SIG-". Output shorter than that yields a shorter substring and fails.
    EXPECT_EQ(run.out.substr(0, c.out.size()), c.out);
    if (c.out == "auth=SIG-") {
      EXPECT_TRUE(run.out.ends_with("\nsuc=true\n")) << run.out;
    }
    EXPECT_EQ(run.err, c.err);
  }
}

// Large blocks ask for much memory; whatever happens, the tool ends with
// one line and one of its codes, never with the runtime's abort.
TEST(SorviCall, LargeBlocksEndTidily) {
  const std::wstring size = L"536870912";
  // Half a gigabyte to fill, convert and zero takes its time on a loaded
  // machine; the tidy end is what counts here, not the speed.
  const std::wstring wait = L"60000";
  const struct {
    std::vector<std::wstring> arguments;
    // Sets, because the read-only row may end in either of two ways; a row with one possible end
    // holds a set of one.
    std::set<unsigned long> codes;
    std::set<std::string> errors;
  } cases[] = {
      {{L"auth", L"--timeout", wait, L"--size", size, L"--input-fill", L"a"}, {0}, {""}},
      {{L"auth", L"--timeout", wait, L"--pwd", L"123456", L"--size", size, L"--input-fill", L"a"},
       {0},
       {""}},
      // Sorvi cannot write into a read-only block, so the whole input comes
      // back as the block text: a 32-bit sorvi-call runs out of memory there.
      {{L"--read-only", L"auth", L"--timeout", wait, L"--size", size, L"--input-fill", L"a"},
       {6, 8},
       {"sorvi-call: Sorvi left the block unchanged\n", "sorvi-call: out of memory\n"}},
  };
  for (const auto& c : cases) {
    const tooltest::ToolRun run = RunTool(c.arguments);
    EXPECT_TRUE(c.codes.count(run.exitCode)) << run.exitCode << " " << run.err;
    EXPECT_TRUE(c.errors.count(run.err)) << run.err;
    // This is how the GNU C++ runtime begins its message when an exception goes uncaught.
    EXPECT_EQ(run.err.find("terminate called"), std::string::npos);
    if (run.exitCode == 0) {
      // A success counts only if the printed block parses as a whole result. The failure message
      // is cut to 200 characters, since the output could be huge.
      const client::ParsedResult parsed = client::ParseBlockText(run.out);
      EXPECT_TRUE(parsed.view) << parsed.error << " " << run.out.substr(0, 200);
    } else {
      EXPECT_TRUE(run.out.empty());
    }
  }
}

TEST(SorviCall, DoctorReportsAndSetsItsCode) {
  logtest::TempDir dir;
  {
    const tooltest::ToolRun run = RunTool({L"doctor"}, dir.Path());
    EXPECT_EQ(run.exitCode, 0u) << run.out;
    EXPECT_TRUE(run.out.ends_with("\nVerdict: nothing blocks a request.\n")) << run.out;
    EXPECT_NE(run.out.find("\nok      check succeeded in "), std::string::npos) << run.out;
    EXPECT_TRUE(run.err.empty());
  }
  {
    // The scenario holds until the end of this block, so the healthy run above is not affected by
    // it.
    const tooltest::ScopedScenario scenario(R"({"open_status": [1]})");
    // The password ends in a quote and a backslash, two characters that JSON must escape, so a
    // leak could appear in more than one spelling.
    const std::wstring password = L"Not-The-One\"\\";
    const tooltest::ToolRun run = RunTool({L"doctor", L"--json", L"--pwd", password}, dir.Path());
    EXPECT_EQ(run.exitCode, 1u) << run.out;
    Json::CharReaderBuilder builder;
    // Strict settings also reject comments and anything after the document, so stray output next
    // to the JSON fails the test.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    ASSERT_TRUE(reader->parse(run.out.data(), run.out.data() + run.out.size(), &root, &errors))
        << errors << run.out;
    EXPECT_EQ(root["exit_code"].asInt(), 1);
    std::vector<std::string> ids;
    for (const Json::Value& finding : root["findings"]) ids.push_back(finding["id"].asString());
    // The order is part of the check, and the indexes below rely on it: 4 is creation, 7 is check
    // and 8 is valid.
    EXPECT_EQ(
        ids, (std::vector<std::string>{"exe", "registry-32", "registry-64", "component", "creation",
                                       "elevation", "codepages", "check", "valid", "logging"}));
    EXPECT_EQ(root["findings"][4]["status"].asString(), "ok");
    EXPECT_EQ(root["findings"][7]["status"].asString(), "problem");
    EXPECT_EQ(root["findings"][7]["details"]["msg"].asString(), client::ToUtf8(kNoKeyFound));
    EXPECT_EQ(root["findings"][8]["status"].asString(), "problem");
    // The forms are the password as typed, the same with its quote and backslash escaped as JSON
    // does, and the plain stem, which would show up under any other escaping of the last two
    // characters.
    for (const std::string& form : {client::ToUtf8(password), std::string("Not-The-One\\\"\\\\"),
                                    std::string("Not-The-One")}) {
      EXPECT_EQ(run.out.find(form), std::string::npos) << form;
    }
  }
}

}  // namespace
