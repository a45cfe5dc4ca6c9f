// sorvi-call as a program: what it prints and which code it ends with.
#include <windows.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/message_table.h"
#include "client/parent_request.h"
#include "client/result_view.h"
#include "tests/log/log_test_support.h"
#include "tests/support/harness.h"
#include "tests/support/json_text.h"
#include "tests/tools/tool_support.h"
#include "win/code_page.h"
#include "win/unique_resource.h"

namespace {

using tooltest::RunTool;

namespace fs = std::filesystem;

// The simulated key's journal for the children of one test: a run that
// reached the key leaves the file behind.
struct ScopedJournal {
  // Building one puts the path into this process's environment, so a journal must exist before the
  // run it watches. The path is only named here and no file is made, which leaves the file's
  // existence as the sign that a child got as far as the key.
  ScopedJournal() : file(fs::temp_directory_path() / (client::UniqueBlockName() + L".journal")) {}
  ~ScopedJournal() { Clear(); }
  // A missing file is the usual case after a refused command line. The error_code form takes it
  // without throwing, which the destructor needs.
  void Clear() const {
    std::error_code ignored;
    fs::remove(file, ignored);
  }
  // Has to stay above `variable`, whose initialiser reads it: members are built in the order of
  // their declaration.
  fs::path file;
  harness::ScopedVariable variable{L"SORVI_SIMKEY_JOURNAL", file.wstring()};
};

// Values that wrap around in a size_t of this build: this one to 4 KiB.
const std::wstring kSizeWrappingTo4KiB =
    sizeof(std::size_t) == 4 ? L"4294971392" : L"18446744073709555712";
// This one is SIZE_MAX + 1 and wraps to 0, so a reader that lets the number overflow would not
// notice that it is too large.
const std::wstring kSizeOnePastMost =
    sizeof(std::size_t) == 4 ? L"4294967296" : L"18446744073709551616";

TEST(SorviCall, UsageErrorsEndWithCodeTwoAndStartNothing) {
  const std::string size = "option --size takes a whole number of bytes from 1 to " +
                           std::to_string(SIZE_MAX) + ", not ";
  const std::string timeout =
      "option --timeout takes a whole number of milliseconds from 0 to 4294967294, not ";
  const struct {
    const char* name;
    std::vector<std::wstring> arguments;
    std::string message;
  } cases[] = {
      {"size_with_doctor", {L"doctor", L"--size", L"5"}, "option --size does not go with doctor"},
      {"flag_with_doctor",
       {L"--read-only", L"doctor"},
       "option --read-only does not go with doctor"},
      {"json_with_request", {L"--json", L"check"}, "--json goes with doctor only"},
      {"sign_probe_without_password",
       {L"doctor", L"--sign-probe"},
       "--sign-probe needs --pwd: hello and auth open the key with the password"},
      {"pwd_with_messages",
       {L"messages", L"--pwd", L"x"},
       "option --pwd does not go with messages"},
      {"value_missing", {L"doctor", L"--exe"}, "option --exe needs a value"},
      {"number_missing", {L"check", L"--size"}, "option --size needs a value"},
      {"two_command_words", {L"check", L"valid"}, "more than one command word: valid"},
      {"unknown_option_last", {L"check", L"--bogus"}, "unknown option --bogus"},
      {"unknown_option_with_value", {L"check", L"--bogus", L"5"}, "unknown option --bogus"},
      {"unknown_option_with_doctor", {L"--bogus", L"doctor"}, "unknown option --bogus"},
      {"timeout_in_seconds", {L"check", L"--timeout", L"30s"}, timeout + "\"30s\""},
      {"doctor_timeout_in_seconds", {L"doctor", L"--timeout", L"30s"}, timeout + "\"30s\""},
      {"timeout_word", {L"check", L"--timeout", L"abc"}, timeout + "\"abc\""},
      {"timeout_empty", {L"check", L"--timeout", L""}, timeout + "\"\""},
      {"timeout_negative", {L"check", L"--timeout", L"-1"}, timeout + "\"-1\""},
      {"timeout_plus_sign", {L"check", L"--timeout", L"+5"}, timeout + "\"+5\""},
      {"timeout_blank_first", {L"check", L"--timeout", L" 5"}, timeout + "\" 5\""},
      {"timeout_hex", {L"check", L"--timeout", L"0x10"}, timeout + "\"0x10\""},
      {"timeout_fraction", {L"check", L"--timeout", L"1.5"}, timeout + "\"1.5\""},
      {"timeout_infinite", {L"check", L"--timeout", L"4294967295"}, timeout + "\"4294967295\""},
      {"timeout_past_32_bits", {L"check", L"--timeout", L"4294967296"}, timeout + "\"4294967296\""},
      {"size_with_letters", {L"check", L"--size", L"12abc"}, size + "\"12abc\""},
      {"size_zero", {L"check", L"--size", L"0"}, size + "\"0\""},
      {"size_negative", {L"check", L"--size", L"-1"}, size + "\"-1\""},
      {"size_wrapping_to_4_KiB",
       {L"check", L"--size", kSizeWrappingTo4KiB},
       size + "\"" + win::ToUtf8(kSizeWrappingTo4KiB) + "\""},
      {"size_one_past_most",
       {L"check", L"--size", kSizeOnePastMost},
       size + "\"" + win::ToUtf8(kSizeOnePastMost) + "\""},
      {"fill_two_characters",
       {L"check", L"--input-fill", L"ab"},
       "option --input-fill takes one ASCII character, not \"ab\""},
      {"fill_empty",
       {L"check", L"--input-fill", L""},
       "option --input-fill takes one ASCII character, not \"\""},
      {"word_none_of_four",
       {L"Check"},
       "\"Check\" is none of check, valid, hello, auth: Sorvi answers it with \"suc\" alone; "
       "--any-word sends it anyway"},
      {"no_word",
       {L"--pwd", L"x"},
       "no COMMAND: Sorvi answers a request without one with \"suc\" alone; --any-word sends it "
       "anyway"},
      {"input_file_missing",
       {L"check", L"--input-file", L"C:\\no\\such\\input.txt"},
       "option --input-file takes a file it can read, not \"C:\\no\\such\\input.txt\""},
      {"capture_alone", {L"capture"}, "capture wants one of on, off or status after it"},
      {"capture_unknown_action",
       {L"capture", L"start"},
       "capture wants one of on, off or status after it"},
      {"capture_option_between_words",
       {L"capture", L"--bitness", L"64", L"on"},
       "capture wants one of on, off or status after it"},
      {"capture_twice", {L"capture", L"off", L"capture"}, "more than one command word: capture"},
      {"bitness_neither",
       {L"capture", L"on", L"--bitness", L"86"},
       "option --bitness takes 32 or 64, not \"86\""},
      {"folder_with_off",
       {L"capture", L"off", L"--folder", L"C:\\x"},
       "option --folder does not go with capture off"},
      {"redact_with_status",
       {L"capture", L"status", L"--redact-texts"},
       "option --redact-texts does not go with capture status"},
      {"bitness_with_request",
       {L"check", L"--bitness", L"32"},
       "--bitness goes with capture on, capture off and capture status only"},
      {"bundle_with_request", {L"check", L"--bundle", L"x.zip"}, "--bundle goes with doctor only"},
      {"redact_without_bundle",
       {L"doctor", L"--redact-texts"},
       "option --redact-texts goes with doctor only beside --bundle"},
  };
  const ScopedJournal journal;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tooltest::ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(run.exitCode, 2u);
    EXPECT_TRUE(run.err.starts_with("sorvi-call: " + c.message + "\nusage: ")) << run.err;
    EXPECT_TRUE(run.out.empty());
    EXPECT_FALSE(fs::exists(journal.file)) << "a request reached the key";
    journal.Clear();
  }
}

// The largest values are taken and reach the request; the journal shows
// that the table above would see a started request.
TEST(SorviCall, NumbersAtTheirBoundsAreTaken) {
  const struct {
    const char* name;
    std::vector<std::wstring> arguments;
    unsigned long exitCode;
    std::string err;  // its start
    bool reachesKey;
  } cases[] = {
      {"longest_timeout", {L"check", L"--timeout", L"4294967294"}, 0, "", true},
      // Sent anyway when told: Sorvi does no device work for it.
      {"unknown_word_told", {L"--any-word", L"Check"}, 0, "", false},
      {"smallest_timeout",
       {L"check", L"--timeout", L"0"},
       4,
       "sorvi-call: no answer within 0 ms",
       false},
      {"largest_size",
       {L"check", L"--size", std::to_wstring(SIZE_MAX)},
       3,
       "sorvi-call: cannot create the block: ",
       false},
      // An auth input as large as the block's region, a page, fills it; one
      // byte more is refused.
      {"input_filling_the_block",
       {L"auth", L"--pwd", harness::KeyPassword(), L"--size", L"4096", L"--input",
        std::wstring(4096, L'x')},
       0,
       "",
       true},
      {"input_past_the_block",
       {L"auth", L"--pwd", harness::KeyPassword(), L"--size", L"4096", L"--input",
        std::wstring(4097, L'x')},
       2,
       "sorvi-call: input larger than the block",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedJournal journal;
    const tooltest::ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_TRUE(run.err.starts_with(c.err)) << run.err;
    if (c.reachesKey) {
      EXPECT_TRUE(fs::exists(journal.file));
    }
  }
}

TEST(SorviCall, HelpNamesEveryExitCode) {
  const tooltest::ToolRun run = RunTool({L"--help"});
  EXPECT_EQ(run.exitCode, 0u);
  // The line start and the blanks on both sides belong to the search: without the two after the
  // number, code 1 would also be found in a line for 10 or 11. The bound has to grow with a new
  // exit code, or the help could lack it unnoticed.
  for (int code = 0; code <= 11; ++code) {
    SCOPED_TRACE(code);
    EXPECT_NE(run.out.find("\n  " + std::to_string(code) + "  "), std::string::npos);
  }
}

TEST(SorviCall, MessagesPrintsTheTable) {
  const tooltest::ToolRun run = RunTool({L"messages"});
  EXPECT_EQ(run.exitCode, 0u);
  // Compared whole and byte for byte, so a CR slipped in before a line feed would fail it.
  EXPECT_EQ(run.out, client::MessageTableMarkdown());
}

TEST(SorviCall, ParsePrintsFieldsOrRefuses) {
  const struct {
    const char* name;
    std::vector<std::wstring> arguments;
    std::string blockText;  // what the stand-in writes; empty: the real Sorvi.exe runs
    unsigned long exitCode;
    std::string out;
    std::string err;
  } cases[] = {
      {"check_fields",
       {L"--parse", L"check"},
       "",
       0,
       "nsrmc=模拟纳税人有限公司\nnsrsh=91110000SIM0000001\nsuc=true\nswjg=Simulated Tax Office\n",
       ""},
      {"auth_fields",
       {L"--parse", L"--pwd", harness::KeyPassword(), L"--input", L"x", L"auth"},
       "",
       0,
       "auth=SIG-",
       ""},
      {"unknown_member",
       {L"--parse", L"check"},
       "{\n\t\"code\" : \"1\",\n\t\"suc\" : true\n}\n\n",
       7,
       "",
       "sorvi-call: the block holds no well-formed result document: unknown member \"code\"\n"},
      {"one_line_feed_short",
       {L"--parse", L"check"},
       "{\n\t\"suc\" : true\n}\n",
       7,
       "",
       "sorvi-call: the block holds no well-formed result document: the block text does not "
       "end with }, LF and one more LF\n"},
      // Past the reader's own limit (1000 levels) it used to throw: an
      // inner fault, not the rejection it is.
      {"nested_too_deep",
       {L"--parse", L"check"},
       "{\n\t\"suc\" : true,\n\t\"x\" : " + std::string(1001, '[') + std::string(1001, ']') +
           "\n}\n\n",
       7,
       "",
       "sorvi-call: the block holds no well-formed result document: the document nests 1002 "
       "levels deep, past the 64 read here: a result document has one\n"},
      {"without_parse_as_it_stands",
       {L"check"},
       "{\n\t\"suc\" : true\n}\n",
       0,
       "{\n\t\"suc\" : true\n}\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::wstring> arguments = c.arguments;
    if (!c.blockText.empty()) {
      SetEnvironmentVariableW(L"SORVI_TEST_BLOCK_TEXT", win::FromUtf8(c.blockText).c_str());
      arguments.insert(arguments.begin(), {L"--exe", harness::BinDir() + L"block_scribbler.exe"});
    }
    const tooltest::ToolRun run = RunTool(arguments);
    SetEnvironmentVariableW(L"SORVI_TEST_BLOCK_TEXT", nullptr);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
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
  // Half a gigabyte to fill, convert, sign and zero takes its time on a
  // loaded machine (a minute or more on two busy cores); the tidy end is
  // what counts here, not the speed, so the wait only stops a hang.
  constexpr unsigned long kWaitMs = 600000;
  const std::wstring wait = std::to_wstring(kWaitMs);
  const struct {
    const char* name;
    std::vector<std::wstring> arguments;
    std::set<unsigned long> codes;
    std::set<std::string> errors;
  } cases[] = {
      {"auth", {L"auth", L"--timeout", wait, L"--size", size, L"--input-fill", L"a"}, {0}, {""}},
      {"auth_with_password",
       {L"auth", L"--timeout", wait, L"--pwd", harness::KeyPassword(), L"--size", size,
        L"--input-fill", L"a"},
       {0},
       {""}},
      // Sorvi cannot write into a read-only block, so the whole input comes
      // back as the block text: a 32-bit sorvi-call runs out of memory there.
      {"read_only_block",
       {L"--read-only", L"auth", L"--timeout", wait, L"--size", size, L"--input-fill", L"a"},
       {6, 8},
       {"sorvi-call: Sorvi left the block unchanged\n", "sorvi-call: out of memory\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // sorvi-call gives up on Sorvi at its wait; the guard is for the rest.
    const tooltest::ToolRun run =
        RunTool(c.arguments, {}, nullptr, kWaitMs + harness::kHangGuardMs);
    EXPECT_TRUE(c.codes.count(run.exitCode)) << run.exitCode << " " << run.err;
    EXPECT_TRUE(c.errors.count(run.err)) << run.err;
    EXPECT_EQ(run.err.find("terminate called"), std::string::npos);
    if (run.exitCode == 0) {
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
    // The test prefix registers the simulated key for both bitnesses.
    EXPECT_TRUE(run.out.ends_with(
        "\nVerdict: nothing blocks the requests tried (1 warning above). This Sorvi.exe's answers "
        "are the simulated key's, made up: see the simulated-key line. check succeeded; valid, "
        "hello and auth not tried: they need --pwd, and hello and auth --sign-probe too.\n"))
        << run.out;
    EXPECT_NE(run.out.find("\nwarning The simulated key is registered as the key's component "
                           "for 32-bit programs ("),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\nok      check succeeded in "), std::string::npos) << run.out;
    EXPECT_TRUE(run.err.empty());
  }
  {
    const tooltest::ScopedScenario scenario(R"({"open_status": [1]})");
    const std::wstring password = L"Not-The-One\"\\";
    const tooltest::ToolRun run = RunTool({L"doctor", L"--json", L"--pwd", password}, dir.Path());
    EXPECT_EQ(run.exitCode, 1u) << run.out;
    std::string errors;
    const std::optional<Json::Value> parsed = harness::ParseJson(run.out, &errors, true);
    ASSERT_TRUE(parsed) << errors << run.out;
    const Json::Value& root = *parsed;
    EXPECT_EQ(root["exit_code"].asInt(), 1);
    std::vector<std::string> ids;
    for (const Json::Value& finding : root["findings"]) ids.push_back(finding["id"].asString());
    EXPECT_EQ(ids, (std::vector<std::string>{"exe", "registry-32", "registry-64", "component",
                                             "simulated-key", "creation", "elevation", "codepages",
                                             "check", "valid", "logging"}));
    EXPECT_EQ(root["findings"][5]["status"].asString(), "ok");
    EXPECT_EQ(root["findings"][8]["status"].asString(), "problem");
    EXPECT_EQ(root["findings"][8]["details"]["msg"].asString(), win::ToUtf8(protocol::kNoKeyFound));
    EXPECT_EQ(root["findings"][9]["status"].asString(), "problem");
    for (const std::string& form :
         {win::ToUtf8(password), std::string("Not-The-One\\\"\\\\"), std::string("Not-The-One")}) {
      EXPECT_EQ(run.out.find(form), std::string::npos) << form;
    }
  }
  {
    // A password that the document's own punctuation holds is masked in the
    // findings alone: the document stays one.
    const tooltest::ToolRun run = RunTool({L"doctor", L"--json", L"--pwd", L"\""}, dir.Path());
    EXPECT_EQ(run.exitCode, 1u) << run.out;
    std::string errors;
    const std::optional<Json::Value> parsed = harness::ParseJson(run.out, &errors, true);
    ASSERT_TRUE(parsed) << errors << run.out;
    const Json::Value& root = *parsed;
    EXPECT_EQ(root["findings"][9]["id"].asString(), "valid");
    EXPECT_EQ(root["findings"][9]["details"]["msg"].asString(), "证书密码错误");
  }
}

// Unpacked from a release archive, sorvi-call stands in tools\ and Sorvi.exe
// in redist\: without --exe it takes that one, unless one stands beside it.
TEST(SorviCall, FindsSorviInTheUnpackedArchive) {
  const logtest::TempDir dir;
  const fs::path tools = dir.Path() / "tools";
  const fs::path redist = dir.Path() / "redist";
  fs::create_directories(tools);
  fs::create_directories(redist);
  const fs::path bin = harness::BinDir();
  fs::copy_file(bin / "sorvi-call.exe", tools / "sorvi-call.exe");
  fs::copy_file(bin / "Sorvi.exe", redist / "Sorvi.exe");
  const std::vector<std::wstring> check{(tools / "sorvi-call.exe").wstring(), L"check"};
  {
    const tooltest::ToolRun run = tooltest::RunProgram(check, dir.Path());
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    const client::ParsedResult parsed = client::ParseBlockText(run.out);
    ASSERT_TRUE(parsed.view) << parsed.error << " " << run.out;
    EXPECT_TRUE(parsed.view->suc);
  }
  fs::copy_file(bin / "block_scribbler.exe", tools / "Sorvi.exe");
  const harness::ScopedVariable exitCode(L"SORVI_TEST_EXIT_CODE", L"3");
  const tooltest::ToolRun run = tooltest::RunProgram(check, dir.Path());
  EXPECT_NE(run.exitCode, 0u) << run.out;
  EXPECT_TRUE(run.out.empty()) << run.out;
}

// A script named as the program would run through cmd.exe with the
// password as commands; a DLL would not start at all. Each is refused in one
// line, and nothing runs.
TEST(SorviCall, StartsOnlyAWindowsExecutable) {
  const logtest::TempDir dir;
  const fs::path ran = dir.Path() / "ran.txt";
  const fs::path pwned = dir.Path() / "pwned.txt";
  const std::string script = "@echo ran> \"" + ran.string() + "\"\r\n";
  logtest::WriteBytes(dir.Path() / "run.cmd", script);
  logtest::WriteBytes(dir.Path() / "run.bat", script);
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_TRUE(CopyFileW((std::wstring(system) + L"\\kernel32.dll").c_str(),
                        (dir.Path() / "library.exe").c_str(), TRUE));
  const std::wstring hostile = L"x\" & echo PWNED > " + pwned.wstring() + L" & rem ";
  const std::string batch = ": a .cmd file is a batch script, which the system hands to cmd.exe";
  const struct {
    const char* name;
    std::vector<std::wstring> arguments;
    unsigned long exitCode;
    std::string refusal;  // after "sorvi-call: not starting PATH"
    std::string out;      // what it holds
  } cases[] = {
      {"cmd", {L"valid", L"--pwd", hostile, L"--exe", dir.Path() / "run.cmd"}, 3, batch, ""},
      {"bat",
       {L"auth", L"--pwd", hostile, L"--input", L"x", L"--exe", dir.Path() / "run.bat"},
       3,
       ": a .bat file is a batch script, which the system hands to cmd.exe",
       ""},
      {"dll", {L"check", L"--exe", dir.Path() / "library.exe"}, 3, ": it is a DLL", ""},
      // doctor says so, and reports the check as a start that failed.
      {"doctor_dll",
       {L"doctor", L"--exe", dir.Path() / "library.exe"},
       1,
       ": it is a DLL",
       "\nproblem check: Sorvi.exe could not be started (system error 193): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tooltest::ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    const std::wstring& exe = c.arguments.back();
    EXPECT_EQ(run.err, "sorvi-call: not starting " + win::ToUtf8(exe) + c.refusal +
                           ", not a Windows executable\n");
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    if (c.out.empty()) {
      EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(fs::exists(pwned));
    EXPECT_FALSE(fs::exists(ran));
  }
}

// The longest password that leaves Sorvi's command line whole reaches the
// key; one character more is refused as a usage error, since the system
// would cut the line and memory= with it.
TEST(SorviCall, RefusesACommandLineTheSystemWouldCut) {
  const logtest::TempDir dir;
  // Sorvi's line: its path, the word, pwd= and memory= with a fresh name.
  const std::size_t bare = client::QuoteArgument(harness::SorviExe()).size() +
                           std::string(" valid pwd= memory=").size() +
                           client::UniqueBlockName().size();
  for (const std::size_t over : {0u, 1u}) {
    SCOPED_TRACE(over);
    const std::wstring password(client::kMaxCommandLine + over - bare, L'p');
    const tooltest::ScopedScenario scenario("{\"password\": \"" + win::ToUtf8(password) + "\"}");
    const tooltest::ToolRun run = RunTool({L"--parse", L"valid", L"--pwd", password});
    if (over == 0) {
      EXPECT_EQ(run.exitCode, 0u) << run.err;
      EXPECT_EQ(run.out,
                "nsrmc=模拟纳税人有限公司\nnsrsh=91110000SIM0000001\nsuc=true\n"
                "swjg=Simulated Tax Office\n");
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.exitCode, 2u);
      EXPECT_EQ(run.err,
                "sorvi-call: the command line is 32767 characters long, and the system "
                "passes at most 32766 on whole: Sorvi would get it cut\n");
      EXPECT_EQ(run.out, "");
    }
  }
}

// sorvi-call in a job of its own, as a harness or a service may start it:
// Sorvi's job nests in it, and at the timeout Sorvi and what it started are
// gone, the block with them.
TEST(SorviCall, EndsWhatSorviStartedAlsoInsideAJob) {
  const logtest::TempDir dir;
  const fs::path pidFile = dir.Path() / "grandchild.pid";
  const harness::ScopedVariable grandchild(L"SORVI_TEST_GRANDCHILD", pidFile.wstring());
  const harness::ScopedVariable hang(L"SORVI_TEST_HANG", L"1");
  const win::UniqueHandle outer(CreateJobObjectW(nullptr, nullptr));
  ASSERT_TRUE(outer);
  const std::wstring name = client::UniqueBlockName();
  // Long enough for two starts on a loaded machine: the stand-in waits for
  // its own child before it hangs.
  const tooltest::ToolRun run =
      RunTool({L"check", L"--exe", harness::BinDir() + L"block_scribbler.exe", L"--memory", name,
               L"--timeout", L"15000"},
              {}, outer.Get());
  EXPECT_EQ(run.exitCode, 4u) << run.err;
  EXPECT_EQ(run.err, "sorvi-call: no answer within 15000 ms\n");
  ASSERT_TRUE(fs::exists(pidFile)) << "the stand-in's child did not hold the block in time";
  const auto pid = static_cast<DWORD>(std::stoul(logtest::ReadBytes(pidFile)));
  const win::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (process) {
    EXPECT_EQ(WaitForSingleObject(process.Get(), 0), WAIT_OBJECT_0) << "it still runs";
  }
  const win::UniqueHandle opened(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()));
  EXPECT_FALSE(opened) << "something still holds the block";
}

}  // namespace
