// sorvi-client.dll as a parent in another language meets it: loaded by
// LoadLibraryW, reached through its exported names alone, against the real
// Sorvi.exe and the simulated key.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/dll/result_texts.h"
#include "client/dll/sorvi_client.h"
#include "protocol/document_keys.h"
#include "tests/client_dll/process_counts.h"
#include "tests/device/sim_run.h"
#include "tests/log/log_test_support.h"
#include "tests/support/harness.h"
#include "tests/tools/tool_support.h"
#include "win/code_page.h"

namespace {

namespace fs = std::filesystem;

// The DLL's exports, found by name as P/Invoke and Go's syscall find them.
struct Exports {
  HMODULE module = nullptr;
  SorviRunFunction run = nullptr;
  SorviFreeResultFunction freeResult = nullptr;
  SorviOutcomeTextFunction outcomeText = nullptr;
  SorviClientVersionFunction version = nullptr;
};

template <typename Function>
Function Find(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

Exports Load(const std::wstring& path) {
  Exports found;
  found.module = LoadLibraryW(path.c_str());
  if (found.module == nullptr) return found;
  found.run = Find<SorviRunFunction>(found.module, "SorviRun");
  found.freeResult = Find<SorviFreeResultFunction>(found.module, "SorviFreeResult");
  found.outcomeText = Find<SorviOutcomeTextFunction>(found.module, "SorviOutcomeText");
  found.version = Find<SorviClientVersionFunction>(found.module, "SorviClientVersion");
  return found;
}

const Exports& Dll() {
  static const Exports exports = Load(harness::BinDir() + L"sorvi-client.dll");
  return exports;
}

// The same sources built as a later release builds them, with a field
// appended to each structure: laterIn to SorviRequest, laterOut to
// SorviResult, which it sets to laterIn + 1 (laterIn 0 where the request
// does not reach it).
const Exports& LaterDll() {
  static const Exports exports = Load(harness::BinDir() + L"later\\sorvi-client.dll");
  return exports;
}

// Keeps a null pointer apart from an empty string: null becomes nullopt, L"" becomes "". The tests
// rely on this to tell an absent member from an empty one.
std::optional<std::string> Utf8(const wchar_t* text) {
  if (text == nullptr) return std::nullopt;
  return win::ToUtf8(text);
}

// What a result said, copied out before it is freed.
struct Seen {
  int32_t returned = -1;
  int32_t outcome = -1;
  uint32_t exitCode = 0;
  uint32_t systemError = 0;
  uint32_t elevated = 0;
  int32_t suc = -1;
  std::optional<std::string> document;
  std::map<std::string, std::string> members;  // the document's present, by key
  std::optional<std::string> detail;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& seen, std::ostream* out) {
  const auto text = [](const std::optional<std::string>& value) {
    return value ? "\"" + *value + "\"" : std::string("null");
  };
  *out << "{outcome " << seen.outcome << ", returned " << seen.returned << ", exitCode "
       << seen.exitCode << ", systemError " << seen.systemError << ", elevated " << seen.elevated
       << ", suc " << seen.suc << ", document " << text(seen.document);
  for (const auto& [key, value] : seen.members) *out << ", " << key << " " << text(value);
  *out << ", detail " << text(seen.detail) << "}";
}

// The members of the simulated key's answer to auth: its signature of `input` alone.
std::map<std::string, std::string> SignedBy(const std::wstring& input) {
  return {{std::string(protocol::kAuthKey), simrun::SimSignature(input)}};
}

struct Call {
  // A Call owns its strings, while the SorviRequest made from it merely points at them. The Call
  // must therefore outlive the request.
  std::wstring command;
  std::optional<std::wstring> password;
  std::optional<std::wstring> input;
  // RunDll compares this path with the default to decide whether a failed start is worth another
  // try.
  std::wstring exe = harness::SorviExe();
  uint32_t flags = 0;
  uint32_t blockSize = 0;
  uint32_t timeoutMs = harness::kHangGuardMs;
};

// Ask builds a plain request; Through, Flagged and InBlockOf take a Call by value and return it
// with one field changed, so they nest inside a table row, as in InBlockOf(Ask(...), 4).
Call Ask(std::wstring command, std::optional<std::wstring> password = std::nullopt,
         std::optional<std::wstring> input = std::nullopt) {
  Call call;
  call.command = std::move(command);
  call.password = std::move(password);
  call.input = std::move(input);
  return call;
}

Call Through(Call call, std::wstring exe) {
  call.exe = std::move(exe);
  return call;
}

Call Flagged(Call call, uint32_t flags) {
  call.flags = flags;
  return call;
}

Call InBlockOf(Call call, uint32_t blockSize) {
  call.blockSize = blockSize;
  return call;
}

// The pointers lead into the Call's own strings, so the result must not be used after the Call is
// gone or its strings have changed; pass a named Call, not a temporary that ends with the
// statement.
SorviRequest RequestOf(const Call& call) {
  SorviRequest request{};
  request.size = sizeof request;
  request.flags = call.flags;
  request.command = call.command.c_str();
  // An absent optional becomes a null pointer and an empty string stays a pointer to an empty
  // string. The refusal test sends both forms of the auth input.
  request.password = call.password ? call.password->c_str() : nullptr;
  request.authInput = call.input ? call.input->c_str() : nullptr;
  request.sorviPath = call.exe.c_str();
  request.blockSize = call.blockSize;
  request.timeoutMs = call.timeoutMs;
  return request;
}

Seen Copy(int32_t returned, const SorviResult& result) {
  Seen seen;
  seen.returned = returned;
  seen.outcome = result.outcome;
  seen.exitCode = result.exitCode;
  seen.systemError = result.systemError;
  seen.elevated = result.elevated;
  seen.suc = result.suc;
  if (result.document != nullptr) {
    seen.document.emplace(reinterpret_cast<const char*>(result.document), result.documentLength);
  }
  for (const dll::ResultText& text : dll::kResultTexts) {
    if (!text.member) continue;
    if (auto value = Utf8(result.*text.field)) seen.members.emplace(text.name, std::move(*value));
  }
  seen.detail = Utf8(result.detail);
  return seen;
}

Seen RunOnce(const SorviRequest& request) {
  SorviResult result{};
  // The size tells the DLL how large a structure the caller holds, so it must be set before the
  // call.
  result.size = sizeof result;
  const int32_t returned = Dll().run(&request, &result);
  Seen seen = Copy(returned, result);
  // Freed after every outcome, not just after an answer, because a refused request can carry a
  // detail text as well.
  Dll().freeResult(&result);
  return seen;
}

// Only a start Wine refused is tried again; a child that hung fails the
// test by its name.
Seen RunDll(const Call& call) {
  const SorviRequest request = RequestOf(call);
  const std::string what = harness::CommandText(call.exe, {{call.command}});
  Seen seen;
  harness::RetryRefusedStart(what, [&] {
    seen = RunOnce(request);
    return seen.outcome == SORVI_START_FAILED ? seen.systemError : 0u;
  });
  if (call.timeoutMs == harness::kHangGuardMs && seen.outcome == SORVI_TIMED_OUT) {
    harness::FailHung(what);
  }
  return seen;
}

class ClientDll : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Dll().module, nullptr) << "LoadLibraryW: error " << GetLastError();
    ASSERT_NE(Dll().run, nullptr);
    ASSERT_NE(Dll().freeResult, nullptr);
    ASSERT_NE(Dll().outcomeText, nullptr);
    ASSERT_NE(Dll().version, nullptr);
  }
};

const std::map<std::string, std::string> kTaxpayer = {
    {"nsrmc", simrun::kName}, {"nsrsh", simrun::kNumber}, {"swjg", simrun::kAuthority}};

struct AnswerCase {
  const char* name;
  Call call;
  // Chooses how the expected document is built: 1 takes SuccessText of all the members, anything
  // else takes FailureText of the msg member alone.
  int32_t suc;
  std::map<std::string, std::string> members;  // of the document, UTF-8
};

// Each command, and a refusal by the key: the document's bytes as Sorvi
// wrote them, and each member typed.
TEST_F(ClientDll, AnswersEachCommandWithTheDocumentAndItsMembers) {
  std::map<std::string, std::string> hello = kTaxpayer;
  hello["hello"] = simrun::kToken;
  const AnswerCase cases[] = {
      {"check", Ask(L"check"), 1, kTaxpayer},
      {"valid", Ask(L"valid", harness::KeyPassword()), 1, kTaxpayer},
      {"hello", Ask(L"hello", harness::KeyPassword()), 1, hello},
      {"auth",
       Ask(L"auth", harness::KeyPassword(), L"data to sign"),
       1,
       {{"auth", simrun::SimSignature(L"data to sign")}}},
      {"auth_chinese_input",
       Ask(L"auth", harness::KeyPassword(), L"\u53d1\u7968 7"),
       1,
       {{"auth", simrun::SimSignature(L"\u53d1\u7968 7")}}},
      {"valid_wrong_password", Ask(L"valid", L"000000"), 0, {{"msg", "证书密码错误"}}},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.call.input && !win::WideToNarrowExact(*c.call.input, win::UserAnsiCodePage())) {
      continue;  // covered where the code page holds it
    }
    const Seen seen = RunDll(c.call);
    EXPECT_EQ(seen.returned, SORVI_ANSWERED) << seen.detail.value_or("");
    EXPECT_EQ(seen.outcome, SORVI_ANSWERED);
    EXPECT_EQ(seen.exitCode, 0u);
    EXPECT_EQ(seen.suc, c.suc);
    const std::string expected =
        c.suc == 1 ? simrun::SuccessText(c.members) : simrun::FailureText(c.members.at("msg"));
    EXPECT_EQ(seen.document, expected) << harness::Hex(seen.document.value_or(""));
    EXPECT_EQ(seen.members, c.members);
    EXPECT_EQ(seen.detail, std::nullopt);
  }
}

struct NoAnswerCase {
  const char* name;
  Call call;
  std::vector<std::pair<const wchar_t*, std::wstring>> environment;
  int32_t outcome;
  uint32_t exitCode;
  std::optional<std::string> document;
};

// A Sorvi.exe that broke down, hung or answered something else: each is no
// answer, whatever the block holds, and says which.
TEST_F(ClientDll, TakesWhatIsNoAnswerForNone) {
  const std::wstring scribbler = harness::BinDir() + L"block_scribbler.exe";
  const std::string forged = "{\"suc\":true,\"auth\":\"FORGED\"}";
  const std::string bare =
      harness::FromHex("7B 0A 09 22 73 75 63 22 20 3A 20 74 72 75 65 0A 7D 0A") + "\n";
  // Past the JSON reader's own limit, which once made this a fault of the DLL.
  const std::string deep = "{\n\t\"suc\" : true,\n\t\"x\" : " + std::string(1001, '[') +
                           std::string(1001, ']') + "\n}\n\n";
  const NoAnswerCase cases[] = {
      {"broke_down_after_writing",
       Through(Ask(L"check"), scribbler),
       {{L"SORVI_TEST_EXIT_CODE", L"3"}, {L"SORVI_TEST_BLOCK_TEXT", L"{}"}},
       SORVI_NO_ANSWER_EXIT_CODE,
       3,
       "{}"},
      {"input_left_in_the_block",
       Through(Ask(L"auth", harness::KeyPassword(), win::FromUtf8(forged)), scribbler),
       {},
       SORVI_NO_ANSWER_UNCHANGED,
       0,
       std::nullopt},
      {"empty_block",
       Through(Ask(L"check"), scribbler),
       {},
       SORVI_NO_ANSWER_EMPTY,
       0,
       std::nullopt},
      {"not_a_document",
       Through(Ask(L"check"), scribbler),
       {{L"SORVI_TEST_BLOCK_TEXT", L"{\"suc\":true"}},
       SORVI_NO_ANSWER_NOT_A_RESULT,
       0,
       "{\"suc\":true"},
      {"success_without_its_member",
       Through(Ask(L"check"), scribbler),
       {{L"SORVI_TEST_BLOCK_TEXT", win::FromUtf8(bare)}},
       SORVI_NO_ANSWER_NOT_A_RESULT,
       0,
       bare},
      {"nested_too_deep",
       Through(Ask(L"check"), scribbler),
       {{L"SORVI_TEST_BLOCK_TEXT", win::FromUtf8(deep)}},
       SORVI_NO_ANSWER_NOT_A_RESULT,
       0,
       deep},
  };
  for (const NoAnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<harness::ScopedVariable>> variables;
    for (const auto& [name, value] : c.environment) {
      variables.push_back(std::make_unique<harness::ScopedVariable>(name, value));
    }
    const Seen seen = RunDll(c.call);
    EXPECT_EQ(seen.outcome, c.outcome) << seen.detail.value_or("");
    EXPECT_EQ(seen.returned, c.outcome);
    EXPECT_EQ(seen.exitCode, c.exitCode);
    EXPECT_EQ(seen.document, c.document);
    EXPECT_TRUE(seen.members.empty());
    EXPECT_EQ(seen.detail.has_value(), c.outcome == SORVI_NO_ANSWER_NOT_A_RESULT);
  }
}

// A member that holds U+0000 is still an answer, and the document holds it
// whole; its UTF-16 field ends at the zero, and detail names it.
TEST_F(ClientDll, SaysWhichMembersTheirUtf16FieldsCut) {
  const std::wstring scribbler = harness::BinDir() + L"block_scribbler.exe";
  const struct {
    const char* name;
    std::string document;
    std::map<std::string, std::string> fields;  // each as the UTF-16 field reads
    std::vector<std::string> named;
  } cases[] = {
      {"one",
       "{\"nsrmc\":\"A\\u0000B\",\"nsrsh\":\"1\",\"suc\":true,\"swjg\":\"S\"}\n\n",
       {{"nsrmc", "A"}, {"nsrsh", "1"}, {"swjg", "S"}},
       {"nsrmc"}},
      {"two",
       "{\"nsrmc\":\"N\",\"nsrsh\":\"\\u00001\",\"suc\":true,\"swjg\":\"S\\u0000\"}\n\n",
       {{"nsrmc", "N"}, {"nsrsh", ""}, {"swjg", "S"}},
       {"nsrsh", "swjg"}},
      {"failure", "{\"msg\":\"a\\u0000b\",\"suc\":false}\n\n", {{"msg", "a"}}, {"msg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const harness::ScopedVariable text(L"SORVI_TEST_BLOCK_TEXT", win::FromUtf8(c.document));
    const Seen seen = RunDll(Through(Ask(L"check"), scribbler));
    EXPECT_EQ(seen.outcome, SORVI_ANSWERED) << seen.detail.value_or("");
    EXPECT_EQ(seen.document, c.document);
    EXPECT_EQ(seen.members, c.fields);
    ASSERT_TRUE(seen.detail.has_value());
    EXPECT_NE(seen.detail->find("U+0000"), std::string::npos) << *seen.detail;
    for (const dll::ResultText& member : dll::kResultTexts) {
      if (!member.member) continue;
      const std::string key(member.name);
      const bool named = std::find(c.named.begin(), c.named.end(), key) != c.named.end();
      EXPECT_EQ(seen.detail->find("\"" + key + "\"") != std::string::npos, named)
          << key << ": " << *seen.detail;
    }
  }
}

TEST_F(ClientDll, EndsAHungSorviAtTheTimeout) {
  const harness::ScopedVariable hang(L"SORVI_TEST_HANG", L"1");
  Call call = Through(Ask(L"check"), harness::BinDir() + L"block_scribbler.exe");
  call.timeoutMs = 1000;
  const Seen seen = RunDll(call);
  EXPECT_EQ(seen.outcome, SORVI_TIMED_OUT);
  EXPECT_EQ(seen.document, std::nullopt);
  EXPECT_EQ(harness::LiveChildren(), std::set<unsigned long>());
}

// Refused before anything starts, each with a detail that says why; a
// Sorvi.exe that is not there, with one that names the path looked at and
// the system's text for the error.
TEST_F(ClientDll, RefusesABadRequestBeforeStarting) {
  const std::wstring missing = harness::BinDir() + L"no-such-folder\\Sorvi.exe";
  const struct {
    const char* name;
    Call call;
    int32_t outcome;
    std::string named;  // in the detail
  } cases[] = {
      {"unknown_command", Ask(L"Check"), SORVI_INVALID_REQUEST, "Check"},
      {"empty_command", Ask(L""), SORVI_INVALID_REQUEST, "\"\""},
      {"unknown_flag", Flagged(Ask(L"check"), 0x80), SORVI_INVALID_REQUEST, "flags"},
      {"empty_auth_input", Ask(L"auth", harness::KeyPassword(), L""), SORVI_EMPTY_AUTH_INPUT,
       "empty"},
      {"no_auth_input", Ask(L"auth", harness::KeyPassword()), SORVI_EMPTY_AUTH_INPUT, "empty"},
      {"input_and_its_zero_larger_than_the_block",
       InBlockOf(Ask(L"auth", harness::KeyPassword(), L"1234"), 4), SORVI_INVALID_REQUEST,
       "block of 4"},
      // Each would name another file as the working folder changes.
      {"path_in_the_current_folder_of_a_drive", Through(Ask(L"check"), L"C:Sorvi.exe"),
       SORVI_INVALID_REQUEST, "\"C:Sorvi.exe\""},
      {"path_from_the_root_of_the_current_drive", Through(Ask(L"check"), L"\\Sorvi.exe"),
       SORVI_INVALID_REQUEST, "\"\\Sorvi.exe\""},
      {"path_from_the_root_with_a_slash", Through(Ask(L"check"), L"/bin/Sorvi.exe"),
       SORVI_INVALID_REQUEST, "\"/bin/Sorvi.exe\""},
      {"no_sorvi", Through(Ask(L"check"), missing), SORVI_START_FAILED,
       "could not start \"" + win::ToUtf8(missing) + "\": error 3, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Seen seen = RunDll(c.call);
    EXPECT_EQ(seen.outcome, c.outcome);
    EXPECT_EQ(seen.returned, c.outcome);
    EXPECT_EQ(seen.document, std::nullopt);
    EXPECT_EQ(seen.systemError,
              c.outcome == SORVI_START_FAILED ? static_cast<uint32_t>(ERROR_PATH_NOT_FOUND) : 0u);
    ASSERT_TRUE(seen.detail.has_value());
    EXPECT_NE(seen.detail->find(c.named), std::string::npos) << *seen.detail;
  }
  const Seen seen = RunDll(Through(Ask(L"check"), missing));
  ASSERT_TRUE(seen.detail.has_value());
  EXPECT_GT(seen.detail->size(), seen.detail->find("error 3, ") + 9 + 4) << "the system's text";

  const std::wstring text = L"\u4e2d\u6587\u53d1\u7968";
  if (!win::WideToNarrowExact(text, win::UserAnsiCodePage())) {
    const Seen refused = RunDll(Ask(L"auth", harness::KeyPassword(), text));
    EXPECT_EQ(refused.outcome, SORVI_UNENCODABLE_INPUT);
    EXPECT_NE(refused.detail.value_or("").find("U+4E2D"), std::string::npos)
        << refused.detail.value_or("");
  }
}

// A block the system will not create is named by its size, with the
// system's text for the error. A 32-bit process has no room for one of
// 4 GiB; a 64-bit one creates it (and Sorvi would fill all of it), and no
// size a request can carry makes a 64-bit system refuse one.
TEST_F(ClientDll, NamesTheBlockItCouldNotCreate) {
  if (sizeof(void*) == 8) GTEST_SKIP() << "a 64-bit process creates every block a request asks for";
  const Seen seen = RunDll(InBlockOf(Ask(L"check"), 0xFFFFFFFFu));
  EXPECT_EQ(seen.outcome, SORVI_BLOCK_FAILED);
  EXPECT_NE(seen.systemError, 0u);
  const std::string error = "error " + std::to_string(seen.systemError) + ", ";
  const std::string detail = seen.detail.value_or("");
  EXPECT_NE(detail.find("block of 4294967295 bytes"), std::string::npos) << detail;
  ASSERT_NE(detail.find(error), std::string::npos) << detail;
  EXPECT_GT(detail.size(), detail.find(error) + error.size() + 4) << "the system's text";
}

// What would start is not what it seems: a script, which the system hands
// to cmd with the password in its command line, and a command line longer
// than the system passes on whole. Neither starts anything.
TEST_F(ClientDll, RefusesWhatWouldNotStartAsItSeems) {
  const logtest::TempDir dir;
  const fs::path script = dir.Path() / "sorvi.cmd";
  logtest::WriteBytes(script, "@echo off\r\nexit /b 0\r\n");
  const fs::path pwned = dir.Path() / "pwned.txt";
  const Seen scripted = RunDll(Through(
      Ask(L"valid", L"x\" & echo PWNED > " + pwned.wstring() + L" & rem "), script.wstring()));
  EXPECT_EQ(scripted.outcome, SORVI_START_FAILED);
  EXPECT_NE(scripted.systemError, 0u);
  EXPECT_NE(scripted.detail.value_or("").find("sorvi.cmd"), std::string::npos)
      << scripted.detail.value_or("(none)");
  EXPECT_FALSE(fs::exists(pwned));

  const Seen tooLong = RunDll(Ask(L"valid", std::wstring(33000, L'7')));
  EXPECT_EQ(tooLong.outcome, SORVI_INVALID_REQUEST);
  EXPECT_EQ(tooLong.document, std::nullopt);
  EXPECT_TRUE(tooLong.detail.has_value());
}

// An empty input is signed when the caller says so: the signature of zero
// bytes.
TEST_F(ClientDll, SendsAnEmptyInputWhenAllowed) {
  const Call call =
      Flagged(Ask(L"auth", harness::KeyPassword(), L""), SORVI_FLAG_ALLOW_EMPTY_AUTH_INPUT);
  const Seen seen = RunDll(call);
  EXPECT_EQ(seen.outcome, SORVI_ANSWERED);
  EXPECT_EQ(seen.members, SignedBy(L""));
}

// A C parent linked by MinGW against the shipped import library reaches the
// same functions (on x86, through their __stdcall names).
TEST_F(ClientDll, LinksThroughTheMinGWImportLibrary) {
  const struct {
    const char* name;
    std::vector<std::wstring> arguments;
    std::string out;
  } cases[] = {
      {"check", {L"check"}, "0 " + simrun::SuccessText(kTaxpayer)},
      {"auth",
       {L"auth", harness::KeyPassword(), L"linked"},
       "0 " + simrun::SuccessText({{"auth", simrun::SimSignature(L"linked")}})},
      {"refused", {L"Check"}, "8 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::wstring> line{harness::BinDir() + L"sorvi-client-linked.exe",
                                   harness::SorviExe()};
    line.insert(line.end(), c.arguments.begin(), c.arguments.end());
    const tooltest::ToolRun run = tooltest::RunProgram(line);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(run.out, c.out) << harness::Hex(run.out);
  }
}

// A caller's structures inside buffers of their own, the bytes past them
// holding the caller's other data.
struct Buffers {
  static constexpr std::size_t kBytes = 512;
  alignas(8) unsigned char request[kBytes];
  alignas(8) unsigned char result[kBytes];
  Buffers() {
    std::memset(request, 0x5A, sizeof request);
    std::memset(result, 0xA5, sizeof result);
  }
  SorviRequest* Request() { return reinterpret_cast<SorviRequest*>(request); }
  SorviResult* Result() { return reinterpret_cast<SorviResult*>(result); }
  // The request's fields this release knows, its size set to `size`.
  void Place(const SorviRequest& known, uint32_t size) {
    std::memcpy(request, &known, sizeof known);
    std::memcpy(request, &size, sizeof size);
  }
  void SizeResult(uint32_t size) { std::memcpy(result, &size, sizeof size); }
};

// Whether every byte from `from` on still holds what Buffers put there.
testing::AssertionResult UntouchedFrom(const unsigned char* bytes, std::size_t from,
                                       unsigned char fill) {
  for (std::size_t i = from; i < Buffers::kBytes; ++i) {
    if (bytes[i] != fill) return testing::AssertionFailure() << "byte " << i << " was written";
  }
  return testing::AssertionSuccess();
}

Seen RunIn(const Exports& dll, Buffers& buffers) {
  const int32_t returned = dll.run(buffers.Request(), buffers.Result());
  Seen seen = Copy(returned, *buffers.Result());
  dll.freeResult(buffers.Result());
  return seen;
}

// The requests a versioning test makes: an answer, a refusal by the key
// and a refusal by the DLL.
std::vector<Call> VersionedCalls() {
  return {Ask(L"check"), Ask(L"valid", L"000000"), Ask(L"Check")};
}

// This release's structures are the first release's. Every size from the
// first release's up is served, reading and writing only what the size
// covers; a smaller one is refused, and a result too small is not written.
TEST_F(ClientDll, ServesEverySizeFromTheFirstReleasesUp) {
  static_assert(sizeof(SorviRequest) == SORVI_REQUEST_V1_SIZE);
  static_assert(sizeof(SorviResult) == SORVI_RESULT_V1_SIZE);
  const Call check = Ask(L"check");
  const Seen expected = RunDll(check);
  ASSERT_EQ(expected.outcome, SORVI_ANSWERED);
  for (const uint32_t extra : {0u, 4u, 64u}) {
    SCOPED_TRACE(extra);
    Buffers buffers;
    buffers.Place(RequestOf(check), SORVI_REQUEST_V1_SIZE + extra);
    buffers.SizeResult(SORVI_RESULT_V1_SIZE + extra);
    EXPECT_EQ(RunIn(Dll(), buffers), expected);
    EXPECT_TRUE(UntouchedFrom(buffers.result, SORVI_RESULT_V1_SIZE, 0xA5));
    EXPECT_EQ(buffers.Result()->storage, nullptr);  // freed and cleared
  }

  Buffers small;
  small.Place(RequestOf(check), SORVI_REQUEST_V1_SIZE - 1);
  small.SizeResult(SORVI_RESULT_V1_SIZE);
  const Seen refused = RunIn(Dll(), small);
  EXPECT_EQ(refused.outcome, SORVI_INVALID_REQUEST);
  EXPECT_NE(refused.detail.value_or("").find(std::to_string(SORVI_REQUEST_V1_SIZE - 1)),
            std::string::npos)
      << refused.detail.value_or("(none)");

  Buffers tooSmall;
  tooSmall.Place(RequestOf(check), SORVI_REQUEST_V1_SIZE);
  tooSmall.SizeResult(SORVI_RESULT_V1_SIZE - 1);
  EXPECT_EQ(Dll().run(tooSmall.Request(), tooSmall.Result()), SORVI_INVALID_REQUEST);
  EXPECT_TRUE(UntouchedFrom(tooSmall.result, sizeof(uint32_t), 0xA5));
  Dll().freeResult(tooSmall.Result());
  EXPECT_TRUE(UntouchedFrom(tooSmall.result, sizeof(uint32_t), 0xA5));
  EXPECT_EQ(Dll().run(tooSmall.Request(), nullptr), SORVI_INVALID_REQUEST);

  SorviResult result{};
  result.size = sizeof result;
  EXPECT_EQ(Dll().run(nullptr, &result), SORVI_INVALID_REQUEST);
  EXPECT_NE(result.detail, nullptr);
  Dll().freeResult(&result);
  EXPECT_EQ(result.detail, nullptr);
  Dll().freeResult(&result);  // a freed result is left alone
  Dll().freeResult(nullptr);
}

// A later release, built from the same sources with a field appended to
// each structure, serves a caller compiled with this release's header as
// this release does, byte for byte, and writes nothing past its
// structures; a caller with the later structures gets the appended result
// field, computed from the appended request field where its request
// reaches it.
TEST_F(ClientDll, ALaterReleaseServesThisReleasesCallers) {
  const Exports& later = LaterDll();
  ASSERT_NE(later.module, nullptr) << "LoadLibraryW: error " << GetLastError();
  ASSERT_NE(later.module, Dll().module);
  constexpr std::size_t kLaterIn = SORVI_REQUEST_V1_SIZE;  // where the appended fields lie
  constexpr std::size_t kLaterOut = SORVI_RESULT_V1_SIZE;
  const auto laterOut = [](const Buffers& buffers) {
    uint32_t value = 0;
    std::memcpy(&value, buffers.result + kLaterOut, sizeof value);
    return value;
  };
  for (const Call& call : VersionedCalls()) {
    SCOPED_TRACE(win::ToUtf8(call.command));
    const Seen expected = RunDll(call);

    Buffers thisRelease;
    thisRelease.Place(RequestOf(call), SORVI_REQUEST_V1_SIZE);
    thisRelease.SizeResult(SORVI_RESULT_V1_SIZE);
    EXPECT_EQ(RunIn(later, thisRelease), expected);
    EXPECT_TRUE(UntouchedFrom(thisRelease.result, SORVI_RESULT_V1_SIZE, 0xA5));

    Buffers laterCaller;
    laterCaller.Place(RequestOf(call), SORVI_REQUEST_V1_SIZE + 8);
    const uint32_t given = 0x1234;
    std::memcpy(laterCaller.request + kLaterIn, &given, sizeof given);
    laterCaller.SizeResult(SORVI_RESULT_V1_SIZE + 8);
    EXPECT_EQ(RunIn(later, laterCaller), expected);
    EXPECT_EQ(laterOut(laterCaller), given + 1);
    EXPECT_TRUE(UntouchedFrom(laterCaller.result, SORVI_RESULT_V1_SIZE + 8, 0xA5));

    // The request of this release, its bytes past its size not read: the
    // appended field takes its default, 0.
    Buffers mixed;
    mixed.Place(RequestOf(call), SORVI_REQUEST_V1_SIZE);
    mixed.SizeResult(SORVI_RESULT_V1_SIZE + 8);
    EXPECT_EQ(RunIn(later, mixed), expected);
    EXPECT_EQ(laterOut(mixed), 1u);
  }
}

// The release a parent loaded, as a number to compare and a text, from the
// project's version.
TEST_F(ClientDll, SaysWhichReleaseItIs) {
  const std::string version = SORVI_EXPECTED_VERSION;
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &patch), 3) << version;
  const uint32_t number = major * 10000 + minor * 100 + patch;
  const wchar_t* text = nullptr;
  EXPECT_EQ(Dll().version(&text), number);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(win::ToUtf8(text), version);
  EXPECT_EQ(Dll().version(nullptr), number);
  const tooltest::ToolRun linked =
      tooltest::RunProgram({harness::BinDir() + L"sorvi-client-linked.exe", L"version"});
  EXPECT_EQ(linked.exitCode, 0u);
  EXPECT_EQ(linked.out, std::to_string(number) + " " + version);
}

// The set drops duplicates, so its final count proves that the texts differ. Were the last outcome
// 12, there would be 13 texts for 0 to 12 and one for the unknown 13, 14 in all, which is the 12 +
// 2 expected below.
TEST_F(ClientDll, HasATextForEveryOutcome) {
  std::set<std::wstring> texts;
  for (int32_t outcome = SORVI_ANSWERED; outcome <= SORVI_INTERNAL_ERROR; ++outcome) {
    const wchar_t* text = Dll().outcomeText(outcome);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::wstring(text), L"");
    texts.insert(text);
  }
  const wchar_t* unknown = Dll().outcomeText(SORVI_INTERNAL_ERROR + 1);
  ASSERT_NE(unknown, nullptr);
  texts.insert(unknown);
  // Left out of the set, since a negative number may share its text with the other unknown
  // outcome.
  EXPECT_NE(Dll().outcomeText(-1), nullptr);
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(SORVI_INTERNAL_ERROR + 2));
}

// Requests from many threads at once: each gets the signature of its own
// input, none another's.
TEST_F(ClientDll, ServesFiftyThreadsAtOnce) {
  constexpr std::size_t kThreads = 50;
  std::vector<Seen> seen(kThreads);
  std::vector<std::wstring> inputs(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kThreads; ++i) {
    inputs[i] = L"input " + std::to_wstring(i);
    threads.emplace_back(
        [&, i] { seen[i] = RunDll(Ask(L"auth", harness::KeyPassword(), inputs[i])); });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].outcome, SORVI_ANSWERED) << seen[i].systemError;
    EXPECT_EQ(seen[i].members, SignedBy(inputs[i]));
  }
}

// A thousand requests leave the process with the handles it had: no
// process, thread, mapping or file handle stays behind, no view and no
// child. The counts are taken while the asking threads live, after each
// one's first request and before any ends: what a first request makes the
// system and the runtimes keep is not a request's, nor is the event the
// thread library takes for its own lock the first time two threads start
// at once.
TEST_F(ClientDll, LeavesNothingBehindAfterAThousandRequests) {
  constexpr int kRequests = 1000;
  constexpr int kThreads = 8;
  struct Counts {
    std::optional<std::size_t> handles;
    std::size_t views = 0;
  };
  // Each thread stops twice until the main thread has counted. Polled: a
  // lock of the runtime takes an event the first time two threads meet at
  // it.
  std::atomic<int> arrived{0};
  std::atomic<int> counted{0};
  const auto stop = [&](int stops) {
    ++arrived;
    while (counted.load() < stops) Sleep(1);
  };
  const auto count = [&](int stops) {
    while (arrived.load() < stops * kThreads) Sleep(1);
    const Counts now{dlltest::OpenHandles(), dlltest::MappedViews()};
    ++counted;
    return now;
  };
  const auto ask = [](const std::wstring& input) {
    return RunDll(Ask(L"auth", harness::KeyPassword(), input)).members == SignedBy(input);
  };
  std::atomic<int> next{0};
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      ask(L"first");
      stop(1);
      for (int i = next++; i < kRequests; i = next++) {
        if (ask(L"n " + std::to_wstring(i))) ++answered;
      }
      stop(2);
    });
  }
  const Counts before = count(1);
  const Counts after = count(2);
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(before.handles.has_value());
  EXPECT_EQ(answered.load(), kRequests);
  EXPECT_EQ(after.handles, before.handles);
  EXPECT_EQ(after.views, before.views);
  EXPECT_EQ(harness::LiveChildren(), std::set<unsigned long>());
  std::printf("handles: %zu before, %zu after %d requests; views: %zu, %zu\n", *before.handles,
              after.handles.value_or(0), kRequests, before.views, after.views);
}

// A parent's layout on disk: the host program in a folder of its own, the
// DLL in a vendor folder whose name has blanks and non-ASCII letters, and
// the host's working folder elsewhere. A Sorvi.exe planted beside the host
// and in the working folder, where a path resolved against either would
// find one, is the block scribbler writing a marker.
class Layout {
 public:
  static constexpr const char* kMarker = "PLANTED";

  Layout()
      : host_(dir_.Path() / L"host dir"),
        work_(dir_.Path() / L"work dir"),
        vendor_(dir_.Path() / L"vendor dir \u00c4\u00e4 \u4e2d"),
        marker_(L"SORVI_TEST_BLOCK_TEXT", win::FromUtf8(kMarker)) {
    const fs::path bin = harness::BinDir();
    for (const fs::path& folder : {host_, work_ / L"sub", vendor_ / L"sub"}) {
      fs::create_directories(folder);
    }
    fs::copy_file(bin / L"sorvi-client-host.exe", host_ / L"sorvi-client-host.exe");
    for (const fs::path& planted : {host_, work_, work_ / L"sub"}) {
      fs::copy_file(bin / L"block_scribbler.exe", planted / L"Sorvi.exe");
    }
    fs::copy_file(bin / L"sorvi-client.dll", vendor_ / L"sorvi-client.dll");
  }

  const fs::path& Vendor() const { return vendor_; }

  void PutSorvi(const fs::path& relative) const {
    fs::copy_file(harness::SorviExe(), vendor_ / relative);
  }

  struct Line {
    int32_t outcome = -1;
    uint32_t systemError = 0;
    std::string document;
    std::string detail;
  };

  // One check for each sorviPath, by the host loading the vendor's DLL by
  // its full path, in the working folder.
  std::vector<Line> Check(const std::vector<std::wstring>& sorviPaths) const {
    std::vector<std::wstring> line{(host_ / L"sorvi-client-host.exe").wstring(),
                                   (vendor_ / L"sorvi-client.dll").wstring()};
    line.insert(line.end(), sorviPaths.begin(), sorviPaths.end());
    const tooltest::ToolRun run = tooltest::RunProgram(line, work_);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    std::vector<Line> lines;
    std::string out = run.out;
    std::erase(out, '\r');
    for (std::size_t at = 0, end = 0; (end = out.find('\n', at)) != std::string::npos;
         at = end + 1) {
      const std::string text = out.substr(at, end - at);
      const std::size_t tab1 = text.find('\t');
      const std::size_t tab2 = text.find('\t', tab1 + 1);
      const std::size_t tab3 = text.find('\t', tab2 + 1);
      if (tab3 == std::string::npos) {
        ADD_FAILURE() << "not a line of the host's: " << text;
        continue;
      }
      Line parsed;
      parsed.outcome = std::stoi(text.substr(0, tab1));
      parsed.systemError = static_cast<uint32_t>(std::stoul(text.substr(tab1 + 1)));
      parsed.document = harness::FromHex(text.substr(tab2 + 1, tab3 - tab2 - 1));
      parsed.detail = text.substr(tab3 + 1);
      lines.push_back(parsed);
    }
    EXPECT_EQ(lines.size(), sorviPaths.size()) << run.out;
    return lines;
  }

 private:
  logtest::TempDir dir_;
  fs::path host_;
  fs::path work_;
  fs::path vendor_;
  harness::ScopedVariable marker_;
};

constexpr const wchar_t* kNullPath = L"(null)";

// Sorvi.exe is found beside the DLL, for a host of its own elsewhere that
// loads the DLL by its full path (node.exe, java.exe, a vendor folder):
// with no path, an empty one, and paths relative to the DLL's folder. The
// Sorvi.exe planted beside the host and in its working folder is never
// started, whatever the relative path.
TEST_F(ClientDll, FindsSorviBesideItselfForAHostElsewhere) {
  const Layout layout;
  layout.PutSorvi(L"Sorvi.exe");
  layout.PutSorvi(L"sub\\Sorvi.exe");
  const std::vector<std::wstring> paths{
      kNullPath, L"", L"Sorvi.exe", L"sub\\Sorvi.exe", L".\\Sorvi.exe", L"sub/Sorvi.exe"};
  const std::vector<Layout::Line> lines = layout.Check(paths);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(win::ToUtf8(paths[i]));
    EXPECT_EQ(lines[i].outcome, SORVI_ANSWERED) << lines[i].detail;
    EXPECT_EQ(lines[i].document, simrun::SuccessText(kTaxpayer)) << harness::Hex(lines[i].document);
    EXPECT_EQ(lines[i].detail, "");
  }
}

// Where there is none, the detail names the full path looked at and how it
// came from sorviPath; the planted ones are not started either.
TEST_F(ClientDll, NamesThePathItLookedAtWhenSorviIsMissing) {
  const Layout layout;
  const std::string vendor = win::ToUtf8(layout.Vendor().wstring());
  const struct {
    const wchar_t* sorviPath;
    std::string path;
    std::string how;
  } cases[] = {
      {kNullPath, vendor + "\\Sorvi.exe", "the Sorvi.exe beside sorvi-client.dll"},
      {L"", vendor + "\\Sorvi.exe", "the Sorvi.exe beside sorvi-client.dll"},
      {L"Sorvi.exe", vendor + "\\Sorvi.exe", "relative to the folder of sorvi-client.dll"},
      {L"sub\\Sorvi.exe", vendor + "\\sub\\Sorvi.exe",
       "relative to the folder of sorvi-client.dll"},
  };
  std::vector<std::wstring> paths;
  for (const auto& c : cases) paths.emplace_back(c.sorviPath);
  const std::vector<Layout::Line> lines = layout.Check(paths);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(win::ToUtf8(cases[i].sorviPath));
    EXPECT_EQ(lines[i].outcome, SORVI_START_FAILED);
    EXPECT_EQ(lines[i].systemError, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(lines[i].document, "");
    EXPECT_NE(lines[i].detail.find("\"" + cases[i].path + "\""), std::string::npos)
        << lines[i].detail;
    EXPECT_NE(lines[i].detail.find(cases[i].how), std::string::npos) << lines[i].detail;
    EXPECT_NE(lines[i].detail.find("error 2, "), std::string::npos) << lines[i].detail;
  }
}

// A host that loads and unloads the DLL a thousand times, in a process of
// its own: the DLL stays loaded after its first load, so the handles and
// memory the static C++ runtime takes at a load are taken once.
TEST_F(ClientDll, StaysLoadedSoAThousandLoadsLeaveNothingBehind) {
  constexpr int kCycles = 1000;
  // Well under what a single load takes that unloading would not give back
  // (4 handles and 20 KiB or more).
  constexpr unsigned long long kHandleBound = 2;
  constexpr unsigned long long kCommitBound = 16ull * 1024;
  const tooltest::ToolRun run =
      tooltest::RunProgram({harness::BinDir() + L"sorvi-client-cycles.exe",
                            harness::BinDir() + L"sorvi-client.dll", std::to_wstring(kCycles)});
  ASSERT_EQ(run.exitCode, 0u) << run.err;
  unsigned long long handles[3] = {}, committed[3] = {};
  int loaded = -1;
  ASSERT_EQ(
      std::sscanf(run.out.c_str(), "handles %llu %llu %llu committed %llu %llu %llu loaded %d",
                  &handles[0], &handles[1], &handles[2], &committed[0], &committed[1],
                  &committed[2], &loaded),
      7)
      << run.out;
  EXPECT_EQ(loaded, 1);
  EXPECT_LE(handles[2], handles[1] + kHandleBound);
  EXPECT_LE(committed[2], committed[1] + kCommitBound);
  std::printf(
      "handles %llu, %llu after the first load, %llu after %d more; committed %llu, %llu, "
      "%llu bytes\n",
      handles[0], handles[1], handles[2], kCycles, committed[0], committed[1], committed[2]);
}

}  // namespace
