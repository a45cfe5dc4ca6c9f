// sorvi-call replay as a program: Sorvi.exe against the simulated key in
// replay mode, from capture files made here out of the key's own journal
// of a request (the capture component itself is tried in a scratch prefix,
// capture_component_prefix_test.sh).
#include <windows.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture_facts.h"
#include "capture/capture_file.h"
#include "capture/redaction.h"
#include "client/parent_request.h"
#include "tests/log/log_test_support.h"
#include "tests/support/harness.h"
#include "tests/tools/tool_support.h"
#include "win/code_page.h"

namespace {

namespace fs = std::filesystem;
using capture::Call;
using device::CertMethod;

struct Request {
  std::wstring word;
  std::optional<std::wstring> pwd = std::nullopt;
  std::optional<std::wstring> input = std::nullopt;
};

struct Recorded {
  tooltest::ToolRun run;  // the request itself, without a capture
  capture::Capture capture;
};

capture::Datum FromJson(const Json::Value& value) {
  if (value.isString()) return win::FromUtf8(value.asString());
  if (value.isInt64()) return static_cast<long long>(value.asInt64());
  return std::monostate{};
}

CertMethod MethodNamed(const std::string& name) {
  for (const device::CertMethodSlot& method : device::CertOwnMethods()) {
    if (name == method.name) return method.method;
  }
  ADD_FAILURE() << "no method " << name;
  return CertMethod::ReadOutput;
}

// The capture the component would have written of the request: its steps
// from the simulated key's journal of it.
capture::Capture CaptureOf(const Request& request, const std::string& journal) {
  capture::Capture made;
  capture::Header& header = made.header;
  header.bits = static_cast<int>(sizeof(void*) * 8);
  header.pid = 1;
  header.time = "2026-12-20T18:40:00.000Z";
  header.program = L"Sorvi.exe";
  header.command = request.word;
  header.arguments = {request.word};
  if (request.pwd) header.arguments.emplace_back(request.pwd->empty() ? L"pwd=" : L"pwd=***");
  header.arguments.emplace_back(L"memory=recorded-block");
  header.password = !request.pwd           ? capture::PasswordKind::Absent
                    : request.pwd->empty() ? capture::PasswordKind::Empty
                                           : capture::PasswordKind::Given;
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  int calls = 0;
  for (std::size_t start = 0, end; (end = journal.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string text = journal.substr(start, end - start);
    Json::Value line;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &line, nullptr)) << text;
    if (line["event"] == "Create") {
      made.events.emplace_back(capture::Created{line["instance"].asInt(), S_OK, {}});
    }
    if (!line.isMember("slot")) continue;
    const auto hr = static_cast<HRESULT>(std::stoul(line["hr"].asString(), nullptr, 16));
    if (line["slot"].asInt() == -1) {
      made.events.emplace_back(capture::Created{0, hr, line["error"].asString()});
      continue;
    }
    // As the component records it: an output only for a call that
    // succeeded.
    Call call{++calls,
              line["instance"].asInt(),
              MethodNamed(line["method"].asString()),
              {},
              hr,
              SUCCEEDED(hr) ? FromJson(line["out"]) : capture::Datum()};
    for (const Json::Value& arg : line["args"]) call.args.push_back(FromJson(arg));
    if (call.method == CertMethod::SetCertPassword) {
      const auto* given = std::get_if<std::wstring>(&call.args[0]);
      call.args[0] = capture::PasswordDatum(given ? std::optional(*given) : std::nullopt);
    }
    made.events.emplace_back(std::move(call));
  }
  return made;
}

std::vector<std::wstring> ToolArguments(const Request& request) {
  std::vector<std::wstring> arguments{request.word};
  if (request.pwd) arguments.insert(arguments.end(), {L"--pwd", *request.pwd});
  if (request.input) arguments.insert(arguments.end(), {L"--input", *request.input});
  if (request.input && request.input->empty()) arguments.emplace_back(L"--allow-empty-input");
  return arguments;
}

Recorded Record(const Request& request, const std::string& scenario = "{}") {
  const logtest::TempDir dir;
  const fs::path journal = dir.Path() / "journal.jsonl";
  const tooltest::ScopedScenario keyScenario(scenario);
  const harness::ScopedVariable journalVariable(L"SORVI_SIMKEY_JOURNAL", journal.wstring());
  Recorded recorded;
  recorded.run = tooltest::RunTool(ToolArguments(request));
  recorded.capture = CaptureOf(request, logtest::ReadBytes(journal));
  return recorded;
}

std::string FileText(const capture::Capture& capture) {
  std::string text = capture::FormatHeader(capture.header);
  for (const capture::Event& event : capture.events) text += capture::FormatEvent(event);
  return text;
}

class ReplayTool : public testing::Test {
 protected:
  tooltest::ToolRun Replay(const capture::Capture& capture, std::vector<std::wstring> more = {}) {
    return Replay(FileText(capture), std::move(more));
  }
  tooltest::ToolRun Replay(const std::string& text, std::vector<std::wstring> more = {}) {
    logtest::WriteBytes(file_, text);
    std::vector<std::wstring> arguments{L"replay", file_.wstring()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return tooltest::RunTool(arguments);
  }

  logtest::TempDir dir_;
  fs::path file_ = dir_.Path() / "capture-x.jsonl";
};

// Each command, right, wrong and missing passwords, a failing call and a
// failing creation: the replay gives the document the request gave, and
// every recorded call comes as recorded. Where the component failed a call,
// the replay also names it: the message alone does not say which.
TEST_F(ReplayTool, ReplayingARecordingGivesItsDocument) {
  struct Case {
    Request request;
    std::string scenario;
    std::string err = "";
  };
  const std::string named = "sorvi-call: replay: the recorded component's ";
  const Case cases[] = {
      {{L"check"}, "{}"},
      {{L"valid", harness::KeyPassword()}, "{}"},
      {{L"valid", L"wrong"}, "{}"},
      {{L"valid", L"wrong"}, R"({"error_text": null})"},
      {{L"hello", harness::KeyPassword()}, "{}"},
      {{L"hello", harness::KeyPassword()}, R"({"open_status": [87, 0]})"},
      {{L"auth", harness::KeyPassword(), L"Gr\u00fc\u00dfe, data to sign"}, "{}"},
      {{L"auth", harness::KeyPassword(), L""}, "{}"},
      {{L"auth", harness::KeyPassword(), L"x"},
       R"({"fail": [{"method": "ReadOutput", "call": 1, "hr": 5}]})"},
      {{L"check"}, R"({"create_hr": "0x80040154"})"},
      {{L"valid", harness::KeyPassword()},
       R"({"fail": [{"method": "CloseDevice", "call": 1, "hr": "0x80004005"}]})",
       named + "call 2, CloseDevice, failed with 0x80004005\n"},
      {{L"hello", harness::KeyPassword()},
       R"({"fail": [{"method": "ReadCertField", "call": 2, "hr": "0x8007001F"}]})",
       named + "call 11, ReadCertField, failed with 0x8007001F\n"},
  };
  for (const auto& [request, scenario, err] : cases) {
    SCOPED_TRACE(win::ToUtf8(request.word + L" " + request.pwd.value_or(L"-")) + " " + scenario);
    const Recorded recorded = Record(request, scenario);
    ASSERT_EQ(recorded.run.exitCode, 0u) << recorded.run.err;
    ASSERT_FALSE(recorded.capture.events.empty());
    const tooltest::ToolRun replayed = Replay(recorded.capture);
    EXPECT_EQ(replayed.exitCode, 0u) << replayed.err;
    EXPECT_EQ(replayed.out, recorded.run.out);
    EXPECT_EQ(replayed.err, err);
  }
}

// A call that an exception ended at the PC ends so again: a C++ exception,
// which Sorvi takes as a failed call, and a system exception, which ends
// Sorvi as it ended it there.
TEST_F(ReplayTool, ACallThatAnExceptionEndedEndsSoAgain) {
  const Recorded recorded =
      Record({L"valid", harness::KeyPassword()},
             R"({"fail": [{"method": "LoadCertificate", "call": 1, "hr": "0x80004005"}]})");
  ASSERT_EQ(recorded.run.exitCode, 0u) << recorded.run.err;
  const auto endedBy = [&](DWORD code) {
    capture::Capture ended = recorded.capture;
    for (capture::Event& event : ended.events) {
      auto* call = std::get_if<Call>(&event);
      if (call != nullptr && call->method == CertMethod::LoadCertificate) call->exception = code;
    }
    return ended;
  };
  if (sizeof(void*) == 8) {
    // Only x64 carries a C++ exception from one module into another built
    // apart, as the simulated key and Sorvi.exe are.
    const tooltest::ToolRun thrown = Replay(endedBy(capture::kGnuCxxExceptionCode));
    EXPECT_EQ(thrown.exitCode, 0u) << thrown.err;
    EXPECT_EQ(thrown.out, recorded.run.out);
    EXPECT_EQ(thrown.err,
              "sorvi-call: replay: the recorded component's call 5, LoadCertificate, ended with "
              "the exception 0x20474343\n");
  }
  const tooltest::ToolRun raised = Replay(endedBy(0xE0434F4D));
  EXPECT_EQ(raised.exitCode, 5u) << raised.err;
  EXPECT_EQ(raised.out, "");
  EXPECT_NE(raised.err.find("Sorvi ended with exit code 3762507597"), std::string::npos)
      << raised.err;
}

TEST_F(ReplayTool, NamesTheFirstCallThatDiffers) {
  Recorded recorded = Record({L"valid", harness::KeyPassword()});
  ASSERT_EQ(recorded.run.exitCode, 0u) << recorded.run.err;
  capture::Capture changed = recorded.capture;
  for (capture::Event& event : changed.events) {
    auto* call = std::get_if<Call>(&event);
    if (call != nullptr && call->method == CertMethod::ReadCertField) {
      call->args[1] = 72LL;
      break;
    }
  }
  const tooltest::ToolRun diverged = Replay(changed);
  EXPECT_EQ(diverged.exitCode, 11u);
  EXPECT_NE(diverged.err.find("replay: Sorvi made ReadCertField (slot 539) on instance 1, args "
                              "[\"SIMULATED-CERTIFICATE\",27], where the capture recorded call 7: "
                              "ReadCertField (slot 539) on instance 1, args "
                              "[\"SIMULATED-CERTIFICATE\",72]"),
            std::string::npos)
      << diverged.err;

  capture::Capture longer = recorded.capture;
  longer.events.emplace_back(Call{99, 1, CertMethod::CloseDevice, {}, S_OK, {}});
  const tooltest::ToolRun missing = Replay(longer);
  EXPECT_EQ(missing.exitCode, 11u);
  EXPECT_EQ(missing.out, recorded.run.out);
  EXPECT_NE(missing.err.find("the capture recorded call 99: CloseDevice (slot 499) on instance 1, "
                             "args [], which Sorvi did not make"),
            std::string::npos)
      << missing.err;

  capture::Capture shorter = recorded.capture;
  shorter.events.resize(4);
  shorter.events.emplace_back(capture::Truncated{capture::kMaxCaptureFileBytes});
  const tooltest::ToolRun beyond = Replay(shorter);
  EXPECT_EQ(beyond.exitCode, 11u);
  EXPECT_NE(beyond.err.find("where the capture recorded nothing more (the capture was cut at its "
                            "size bound there)"),
            std::string::npos)
      << beyond.err;
}

// The recorded data to sign goes into the block as the client places an
// auth input; a redacted one is signed redacted and still follows the file.
TEST_F(ReplayTool, PlacesTheRecordedAuthData) {
  capture::Capture recorded = Record({L"auth", harness::KeyPassword(), L"to sign"}).capture;
  recorded.header.redacted = true;
  for (capture::Event& event : recorded.events) {
    auto* call = std::get_if<Call>(&event);
    if (call == nullptr) continue;
    for (capture::Datum* datum : {&call->out, call->args.empty() ? nullptr : &call->args[0]}) {
      if (auto* text = datum ? std::get_if<std::wstring>(datum) : nullptr) {
        *text = capture::RedactText(*text);
      }
    }
  }
  // The signature is what ReadOutput gave after CreateAuth.
  std::wstring signature;
  bool signedYet = false;
  for (const capture::Event& event : recorded.events) {
    const auto* call = std::get_if<Call>(&event);
    if (call != nullptr && call->method == CertMethod::CreateAuth) signedYet = true;
    if (call != nullptr && call->method == CertMethod::ReadOutput && signedYet) {
      signature = std::get<std::wstring>(call->out);
      break;
    }
  }
  ASSERT_TRUE(signature.starts_with(L"XXX*")) << win::ToUtf8(signature);
  const tooltest::ToolRun replayed = Replay(recorded);
  EXPECT_EQ(replayed.exitCode, 0u) << replayed.err;
  EXPECT_NE(replayed.out.find("\"auth\" : \"" + win::ToUtf8(signature) + "\""), std::string::npos)
      << replayed.out;
  // Data the block cannot hold is refused before Sorvi starts, as sorvi-call
  // refuses such an --input. A block's region is whole pages.
  capture::Capture larger = recorded;
  for (capture::Event& event : larger.events) {
    auto* call = std::get_if<Call>(&event);
    if (call != nullptr && call->method == CertMethod::CreateAuth) {
      call->args[0] = std::wstring(4097, L'x');
    }
  }
  const tooltest::ToolRun cramped = Replay(larger, {L"--size", L"4096"});
  EXPECT_EQ(cramped.exitCode, 2u);
  EXPECT_EQ(cramped.err, "sorvi-call: input larger than the block\n");
  EXPECT_EQ(cramped.out, "");
}

TEST_F(ReplayTool, RefusesAFileOfAnotherFormatVersionOrBitness) {
  capture::Capture other = Record({L"check"}).capture;
  other.header.bits = sizeof(void*) == 8 ? 32 : 64;
  std::string version1 = FileText(Record({L"check"}).capture);
  version1.replace(version1.find("\"version\":2"), 11, "\"version\":1");
  const std::pair<std::string, std::string> cases[] = {
      {"{\"some\":\"json\"}\n", "not a capture file: its first line is no sorvi-capture header"},
      {version1, "a capture file of version 1; version 2 is read here"},
      {FileText(other),
       "the capture was made by a " + std::to_string(other.header.bits) + "-bit process and "},
  };
  for (const auto& [text, error] : cases) {
    const tooltest::ToolRun refused = Replay(text);
    EXPECT_EQ(refused.exitCode, 2u) << refused.err;
    EXPECT_NE(refused.err.find(error), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
  }
  const tooltest::ToolRun none = tooltest::RunTool({L"replay"});
  EXPECT_EQ(none.exitCode, 2u);
  EXPECT_NE(none.err.find("replay needs CAPTURE_FILE"), std::string::npos) << none.err;
}

// A recording that replays, changed in one place each: every line must be
// exactly one object of the format, each value of its member's type and
// range, or the replay is refused before Sorvi starts, naming the line and
// what is wrong.
TEST_F(ReplayTool, RefusesEveryLineThatIsNotExactlyOneOfTheFormats) {
  const Recorded recorded = Record({L"valid", harness::KeyPassword()});
  ASSERT_EQ(recorded.run.exitCode, 0u) << recorded.run.err;
  const std::string text = FileText(recorded.capture);
  ASSERT_EQ(Replay(text).exitCode, 0u);
  // The text with `from` replaced by `to` where it first stands.
  const auto changed = [&](std::string_view from, std::string_view to) {
    std::string edited = text;
    const std::size_t at = edited.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) edited.replace(at, from.size(), to);
    return edited;
  };
  const std::string opened = R"("method":"OpenDeviceEx","args":[],"hr":"0x00000000","out":0)";
  const std::string certificate = R"("out":"SIMULATED-CERTIFICATE")";
  const std::string nul(1, '\0');
  const std::pair<std::string, std::string> cases[] = {
      // Two objects on one line: the second was dropped, and Sorvi blamed.
      {changed("}\n{\"call\":1,", "}{\"call\":1,"), "line 2: text after the object at byte 50"},
      {changed("}\n{\"call\":2,", "} and more\n{\"call\":2,"),
       "line 3: text after the object at byte 98"},
      {changed(R"("method":"QueryDeviceOpen","args":[],"hr":"0x00000000")",
               R"("method":"QueryDeviceOpen","args":[],"hr":"0x8000ffff")"),
       "line 3: \"hr\" is not 0x and eight upper-case hex digits"},
      {changed("\"version\":2,", "\"version\": 2.0,"), "line 1: \"version\" is not an integer"},
      // Cut to 32 bits, it was replayed as opened.
      {changed(opened,
               R"("method":"OpenDeviceEx","args":[],"hr":"0x00000000","out":-9223372036854775808)"),
       "line 6: \"out\" is -9223372036854775808, outside -2147483648 to 2147483647"},
      {changed(certificate, "\"out\":\"SIMULATED" + nul + "-CERTIFICATE\""),
       "line 8: a control character written into a text as it stands at byte 101"},
      {changed("\"program\":\"Sorvi.exe\"", "\"program\":\"KeyTool.exe\""),
       "the capture is of KeyTool.exe, not of Sorvi.exe: only Sorvi's own calls replay"},
  };
  for (const auto& [file, error] : cases) {
    const tooltest::ToolRun refused = Replay(file);
    EXPECT_EQ(refused.exitCode, 2u) << refused.err;
    EXPECT_NE(refused.err.find(error + "\n"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
  }
}

// A program that is not a Windows executable, of the capture's bitness
// all the same (a DLL), is refused in one line before anything starts.
TEST_F(ReplayTool, StartsOnlyAWindowsExecutable) {
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  const fs::path library = dir_.Path() / "Sorvi.exe";
  ASSERT_TRUE(CopyFileW((std::wstring(system) + L"\\kernel32.dll").c_str(), library.c_str(), TRUE));
  const tooltest::ToolRun refused =
      Replay(Record({L"check"}).capture, {L"--exe", library.wstring()});
  EXPECT_EQ(refused.exitCode, 3u);
  EXPECT_EQ(refused.err, "sorvi-call: not starting " + library.string() +
                             ": it is a DLL, not a Windows executable\n");
  EXPECT_EQ(refused.out, "");
}

}  // namespace
