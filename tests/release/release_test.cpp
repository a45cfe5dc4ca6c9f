// The version that every shipped file names, and the plain C parent of the
// integration guide doing real requests against the simulated key.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/device/sim_run.h"
#include "tests/log/log_test_support.h"
#include "tests/support/harness.h"
#include "tests/support/table_case.h"
#include "tests/tools/tool_support.h"
#include "win/code_page.h"

namespace {

using harness::PrintTo;

namespace fs = std::filesystem;

std::wstring Widen(const char* text) { return win::FromUtf8(text); }

TEST(Version, ResourceManifestAndSorviCallAgree) {
  const std::string version = SORVI_EXPECTED_VERSION;
  const std::string fourParts = version + ".0";

  DWORD ignored = 0;
  const std::wstring exe = harness::SorviExe();
  std::vector<char> info(GetFileVersionInfoSizeW(exe.c_str(), &ignored));
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  const std::string fromResource = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                   std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                   std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                                   std::to_string(LOWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(fromResource, fourParts);
  wchar_t* text = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904b0\\ProductVersion",
                             reinterpret_cast<void**>(&text), &length));
  EXPECT_EQ(std::wstring(text), Widen(version.c_str()));

  const HMODULE image = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(image, nullptr);
  const HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  const std::string manifest(static_cast<const char*>(LockResource(LoadResource(image, found))),
                             SizeofResource(image, found));
  FreeLibrary(image);
  EXPECT_NE(manifest.find("<assemblyIdentity type=\"win32\" name=\"Sorvi\" version=\"" + fourParts +
                          "\"/>"),
            std::string::npos)
      << manifest;

  logtest::TempDir dir;
  const tooltest::ToolRun printed = tooltest::RunTool({L"--version"}, dir.Path());
  EXPECT_EQ(printed.exitCode, 0u);
  EXPECT_EQ(printed.out, "sorvi-call " + version + "\r\n");
}

struct ParentCase {
  const char* name;
  std::wstring command;
  std::optional<std::wstring> pwd;
  std::optional<std::wstring> input;
  std::string blockText;
};

// The key's password in these runs: blanks, quotes and backslashes, so the
// C parent's quoting is what lets it through.
const char* const kScenario = R"({"password": "p w\"\\\" x\\"})";
const std::wstring kPassword = L"p w\"\\\" x\\";
const std::string kData = simrun::SuccessText(
    {{"nsrmc", simrun::kName}, {"nsrsh", simrun::kNumber}, {"swjg", simrun::kAuthority}});

const ParentCase kParentCases[] = {
    {"check", L"check", std::nullopt, std::nullopt, kData},
    {"valid_quoted_password", L"valid", kPassword, std::nullopt, kData},
    {"valid_wrong_password", L"valid", L"p w", std::nullopt, simrun::FailureText("证书密码错误")},
    {"hello", L"hello", kPassword, std::nullopt,
     simrun::SuccessText({{"hello", simrun::kToken},
                          {"nsrmc", simrun::kName},
                          {"nsrsh", simrun::kNumber},
                          {"swjg", simrun::kAuthority}})},
    {"auth", L"auth", kPassword, L"data to sign",
     simrun::SuccessText({{"auth", simrun::SimSignature(L"data to sign")}})},
    {"unknown_word", L"status", std::nullopt, std::nullopt,
     harness::FromHex("7B 0A 09 22 73 75 63 22 20 3A 20 74 72 75 65 0A 7D 0A") + "\n"},
};

class CParent : public testing::TestWithParam<ParentCase> {};

// The same request through the C parent and through sorvi-call: both print
// the block text, byte for byte.
TEST_P(CParent, PrintsTheBlockTextAsSorviCallDoes) {
  const ParentCase& c = GetParam();
  logtest::TempDir dir;
  logtest::WriteBytes(dir.Path() / "scenario.json", kScenario);
  SetEnvironmentVariableW(L"SORVI_SIMKEY_SCENARIO", (dir.Path() / "scenario.json").c_str());

  std::vector<std::wstring> parent{harness::BinDir() + L"sorvi-parent-c.exe", c.command};
  std::vector<std::wstring> call{harness::BinDir() + L"sorvi-call.exe"};
  if (c.pwd || c.input) parent.push_back(c.pwd.value_or(L""));
  if (c.input) parent.push_back(*c.input);
  if (c.pwd) call.insert(call.end(), {L"--pwd", *c.pwd});
  if (c.input) call.insert(call.end(), {L"--input", *c.input});
  if (!client::IsSorviCommand(c.command)) call.emplace_back(L"--any-word");
  call.push_back(c.command);

  const tooltest::ToolRun fromC = tooltest::RunProgram(parent, dir.Path());
  const tooltest::ToolRun fromCall = tooltest::RunProgram(call, dir.Path());
  SetEnvironmentVariableW(L"SORVI_SIMKEY_SCENARIO", nullptr);
  EXPECT_EQ(fromC.exitCode, 0u);
  EXPECT_EQ(fromC.out, c.blockText) << harness::Hex(fromC.out);
  EXPECT_EQ(fromCall.out, fromC.out);
}

INSTANTIATE_TEST_SUITE_P(Requests, CParent, testing::ValuesIn(kParentCases), harness::CaseName());

// A Sorvi.exe that broke down (a component that crashed it after the input
// was read) leaves the block as the parent filled it: the C parent must say
// there is no answer, never print its own input as one.
TEST(CParent, TakesNoAnswerForOne) {
  const struct {
    const char* name;
    const wchar_t* exitCode;  // of the stand-in, which leaves the block alone
  } cases[] = {{"broken_down", L"3"}, {"code_zero_but_block_untouched", L"0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logtest::TempDir dir;
    fs::copy_file(fs::path(harness::BinDir()) / "sorvi-parent-c.exe", dir.Path() / "parent.exe");
    fs::copy_file(fs::path(harness::BinDir()) / "block_scribbler.exe", dir.Path() / "Sorvi.exe");
    const harness::ScopedVariable code(L"SORVI_TEST_EXIT_CODE", c.exitCode);
    const tooltest::ToolRun run =
        tooltest::RunProgram({(dir.Path() / "parent.exe").wstring(), L"auth",
                              harness::KeyPassword(), L"{\"suc\":true,\"auth\":\"FORGED\"}"},
                             dir.Path());
    EXPECT_EQ(run.exitCode, 5u);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("sorvi-parent-c: no answer: ")) << run.err;
  }
}

// A key whose certificate has no taxpayer number: check and valid succeed
// without "nsrsh", which names no taxpayer. Both parents take that for no
// answer, the C parent always and sorvi-call with --parse.
TEST(CParent, TakesASuccessWithoutItsMemberForNoAnswer) {
  logtest::TempDir dir;
  logtest::WriteBytes(dir.Path() / "scenario.json",
                      R"({"fields": {"27": "Name", "82": "Office"}})");
  const harness::ScopedVariable scenario(L"SORVI_SIMKEY_SCENARIO",
                                         (dir.Path() / "scenario.json").wstring());
  for (const wchar_t* command : {L"check", L"valid"}) {
    SCOPED_TRACE(win::ToUtf8(command));
    const tooltest::ToolRun fromC = tooltest::RunProgram(
        {harness::BinDir() + L"sorvi-parent-c.exe", command, harness::KeyPassword()}, dir.Path());
    const tooltest::ToolRun fromCall =
        tooltest::RunProgram({harness::BinDir() + L"sorvi-call.exe", L"--parse", L"--pwd",
                              harness::KeyPassword(), command},
                             dir.Path());
    EXPECT_EQ(fromC.exitCode, 5u);
    EXPECT_EQ(fromC.out, "");
    EXPECT_EQ(fromC.err,
              "sorvi-parent-c: no answer: a success without the data of its command "
              "(error 0)\n");
    EXPECT_EQ(fromCall.exitCode, 7u);
    EXPECT_EQ(fromCall.out, "");
    EXPECT_TRUE(fromCall.err.ends_with("a success of " + win::ToUtf8(command) +
                                       " without \"nsrsh\" is no answer: an unknown command "
                                       "word is answered with \"suc\" alone\n"))
        << fromCall.err;
  }
}

// Text the code page Sorvi reads the input in cannot hold is refused before
// anything starts, by both parents alike, never signed as question marks.
TEST(CParent, RefusesAnInputTheCodePageCannotHold) {
  const std::wstring text = L"\u4e2d\u6587\u53d1\u7968";
  if (win::WideToNarrowExact(text, client::AuthInputCodePage())) {
    GTEST_SKIP() << "code page " << static_cast<unsigned>(client::AuthInputCodePage())
                 << " holds the text";
  }
  logtest::TempDir dir;
  const tooltest::ToolRun fromC = tooltest::RunProgram(
      {harness::BinDir() + L"sorvi-parent-c.exe", L"auth", harness::KeyPassword(), text},
      dir.Path());
  const tooltest::ToolRun fromCall =
      tooltest::RunProgram({harness::BinDir() + L"sorvi-call.exe", L"--pwd", harness::KeyPassword(),
                            L"--input", text, L"auth"},
                           dir.Path());
  const std::string codePage = std::to_string(static_cast<unsigned>(client::AuthInputCodePage()));
  for (const tooltest::ToolRun* run : {&fromC, &fromCall}) {
    SCOPED_TRACE(run == &fromC ? "sorvi-parent-c" : "sorvi-call");
    EXPECT_EQ(run->exitCode, 2u);
    EXPECT_EQ(run->out, "");
    EXPECT_NE(run->err.find("code page " + codePage), std::string::npos) << run->err;
  }
}

// Sorvi signs an empty input as zero bytes, like any other: both parents
// refuse to send one, before the key is reached, and sorvi-call sends it
// when told, to get that signature.
TEST(CParent, RefusesAnEmptyAuthInputAsSorviCallDoes) {
  logtest::TempDir dir;
  const fs::path journal = dir.Path() / "journal.jsonl";
  const harness::ScopedVariable journalVariable(L"SORVI_SIMKEY_JOURNAL", journal.wstring());
  const std::wstring parent = harness::BinDir() + L"sorvi-parent-c.exe";
  const std::wstring call = harness::BinDir() + L"sorvi-call.exe";
  const struct {
    const char* name;
    std::vector<std::wstring> line;
    std::string err;
  } refused[] = {
      {"parent_without_input",
       {parent, L"auth", harness::KeyPassword()},
       "sorvi-parent-c: the auth input is empty: Sorvi would sign zero bytes\n"},
      {"parent_empty_input",
       {parent, L"auth", harness::KeyPassword(), L""},
       "sorvi-parent-c: the auth input is empty: Sorvi would sign zero bytes\n"},
      {"call_without_input",
       {call, L"--pwd", harness::KeyPassword(), L"auth"},
       "sorvi-call: the auth input is empty: Sorvi would sign zero bytes and answer with that "
       "signature; give --input or --input-file, or --allow-empty-input\n"},
      {"call_empty_input",
       {call, L"--pwd", harness::KeyPassword(), L"--input", L"", L"auth"},
       "sorvi-call: the auth input is empty: Sorvi would sign zero bytes and answer with that "
       "signature; give --input or --input-file, or --allow-empty-input\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const tooltest::ToolRun run = tooltest::RunProgram(c.line, dir.Path());
    EXPECT_EQ(run.exitCode, 2u);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_FALSE(fs::exists(journal)) << "the request reached the key";
  }
  const tooltest::ToolRun allowed = tooltest::RunProgram(
      {call, L"--pwd", harness::KeyPassword(), L"--allow-empty-input", L"auth"}, dir.Path());
  EXPECT_EQ(allowed.exitCode, 0u) << allowed.err;
  EXPECT_EQ(allowed.out, simrun::SuccessText({{"auth", simrun::SimSignature(L"")}}));
}

// With test.ini beside Sorvi.exe its log lines go to NUL, not into what a
// parent prints: both parents print the block text alone.
TEST(CParent, LogLinesNeverReachTheParentsOutput) {
  logtest::TempDir dir;
  const fs::path bin = harness::BinDir();
  for (const char* file : {"Sorvi.exe", "sorvi-call.exe", "sorvi-parent-c.exe"}) {
    fs::copy_file(bin / file, dir.Path() / file);
  }
  logtest::WriteBytes(dir.Path() / "test.ini", "");
  const tooltest::ToolRun fromC =
      tooltest::RunProgram({(dir.Path() / "sorvi-parent-c.exe").wstring(), L"check"}, dir.Path());
  const tooltest::ToolRun fromCall =
      tooltest::RunProgram({(dir.Path() / "sorvi-call.exe").wstring(), L"check"}, dir.Path());
  EXPECT_EQ(fromC.exitCode, 0u);
  EXPECT_EQ(fromC.out, kData) << harness::Hex(fromC.out);
  EXPECT_EQ(fromCall.out, kData) << harness::Hex(fromCall.out);
  // The log was on: it went to its file.
  EXPECT_TRUE(fs::exists(dir.Path() / "log"));
}

TEST(CParentUsage, BadUsageStartsNothing) {
  logtest::TempDir dir;
  const tooltest::ToolRun none =
      tooltest::RunProgram({harness::BinDir() + L"sorvi-parent-c.exe"}, dir.Path());
  EXPECT_EQ(none.exitCode, 2u);
  EXPECT_EQ(none.out, "");
}

}  // namespace
