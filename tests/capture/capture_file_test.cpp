// The capture file's format: its lines written exactly as the README shows
// them, read back to the same records, and every other file refused.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/capture_file.h"
#include "capture/redaction.h"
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
  header.program = L"Sorvi.exe";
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
      // The key's texts exactly: lone surrogates and control characters
      // escaped, a pair as the one character it is.
      {Call{8,
            1,
            CertMethod::ReadErrorText,
            {},
            S_OK,
            std::wstring(L"a\xD800"
                         L"b\xDC00\x1F\t\U0001F600",
                         8)},
       R"({"call":8,"instance":1,"slot":495,"method":"ReadErrorText","args":[],"hr":"0x00000000","out":"a\ud800b\udc00\u001f\t)"
       "\xF0\x9F\x98\x80\"}"},
      {Call{9, 1, CertMethod::ReadOutput, {}, S_OK, {}, 0xC0000005},
       R"({"call":9,"instance":1,"slot":489,"method":"ReadOutput","args":[],"exception":"0xC0000005"})"},
      {capture::Forwarded{4, 1, 490}, R"({"call":4,"instance":1,"slot":490,"forwarded":true})"},
      {capture::Aggregated{static_cast<HRESULT>(0x80040110)},
       R"({"event":"aggregated","hr":"0x80040110"})"},
      {capture::QueriedInterface{1, "{00020400-0000-0000-C000-000000000046}",
                                 static_cast<HRESULT>(0x80004002)},
       R"({"event":"query_interface","instance":1,"iid":"{00020400-0000-0000-C000-000000000046}","hr":"0x80004002"})"},
      {capture::Released{1, 0}, R"({"event":"release","instance":1,"count":0})"},
      {capture::Ended{}, R"({"event":"end"})"},
      {capture::Truncated{4194304}, R"({"event":"truncated","bytes":4194304})"},
  };
  std::string file = capture::FormatHeader(SampleHeader());
  EXPECT_EQ(file,
            "{\"format\":\"sorvi-capture\",\"version\":2,\"bits\":64,\"pid\":1234,"
            "\"time\":\"2026-12-20T18:40:00.123Z\",\"redacted\":false,\"program\":\"Sorvi.exe\","
            "\"command\":\"auth\","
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

// A file of another kind, another version, or with a line that is not
// exactly one of this format's: one object and nothing else, each member of
// the type and range it has. Each is refused naming the line and the fault.
TEST(CaptureFormat, RefusesWhatIsNoCaptureOfThisVersion) {
  const std::string header = capture::FormatHeader(SampleHeader());
  const std::string created = R"({"event":"create","instance":1,"hr":"0x00000000"})";
  const std::string start = header + created + "\n";
  // Line 3 is `call` after the header and the creation.
  const auto third = [&](const std::string& call) { return start + call + "\n"; };
  std::string version10 = header;
  version10.replace(version10.find("\"version\":2"), 11, "\"version\":2.0");
  std::string zeroArgument = header;
  zeroArgument.replace(zeroArgument.find("\"memory=sorvi-1\""), 16, R"("memory=\u0000x")");
  const std::pair<std::string, std::string> cases[] = {
      {"", "not a capture file: it is empty"},
      {"hello\n", "not a capture file: its first line is no sorvi-capture header"},
      {"{\"format\":\"other\",\"version\":1}\n",
       "not a capture file: its first line is no sorvi-capture header"},
      {"{\"format\":\"sorvi-capture\",\"version\":1,\"bits\":64}\n",
       "a capture file of version 1; version 2 is read here"},
      {header.substr(0, header.size() - 1),
       "not a capture file: its first line is no sorvi-capture header"},
      {version10, "line 1: \"version\" is not an integer"},
      {header.substr(0, header.size() - 1) + " \n", "line 1: text after the object at byte 266"},
      {zeroArgument, "line 1: an argument holds a zero character"},
      {header + created, "line 2: the line has no LF at its end"},
      // Two objects on one line, and text after one.
      {header + created + created + "\n", "line 2: text after the object at byte 50"},
      {header + created + " and more\n", "line 2: text after the object at byte 50"},
      {header + created + std::string(1, '\0') + "\n", "line 2: text after the object at byte 50"},
      {header + "[1]\n", "line 2: not a JSON object at byte 1"},
      {header + " " + created + "\n", "line 2: not a JSON object at byte 1"},
      {header + R"({"event":"create","instance":1,"hr":"0"})"
                "\n",
       "line 2: \"hr\" is not 0x and eight upper-case hex digits"},
      {header + R"({"event":"create","instance":1,"hr":"0x0000000a"})"
                "\n",
       "line 2: \"hr\" is not 0x and eight upper-case hex digits"},
      {header + R"({"event":"create","instance":1,"hr":"0x00000000","hr":"0x00000000"})"
                "\n",
       "line 2: a member named twice, \"hr\", at byte 50"},
      {header + R"({"event":"create","instance":1,"hr":"0x00000000","extra":1})"
                "\n",
       "line 2: a member this line does not have, \"extra\""},
      {header + R"({"event":"create","instance":1,"hr":"0x80004005"})"
                "\n",
       "line 2: an instance made by a failure"},
      {header + R"({"event":"create","instance":0,"hr":"0x00000000","error":"x"})"
                "\n",
       "line 2: a failed creation with a success"},
      {header + R"({"event":"create","instance":99999999999999999999,"hr":"0x00000000"})"
                "\n",
       "line 2: \"instance\" is not an integer"},
      {header + "{\"event\":\"create\",\"instance\":1,\"hr\":\"0x\xC3\x28\"}\n",
       "line 2: a text that is not UTF-8 at byte 40"},
      {header + "{\"event\":\"create\",\"instance\":1,\"hr\":\"0x" + std::string(1, '\0') + "\"}\n",
       "line 2: a control character written into a text as it stands at byte 40"},
      {third(
           R"({"call":1,"instance":1,"slot":493,"method":"OpenDeviceEx","args":[],"hr":"0x00000000","out":-9223372036854775808})"),
       "line 3: \"out\" is -9223372036854775808, outside -2147483648 to 2147483647"},
      {third(
           R"({"call":1,"instance":1,"slot":493,"method":"OpenDeviceEx","args":[],"hr":"0x00000000","out":0.0})"),
       "line 3: \"out\" is not an integer"},
      {third(
           R"({"call":1,"instance":1,"slot":493,"method":"OpenDeviceEx","args":[],"hr":"0x80004005","out":0})"),
       "line 3: a failed call with an output"},
      {third(
           R"({"call":1,"instance":1,"slot":497,"method":"SetCertPassword","args":["123456"],"hr":"0x00000000","out":null})"),
       "line 3: argument 1 is none of null, \"\", {\"password\":\"given\"}"},
      {third(
           R"({"call":1,"instance":1,"slot":523,"method":"CreateAuth","args":["to\u0000sign"],"hr":"0x00000000","out":null})"),
       "line 3: argument 1 holds a zero character"},
      {third(
           R"({"call":1,"instance":1,"slot":508,"method":"LoadCertificate","args":[[1],0],"hr":"0x00000000","out":null})"),
       "line 3: argument 1 is not an integer"},
      {third(
           R"({"call":1,"instance":1,"slot":508,"method":"LoadCertificate","args":[2],"hr":"0x00000000","out":null})"),
       "line 3: LoadCertificate takes 2 arguments, not 1"},
      {third(
           R"({"call":1,"instance":1,"slot":499,"method":"CloseDevice","args":[],"hr":"0x00000000","out":"x"})"),
       "line 3: \"out\" is not null"},
      {third(
           R"({"call":1,"instance":1,"slot":499,"method":"CloseDevice","args":[],"exception":"0xC0000005","hr":"0x00000000"})"),
       "line 3: a member this line does not have, \"hr\""},
      {third(
           R"({"call":0,"instance":1,"slot":499,"method":"CloseDevice","args":[],"hr":"0x00000000","out":null})"),
       "line 3: \"call\" is 0, outside 1 to 2147483647"},
      {third(
           R"({"call":1,"instance":1,"slot":500,"method":"QueryDeviceOpen","args":[],"hr":"0x00000000","out":[[[1]]]})"),
       "line 3: nested deeper than any line at byte 98"},
      {third(
           R"({"call":1,"instance":1,"slot":490,"method":"ReadOutput","args":[],"hr":"0x00000000","out":null})"),
       "line 3: ReadOutput is at slot 489, not 490"},
      {third(
           R"({"call":1,"instance":1,"slot":12,"method":"Fly","args":[],"hr":"0x00000000","out":null})"),
       "line 3: \"Fly\" is none of the component's methods"},
      {third(R"({"event":"party"})"), "line 3: an event this format does not know: \"party\""},
      {third(R"({"call":1,"instance":1,"slot":540,"forwarded":true})"),
       "line 3: \"slot\" is 540, outside 0 to 539"},
      {third(R"({"call":1,"instance":1,"slot":489,"forwarded":true})"),
       "line 3: slot 489 is ReadOutput's, which is recorded, not forwarded"},
      {third(R"({"event":"release","instance":1,"count":-1})"),
       "line 3: \"count\" is -1, outside 0 to 0"},
      {third(
           R"({"event":"query_interface","instance":1,"iid":"{00020400-0000-0000-c000-000000000046}","hr":"0x00000000"})"),
       "line 3: \"iid\" is not a GUID in braces, its hex digits upper-case"},
  };
  for (const auto& [text, error] : cases) {
    const capture::CaptureRead read = capture::ParseCapture(text);
    EXPECT_FALSE(read.capture) << text;
    EXPECT_EQ(read.error, error) << text;
  }
}

// The key's texts as they were, whatever UTF-16 they hold, and the
// passwords in none of the forms a text carries them.
TEST(CaptureFormat, KeepsTheKeysTextsExactly) {
  const std::wstring texts[] = {
      std::wstring(L"a\xD800"
                   L"b\xDC00",
                   4),
      std::wstring(L"\xDC00\xD800", 2),
      std::wstring(L"\0\x7F\x80\xFFFF\U0010FFFF", 6),
      L"\u4e2d\u6587 \"quoted\" \\ /",
  };
  for (const std::wstring& text : texts) {
    const Call call{1, 1, CertMethod::ReadOutput, {}, S_OK, text};
    const capture::CaptureRead read =
        capture::ParseCapture(capture::FormatHeader(SampleHeader()) + capture::FormatEvent(call));
    ASSERT_TRUE(read.capture) << read.error;
    ASSERT_EQ(read.capture->events.size(), 1u);
    EXPECT_EQ(std::get<Call>(read.capture->events[0]).out, capture::Datum(text))
        << capture::FormatEvent(call);
  }
  EXPECT_EQ(
      capture::FormatEvent(Call{1,
                                1,
                                CertMethod::ReadOutput,
                                {},
                                S_OK,
                                std::wstring(L"a\xD800"
                                             L"b\xDC00",
                                             4)}),
      R"({"call":1,"instance":1,"slot":489,"method":"ReadOutput","args":[],"hr":"0x00000000","out":"a\ud800b\udc00"})"
      "\n");
}

TEST(CaptureFormat, MasksEveryOccurrenceOfEverySecret) {
  const std::vector<std::wstring> secrets{L"ab", L"abc", L""};
  EXPECT_EQ(capture::MaskSecrets(L"xabcyabz", secrets), L"x***y***z");
  EXPECT_EQ(capture::MaskSecrets(L"nothing", secrets), L"nothing");
  EXPECT_EQ(capture::MaskSecrets(L"aab", {}), L"aab");
}

// ANSI bytes packed two to a unit, at an even byte and at an odd one: the
// mask stands in their place, packed the same, and what follows stays on
// its units.
TEST(CaptureFormat, MasksSecretsPackedAsAnsiBytes) {
  const auto packed = [](std::string_view bytes) {
    std::wstring text((bytes.size() + 1) / 2, L'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      text[i / 2] = static_cast<wchar_t>(text[i / 2] |
                                         (static_cast<unsigned char>(bytes[i]) << (8 * (i % 2))));
    }
    return text;
  };
  const std::vector<std::string> secrets{"S3cret!pw", "1234"};
  const std::pair<std::string, std::string> cases[] = {
      {"wrong password [S3cret!pw]", "wrong password [***]"},
      {"xwrong password [S3cret!pw].", "xwrong password [***]."},
      {"pin 1234 ok", "pin **** ok"},
      {"ab1234", "ab****"},
  };
  for (const auto& [echo, masked] : cases) {
    EXPECT_EQ(capture::MaskPackedSecrets(packed(echo), secrets), packed(masked)) << echo;
  }
  // Plain UTF-16 holds no packed form; a text without any is kept as it is.
  const std::wstring plain = L"wrong password [S3cret!pw]";
  EXPECT_EQ(capture::MaskPackedSecrets(plain, secrets), plain);
  const std::wstring odd(L"\xD800x", 2);
  EXPECT_EQ(capture::MaskPackedSecrets(odd, secrets), odd);
}

}  // namespace
