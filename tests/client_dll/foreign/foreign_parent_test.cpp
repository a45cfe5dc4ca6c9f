// sorvi-client.dll as two foreign toolchains meet it: a C parent built for
// the MSVC ABI and linked against sorvi-client.lib, and a Go parent calling
// through the Go package the release ships, each run as a child against
// Sorvi.exe and the simulated key. Both print a result the same way,
// compared byte for byte. The Go package's own tests run here as well.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "client/dll/sorvi_client.h"
#include "tests/device/sim_run.h"
#include "tests/log/log_test_support.h"
#include "tests/support/harness.h"
#include "tests/support/table_case.h"
#include "tests/tools/tool_support.h"

namespace {

using harness::PrintTo;

struct Parent {
  const char* name;
  const wchar_t* file;
};

constexpr Parent kGoParent = {"go", L"sorvi-parent-go.exe"};
constexpr Parent kParents[] = {{"msvc", L"sorvi-parent-msvc.exe"}, kGoParent};

tooltest::ToolRun RunParent(const Parent& parent, std::vector<std::wstring> arguments) {
  arguments.insert(arguments.begin(), harness::BinDir() + parent.file);
  return tooltest::RunProgram(arguments);
}

// A parent's words for a request: the mode's, the time bound, which is
// only a hang guard, then COMMAND [PASSWORD [INPUT]].
std::vector<std::wstring> RequestLine(std::vector<std::wstring> mode,
                                      const std::vector<std::wstring>& request) {
  mode.push_back(std::to_wstring(harness::kHangGuardMs));
  mode.insert(mode.end(), request.begin(), request.end());
  return mode;
}

// What a parent prints for a result: its numbers, the members it has, as
// UTF-8, and the document's length and bytes.
std::string Printed(int32_t outcome, bool suc, const std::map<std::string, std::string>& members,
                    const std::string* document) {
  std::string out = "outcome " + std::to_string(outcome) +
                    "\nexitCode 0\nsystemError 0\nelevated 0\nsuc " + (suc ? "1" : "0") + "\n";
  for (const char* name : {"msg", "nsrsh", "nsrmc", "swjg", "hello", "auth", "detail"}) {
    if (const auto found = members.find(name); found != members.end()) {
      out += std::string(name) + " " + found->second + "\n";
    }
  }
  if (document != nullptr) out += "document " + std::to_string(document->size()) + "\n" + *document;
  return out;
}

// Sorvi's answer: its members, and its document as Sorvi writes it.
std::string Answered(bool suc, const std::map<std::string, std::string>& members) {
  const std::string document =
      suc ? simrun::SuccessText(members) : simrun::FailureText(members.at("msg"));
  return Printed(SORVI_ANSWERED, suc, members, &document);
}

const std::map<std::string, std::string> kTaxpayer = {
    {"nsrmc", simrun::kName}, {"nsrsh", simrun::kNumber}, {"swjg", simrun::kAuthority}};

std::map<std::string, std::string> With(std::map<std::string, std::string> members,
                                        const std::string& key, const std::string& value) {
  members.emplace(key, value);
  return members;
}

// Blanks, quotes and backslashes: each parent's own reading of its command
// line must hand the DLL the text unchanged.
const std::wstring kInput = L"data \"to\" sign \\\" end\\";

struct RequestCase {
  const char* name;
  std::vector<std::wstring> request;  // COMMAND [PASSWORD [INPUT]]
  std::string printed;
};

const RequestCase kRequestCases[] = {
    {"check", {L"check"}, Answered(true, kTaxpayer)},
    {"valid", {L"valid", harness::KeyPassword()}, Answered(true, kTaxpayer)},
    {"hello",
     {L"hello", harness::KeyPassword()},
     Answered(true, With(kTaxpayer, "hello", simrun::kToken))},
    {"auth",
     {L"auth", harness::KeyPassword(), kInput},
     Answered(true, {{"auth", simrun::SimSignature(kInput)}})},
    // The key's own text for a refused password.
    {"wrong_password", {L"valid", L"wrong"}, Answered(false, {{"msg", "证书密码错误"}})},
    // Refused by the DLL itself: no document, and the detail, the last of
    // the texts, read from where the header puts it.
    {"unknown_word",
     {L"status"},
     Printed(SORVI_INVALID_REQUEST, false,
             {{"detail", "the command is \"status\", not check, valid, hello or auth"}}, nullptr)},
};

class ForeignParents : public testing::TestWithParam<RequestCase> {};

TEST_P(ForeignParents, PrintTheResultTheDllGave) {
  const RequestCase& c = GetParam();
  for (const Parent& parent : kParents) {
    SCOPED_TRACE(parent.name);
    const tooltest::ToolRun run = RunParent(parent, RequestLine({L"run"}, c.request));
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(run.out, c.printed);
  }
}

INSTANTIATE_TEST_SUITE_P(Requests, ForeignParents, testing::ValuesIn(kRequestCases),
                         harness::CaseName());

#define SORVI_OFFSET(type, member) (" " #member " " + std::to_string(offsetof(type, member)) + "\n")

// The structures as the header lays them out for this compiler; each
// parent prints its own compiler's layout (Go's mirrored structures).
std::string HeaderLayout() {
  return "SorviRequest " + std::to_string(sizeof(SorviRequest)) + "\n" +
         SORVI_OFFSET(SorviRequest, size) + SORVI_OFFSET(SorviRequest, flags) +
         SORVI_OFFSET(SorviRequest, command) + SORVI_OFFSET(SorviRequest, password) +
         SORVI_OFFSET(SorviRequest, authInput) + SORVI_OFFSET(SorviRequest, sorviPath) +
         SORVI_OFFSET(SorviRequest, blockSize) + SORVI_OFFSET(SorviRequest, timeoutMs) +
         "SorviResult " + std::to_string(sizeof(SorviResult)) + "\n" +
         SORVI_OFFSET(SorviResult, size) + SORVI_OFFSET(SorviResult, outcome) +
         SORVI_OFFSET(SorviResult, exitCode) + SORVI_OFFSET(SorviResult, systemError) +
         SORVI_OFFSET(SorviResult, elevated) + SORVI_OFFSET(SorviResult, suc) +
         SORVI_OFFSET(SorviResult, document) + SORVI_OFFSET(SorviResult, documentLength) +
         SORVI_OFFSET(SorviResult, msg) + SORVI_OFFSET(SorviResult, nsrsh) +
         SORVI_OFFSET(SorviResult, nsrmc) + SORVI_OFFSET(SorviResult, swjg) +
         SORVI_OFFSET(SorviResult, hello) + SORVI_OFFSET(SorviResult, auth) +
         SORVI_OFFSET(SorviResult, detail) + SORVI_OFFSET(SorviResult, storage);
}

TEST(ForeignParent, LayTheStructuresOutAsTheHeader) {
  for (const Parent& parent : kParents) {
    SCOPED_TRACE(parent.name);
    const tooltest::ToolRun run = RunParent(parent, {L"layout"});
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(run.out, HeaderLayout());
  }
}

// Requests from many goroutines at once, each answered as its own.
TEST(ForeignParent, GoAnswersConcurrentRequestsEachRight) {
  constexpr int kRequests = 50;
  const tooltest::ToolRun run =
      RunParent(kGoParent, RequestLine({L"concurrent", std::to_wstring(kRequests)},
                                       {L"auth", harness::KeyPassword(), kInput}));
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  std::string expected;
  for (int i = 0; i < kRequests; ++i) {
    expected += Answered(true, {{"auth", simrun::SimSignature(kInput)}});
  }
  EXPECT_EQ(run.out, expected);
}

// A parent shipped without the DLL beside it says so and ends, where a Go
// program that found its DLL only at the first call would panic.
TEST(ForeignParent, GoSaysWhenTheDllCannotBeLoaded) {
  const logtest::TempDir folder;
  const std::filesystem::path parent = folder.Path() / kGoParent.file;
  std::filesystem::copy_file(harness::BinDir() + kGoParent.file, parent);
  const tooltest::ToolRun run =
      tooltest::RunProgram(RequestLine({parent.wstring(), L"run"}, {L"check"}));
  EXPECT_EQ(run.exitCode, 1u);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("sorvi-parent-go: sorvi-client: cannot load ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(folder.Path().filename().string() + "\\sorvi-client.dll: "),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("panic"), std::string::npos) << run.err;
}

// The package's tests: its load errors, its refusals before a call, each
// request field where the DLL reads it, texts kept alive through a
// collection, and its outcomes and version against the DLL's.
TEST(ForeignParent, GoPackagePassesItsTests) {
  const tooltest::ToolRun run =
      tooltest::RunProgram({harness::BinDir() + L"sorvi-client-go-tests.exe", L"-test.v",
                            L"-password=" + harness::KeyPassword()});
  EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
  EXPECT_NE(run.out.find("\nPASS\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("--- SKIP"), std::string::npos) << run.out;
}

}  // namespace
