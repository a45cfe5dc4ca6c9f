// sorvi-standin.exe as a parent's own tests use it: the real
// sorvi-client.dll, loaded by LoadLibraryW and reached through its exported
// names, with sorviPath naming the stand-in; each outcome asked for by the
// password.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/dll/sorvi_client.h"
#include "tests/device/sim_run.h"
#include "tests/support/harness.h"
#include "win/code_page.h"

namespace {

struct Exports {
  HMODULE module = nullptr;
  SorviRunFunction run = nullptr;
  SorviFreeResultFunction freeResult = nullptr;
};

template <typename Function>
Function Find(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

const Exports& Dll() {
  static const Exports exports = [] {
    Exports found;
    found.module = LoadLibraryW((harness::BinDir() + L"sorvi-client.dll").c_str());
    if (found.module == nullptr) return found;
    found.run = Find<SorviRunFunction>(found.module, "SorviRun");
    found.freeResult = Find<SorviFreeResultFunction>(found.module, "SorviFreeResult");
    return found;
  }();
  return exports;
}

std::wstring StandInExe() { return harness::BinDir() + L"sorvi-standin.exe"; }

std::optional<std::string> Utf8(const wchar_t* text) {
  if (text == nullptr) return std::nullopt;
  return win::ToUtf8(text);
}

struct Call {
  std::wstring command;
  std::optional<std::wstring> password;
  std::optional<std::wstring> input;
  uint32_t blockSize = 0;
  uint32_t timeoutMs = harness::kHangGuardMs;
  std::wstring exe = StandInExe();
};

// What a result said, copied out before it is freed.
struct Seen {
  int32_t outcome = -1;
  uint32_t exitCode = 0;
  uint32_t systemError = 0;
  int32_t suc = -1;
  std::optional<std::string> document;
  std::map<std::string, std::string> members;
  std::optional<std::string> detail;
};

Seen RunOnce(const Call& call) {
  SorviRequest request{};
  request.size = sizeof request;
  request.command = call.command.c_str();
  request.password = call.password ? call.password->c_str() : nullptr;
  request.authInput = call.input ? call.input->c_str() : nullptr;
  request.sorviPath = call.exe.c_str();
  request.blockSize = call.blockSize;
  request.timeoutMs = call.timeoutMs;
  SorviResult result{};
  result.size = sizeof result;
  Seen seen;
  seen.outcome = Dll().run(&request, &result);
  EXPECT_EQ(seen.outcome, result.outcome);
  seen.exitCode = result.exitCode;
  seen.systemError = result.systemError;
  seen.suc = result.suc;
  if (result.document != nullptr) {
    seen.document.emplace(reinterpret_cast<const char*>(result.document), result.documentLength);
  }
  const std::pair<const char*, const wchar_t*> members[] = {
      {"msg", result.msg},   {"nsrsh", result.nsrsh}, {"nsrmc", result.nsrmc},
      {"swjg", result.swjg}, {"hello", result.hello}, {"auth", result.auth},
  };
  for (const auto& [key, text] : members) {
    if (const std::optional<std::string> value = Utf8(text)) seen.members[key] = *value;
  }
  seen.detail = Utf8(result.detail);
  Dll().freeResult(&result);
  return seen;
}

// Only a start Wine refused is tried again; a stand-in that hung fails the
// test by its name.
Seen RunDll(const Call& call) {
  const std::string what = harness::CommandText(call.exe, {{call.command}});
  Seen seen;
  harness::RetryRefusedStart(what, [&] {
    seen = RunOnce(call);
    return seen.outcome == SORVI_START_FAILED ? seen.systemError : 0u;
  });
  if (call.timeoutMs == harness::kHangGuardMs && seen.outcome == SORVI_TIMED_OUT) {
    harness::FailHung(what);
  }
  return seen;
}

class StandIn : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Dll().module, nullptr) << "LoadLibraryW: error " << GetLastError();
    ASSERT_NE(Dll().run, nullptr);
    ASSERT_NE(Dll().freeResult, nullptr);
  }
};

Call Ask(std::wstring command, std::optional<std::wstring> password = std::nullopt,
         std::optional<std::wstring> input = std::nullopt) {
  Call call;
  call.command = std::move(command);
  call.password = std::move(password);
  call.input = std::move(input);
  return call;
}

Call InBlockOf(Call call, uint32_t blockSize) {
  call.blockSize = blockSize;
  return call;
}

Call Through(Call call, std::wstring exe) {
  call.exe = std::move(exe);
  return call;
}

const std::map<std::string, std::string> kTaxpayer = {{"nsrmc", "替身纳税人有限公司"},
                                                      {"nsrsh", "91110000STANDIN001"},
                                                      {"swjg", "Stand-in Tax Office"}};

std::map<std::string, std::string> WithHello() {
  std::map<std::string, std::string> members = kTaxpayer;
  members["hello"] = "STANDIN-HELLO-TOKEN";
  return members;
}

struct OutcomeCase {
  const char* name;
  Call call;
  int32_t outcome;
  uint32_t exitCode;
  std::optional<std::string> document;  // the bytes the DLL hands back
  std::map<std::string, std::string> members;
  uint32_t systemError = 0;
};

// Each word, each default answer and each bad word: the outcome, the exit
// code, the document's bytes and its members, as the parent receives them.
TEST_F(StandIn, GivesEachOutcomeOnDemand) {
  const std::string sorvisDocument =
      "{\n\t\"nsrmc\" : \"某公司\",\n\t\"nsrsh\" : \"X-1\",\n\t\"suc\" : true\n}\n";
  const std::string bare = "{\n\t\"suc\" : true\n}\n";
  const std::string words =
      "the words after standin: are exit=..., unchanged, empty, not-a-result, document=..., "
      "msg=..., hang, crash";
  const std::string noNumber = "exit= wants a whole number from 0 to 4294967295";
  const std::string missing = "缺少证书密码";
  std::vector<OutcomeCase> cases = {
      // The words.
      {"exit", Ask(L"check", L"standin:exit=3"), SORVI_NO_ANSWER_EXIT_CODE, 3, std::nullopt, {}},
      {"exit_largest",
       Ask(L"auth", L"standin:exit=4294967295", L"data to sign"),
       SORVI_NO_ANSWER_EXIT_CODE,
       0xFFFFFFFFu,
       std::nullopt,
       {}},
      {"crash",
       Ask(L"valid", L"standin:crash"),
       SORVI_NO_ANSWER_EXIT_CODE,
       0xC0000005u,
       std::nullopt,
       {}},
      {"unchanged_auth",
       Ask(L"auth", L"standin:unchanged", L"data to sign"),
       SORVI_NO_ANSWER_UNCHANGED,
       0,
       std::nullopt,
       {}},
      // The DLL places nothing for the other commands: unchanged is empty.
      {"unchanged_check",
       Ask(L"check", L"standin:unchanged"),
       SORVI_NO_ANSWER_EMPTY,
       0,
       std::nullopt,
       {}},
      {"empty",
       Ask(L"auth", L"standin:empty", L"data to sign"),
       SORVI_NO_ANSWER_EMPTY,
       0,
       std::nullopt,
       {}},
      {"not_a_result",
       Ask(L"check", L"standin:not-a-result"),
       SORVI_NO_ANSWER_NOT_A_RESULT,
       0,
       "{\n\t\"suc\" : true,\n",
       {}},
      {"document",
       Ask(L"valid", L"standin:document=" + win::FromUtf8(sorvisDocument)),
       SORVI_ANSWERED,
       0,
       sorvisDocument + "\n",
       {{"nsrmc", "某公司"}, {"nsrsh", "X-1"}}},
      {"document_not_of_the_command",
       Ask(L"hello", L"standin:document=" + win::FromUtf8(bare)),
       SORVI_NO_ANSWER_NOT_A_RESULT,
       0,
       bare + "\n",
       {}},
      {"document_longer_than_the_block",
       InBlockOf(Ask(L"check", L"standin:document={\"nsrsh\":\"" + std::wstring(5000, L'9') +
                                   L"\",\"suc\":true}"),
                 16),
       SORVI_NO_ANSWER_EMPTY,
       0,
       std::nullopt,
       {}},
      {"msg",
       Ask(L"valid", L"standin:msg=证书密码错误"),
       SORVI_ANSWERED,
       0,
       simrun::FailureText("证书密码错误"),
       {{"msg", "证书密码错误"}}},
      {"start_failure",
       Through(Ask(L"check"), harness::BinDir() + L"no-such-standin.exe"),
       SORVI_START_FAILED,
       0,
       std::nullopt,
       {},
       ERROR_FILE_NOT_FOUND},
      // Any other password, or none: answered as Sorvi answers.
      {"check", Ask(L"check"), SORVI_ANSWERED, 0, simrun::SuccessText(kTaxpayer), kTaxpayer},
      {"valid", Ask(L"valid", harness::KeyPassword()), SORVI_ANSWERED, 0,
       simrun::SuccessText(kTaxpayer), kTaxpayer},
      {"hello", Ask(L"hello", L"any password"), SORVI_ANSWERED, 0, simrun::SuccessText(WithHello()),
       WithHello()},
      {"auth",
       Ask(L"auth", L"Standin:hang", L"data to sign"),
       SORVI_ANSWERED,
       0,
       simrun::SuccessText({{"auth", "STANDIN-SIG-1D71B82916B5FCF5"}}),
       {{"auth", "STANDIN-SIG-1D71B82916B5FCF5"}}},
      {"valid_without_password",
       Ask(L"valid"),
       SORVI_ANSWERED,
       0,
       simrun::FailureText(missing),
       {{"msg", missing}}},
      {"hello_without_password",
       Ask(L"hello"),
       SORVI_ANSWERED,
       0,
       simrun::FailureText(missing),
       {{"msg", missing}}},
      {"auth_without_password",
       Ask(L"auth", std::nullopt, L"data to sign"),
       SORVI_ANSWERED,
       0,
       simrun::FailureText(missing),
       {{"msg", missing}}},
  };
  // Words it does not take: a failure that names the word.
  const std::pair<std::wstring, std::string> refusals[] = {
      {L"standin:hung", words},
      {L"standin:", words},
      {L"standin:hang=1", words},
      {L"standin:exit=3x", noNumber},
      {L"standin:exit=4294967296", noNumber},
      {L"standin:exit=-1", noNumber},
      {L"standin:msg=", "msg= wants a text, since a failure document always carries one"},
  };
  // jsoncpp escapes the quotes that name the word, and nothing else here.
  const auto failure = [](const std::string& msg) {
    std::string escaped;
    for (const char c : msg) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    return simrun::FailureText(escaped);
  };
  for (const auto& [password, why] : refusals) {
    const std::string msg =
        "sorvi-standin: \"" + win::ToUtf8(password) + "\" is not understood: " + why;
    cases.push_back(
        {"refused", Ask(L"check", password), SORVI_ANSWERED, 0, failure(msg), {{"msg", msg}}});
  }
  const std::string surrogate =
      "sorvi-standin: \"standin:document=...\" is not understood: its text holds a lone "
      "surrogate, which UTF-8 cannot carry";
  cases.push_back({"document_unpaired_surrogate",
                   Ask(L"check", std::wstring(L"standin:document={") + wchar_t{0xD800} + L"}"),
                   SORVI_ANSWERED,
                   0,
                   failure(surrogate),
                   {{"msg", surrogate}}});
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(win::ToUtf8(c.call.password.value_or(L"")));
    const Seen seen = RunDll(c.call);
    EXPECT_EQ(seen.outcome, c.outcome) << seen.detail.value_or("");
    EXPECT_EQ(seen.exitCode, c.exitCode);
    EXPECT_EQ(seen.systemError, c.systemError);
    EXPECT_EQ(seen.document, c.document) << harness::Hex(seen.document.value_or(""));
    EXPECT_EQ(seen.members, c.members);
    if (c.outcome == SORVI_ANSWERED) {
      EXPECT_EQ(seen.suc, c.members.contains("msg") ? 0 : 1);
    }
    if (c.outcome == SORVI_ANSWERED || c.outcome == SORVI_NO_ANSWER_NOT_A_RESULT) {
      EXPECT_EQ(seen.detail.has_value(), c.outcome == SORVI_NO_ANSWER_NOT_A_RESULT);
    }
  }
}

// It never ends by itself: the parent's timeout ends it.
TEST_F(StandIn, HangsUntilTheTimeout) {
  Call call = Ask(L"auth", L"standin:hang", L"data to sign");
  call.timeoutMs = 2000;
  const Seen seen = RunDll(call);
  EXPECT_EQ(seen.outcome, SORVI_TIMED_OUT);
  EXPECT_EQ(seen.document, std::nullopt);
  EXPECT_EQ(harness::LiveChildren(), std::set<unsigned long>());
}

// The whole region, which the DLL does not hand back: after the text it
// writes only zeros, over whatever the block held, or leaves it alone.
TEST_F(StandIn, WritesTheRegionAsSorviDoes) {
  const std::string filled(4096, 'x');
  const struct {
    const char* name;
    std::vector<std::wstring> arguments;   // memory= follows
    std::optional<std::string> blockText;  // nullopt: the region as it was
  } cases[] = {
      {"document", {L"check", L"pwd=standin:document={}"}, "{}\n"},
      {"empty", {L"check", L"pwd=standin:empty"}, ""},
      {"longer_than_the_block",
       {L"check", L"pwd=standin:document=" + std::wstring(4096, L'9')},
       ""},
      {"fills_the_block",
       {L"check", L"pwd=standin:document=" + std::wstring(4095, L'9')},
       std::string(4095, '9') + "\n"},
      {"unchanged", {L"check", L"pwd=standin:unchanged"}, std::nullopt},
      {"exit", {L"auth", L"pwd=standin:exit=1"}, std::nullopt},
      {"another_command_word", {L"Check"}, "{\n\t\"suc\" : true\n}\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring name;
    client::ParentBlock block =
        harness::MakeBlock(name, filled.size(), client::BlockAccess::ReadWrite, 'x');
    std::vector<std::wstring> arguments = c.arguments;
    arguments.push_back(L"memory=" + name);
    const harness::Run run = harness::RunWith(arguments, block, StandInExe());
    ASSERT_EQ(run.response.outcome, client::Outcome::Finished);
    ASSERT_EQ(run.region.size(), filled.size());
    if (c.blockText) {
      EXPECT_TRUE(harness::HoldsOnly(run.region, *c.blockText));
    } else {
      EXPECT_EQ(run.region, filled);
    }
  }
}

}  // namespace
