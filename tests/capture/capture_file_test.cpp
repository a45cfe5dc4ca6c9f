// The capture file's format: its lines written exactly as the README shows
// them, read back to the same records, and every other file refused.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/capture_file.h"
#include "win/code_page.h"

namespace {

using capture::Call;
using capture::Created;
using capture::Event;
using device::CertMethod;

capture::Header SampleHeader() {
  capture::Header header;
  header.bits = 64;
  header.pid = 1234;
  header.time = "2026-12-20T18:40:00.123Z";
  header.command = L"auth";
  header.arguments = {L"auth", L"pwd=***", L"memory=sorvi-1"};
  header.password = capture::PasswordKind::Given;
  header.component = L"C:\\Program Files\\Key\\keycom.dll";
  return header;
}

TEST(CaptureFormat, LinesAreTheReadmesAndReadBack) {
  const std::pair<Event, std::string> lines[] = {
      {Created{1, S_OK, {}}, R"({"event":"create","instance":1,"hr":"0x00000000"})"},
      {Created{0, static_cast<HRESULT>(0x8007007E), "LoadLibraryExW: not found"},
       R"({"event":"create","instance":0,"hr":"0x8007007E","error":"LoadLibraryExW: not found"})"},
      {Call{3, 1, CertMethod::SetCertPassword, {capture::GivenPassword{}}, S_OK, {}},
       R"({"call":3,"instance":1,"slot":497,"method":"SetCertPassword","args":[{"password":"given"}],"hr":"0x00000000","out":null})"},
      {Call{5,
            2,
            CertMethod::ReadCertField,
            {std::wstring(L"\u8bc1,x"), 82LL},
            E_FAIL,
            std::monostate{}},
       "{\"call\":5,\"instance\":2,\"slot\":539,\"method\":\"ReadCertField\",\"args\":["
       "\"\xE8\xAF\x81"
       ",x\",82],\"hr\":\"0x80004005\",\"out\":null}"},
      {Call{6, 1, CertMethod::OpenDeviceEx, {}, S_OK, -1LL},
       R"({"call":6,"instance":1,"slot":493,"method":"OpenDeviceEx","args":[],"hr":"0x00000000","out":-1})"},
      {Call{7, 1, CertMethod::ReadOutput, {}, S_OK, std::wstring(L"a\"b\\c", 5)},
       R"({"call":7,"instance":1,"slot":489,"method":"ReadOutput","args":[],"hr":"0x00000000","out":"a\"b\\c"})"},
      {capture::Forwarded{4, 1, 490}, R"({"call":4,"instance":1,"slot":490,"forwarded":true})"},
      {capture::QueriedInterface{1, "{00020400-0000-0000-C000-000000000046}",
                                 static_cast<HRESULT>(0x80004002)},
       R"({"event":"query_interface","instance":1,"iid":"{00020400-0000-0000-C000-000000000046}","hr":"0x80004002"})"},
      {capture::Released{1, 0}, R"({"event":"release","instance":1,"count":0})"},
      {capture::Ended{}, R"({"event":"end"})"},
      {capture::Truncated{4194304}, R"({"event":"truncated","bytes":4194304})"},
  };
  std::string file = capture::FormatHeader(SampleHeader());
  EXPECT_EQ(file,
            "{\"format\":\"sorvi-capture\",\"version\":1,\"bits\":64,\"pid\":1234,"
            "\"time\":\"2026-12-20T18:40:00.123Z\",\"redacted\":false,\"command\":\"auth\","
            "\"arguments\":[\"auth\",\"pwd=***\",\"memory=sorvi-1\"],\"password\":\"given\","
            "\"component\":\"C:\\\\Program Files\\\\Key\\\\keycom.dll\"}\n");
  std::vector<Event> events;
  for (const auto& [event, line] : lines) {
    EXPECT_EQ(capture::FormatEvent(event), line + "\n");
    file += capture::FormatEvent(event);
    events.push_back(event);
  }
  const capture::CaptureRead read = capture::ParseCapture(file);
  ASSERT_TRUE(read.capture) << read.error;
  EXPECT_EQ(read.capture->header, SampleHeader());
  EXPECT_EQ(read.capture->events, events);
}

TEST(CaptureFormat, RefusesWhatIsNoCaptureOfThisVersion) {
  const std::string header = capture::FormatHeader(SampleHeader());
  const std::string created = R"({"event":"create","instance":1,"hr":"0x00000000"})"
                              "\n";
  const std::pair<std::string, std::string> cases[] = {
      {"", "not a capture file: it is empty"},
      {"hello\n", "not a capture file: its first line is no sorvi-capture header"},
      {"{\"format\":\"other\",\"version\":1}\n",
       "not a capture file: its first line is no sorvi-capture header"},
      {"{\"format\":\"sorvi-capture\",\"version\":2,\"bits\":64}\n",
       "a capture file of version 2; version 1 is read here"},
      {header.substr(0, header.size() - 1),
       "not a capture file: its first line is no sorvi-capture header"},
      {header + created.substr(0, created.size() - 1), "line 2: the line has no LF at its end"},
      {header + R"({"event":"create","instance":1,"hr":"0"})"
                "\n",
       "line 2: \"hr\" is not 0x and eight hex digits"},
      {header +
           R"({"call":1,"instance":1,"slot":490,"method":"ReadOutput","args":[],"hr":"0x00000000","out":null})"
           "\n",
       "line 2: ReadOutput is at slot 489, not 490"},
      {header +
           R"({"call":1,"instance":1,"slot":12,"method":"Fly","args":[],"hr":"0x00000000","out":null})"
           "\n",
       "line 2: \"Fly\" is none of the component's methods"},
      {header + created +
           R"({"event":"party"})"
           "\n",
       "line 3: an event this format does not know: \"party\""},
      {header + R"({"call":1,"instance":1,"slot":540,"forwarded":true})"
                "\n",
       "line 2: \"slot\" is outside the component's table"},
      {header +
           R"({"call":1,"instance":1,"slot":500,"method":"QueryDeviceOpen","args":[[1]],"hr":"0x00000000","out":null})"
           "\n",
       "line 2: a value that is none of null, a text, an integer, {\"password\":\"given\"}"},
      {header + "[1]\n", "line 2: not a JSON object"},
  };
  for (const auto& [text, error] : cases) {
    const capture::CaptureRead read = capture::ParseCapture(text);
    EXPECT_FALSE(read.capture) << text;
    EXPECT_EQ(read.error, error) << text;
  }
}

TEST(CaptureFormat, MasksEveryOccurrenceOfEverySecret) {
  const std::vector<std::wstring> secrets{L"ab", L"abc", L""};
  EXPECT_EQ(capture::MaskSecrets(L"xabcyabz", secrets), L"x***y***z");
  EXPECT_EQ(capture::MaskSecrets(L"nothing", secrets), L"nothing");
  EXPECT_EQ(capture::MaskSecrets(L"aab", {}), L"aab");
}

// A replay asks for the arguments as Sorvi got them, the password and the
// block standing in, and the data the key signed.
TEST(CaptureFormat, RebuildsTheRecordedRequest) {
  capture::Capture recorded;
  recorded.header = SampleHeader();
  recorded.header.arguments = {L"auth", L"pwd=***", L"memory=old", L"memory=", L"pwd=", L"x=***"};
  recorded.events = {
      Created{1, S_OK, {}},
      Call{1, 1, CertMethod::CreateAuth, {std::wstring(L"data \u4e2d")}, S_OK, {}},
      Call{2, 1, CertMethod::CreateAuth, {std::wstring(L"second")}, S_OK, {}},
  };
  const capture::RebuiltRequest rebuilt = capture::RebuildRequest(recorded, L"new", L"stand-in");
  EXPECT_EQ(rebuilt.arguments, (std::vector<std::wstring>{L"auth", L"pwd=stand-in", L"memory=new",
                                                          L"memory=new", L"pwd=", L"x=***"}));
  EXPECT_EQ(rebuilt.authInput, L"data \u4e2d");

  recorded.events.resize(1);
  EXPECT_EQ(capture::RebuildRequest(recorded, L"new", L"s").authInput, L"");
  recorded.header.command = L"valid";
  EXPECT_EQ(capture::RebuildRequest(recorded, L"new", L"s").authInput, std::nullopt);
}

}  // namespace
