// The capture's wrapper in-process, around a fake "real" component of the
// test's own: what the file records, what the fake receives and what the
// caller gets back.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture/capture_facts.h"
#include "capture/capture_file.h"
#include "capture/redaction.h"
#include "capture/session.h"
#include "capture/wrapper.h"
#include "device/cert_device.h"
#include "tests/log/log_test_support.h"
#include "win/code_page.h"
#include "win/unique_resource.h"

namespace {

namespace fs = std::filesystem;
using device::CertMethod;

// ---- the fake component ----

using AnyMethod = void (*)();

// What the fake got and what it answers. One fake per test.
struct Fake {
  const AnyMethod* table;
  LONG references = 1;
  int releases = 0;
  std::vector<std::wstring> received;  // one entry per call: method and arguments
  HRESULT hr = S_OK;                   // every named method's answer
  std::wstring text = L"fake output";  // ReadOutput and ReadErrorText
  LONG status = 87;                    // OpenDeviceEx and QueryDeviceOpen
  void* other = nullptr;               // handed out for IID_IDispatch
  bool throws = false;                 // ReadOutput throws a C++ exception
  // The unnamed slots' arguments as they arrived.
  const void* self = nullptr;
  std::array<long long, 5> integers{};
  double real = 0;
};

std::wstring Shown(BSTR text) {
  return text == nullptr ? L"null" : L"\"" + std::wstring(text, SysStringLen(text)) + L"\"";
}

HRESULT Answer(Fake* fake, std::wstring call) {
  fake->received.push_back(std::move(call));
  return fake->hr;
}

HRESULT STDMETHODCALLTYPE FakeQuery(Fake* fake, REFIID iid, void** object) {
  if (iid == IID_IDispatch) {
    *object = fake->other;
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE FakeAddRef(Fake* fake) { return static_cast<ULONG>(++fake->references); }
ULONG STDMETHODCALLTYPE FakeRelease(Fake* fake) {
  ++fake->releases;
  return static_cast<ULONG>(--fake->references);
}
// As a component does, an output only with a success: a failure leaves the
// caller's variable as it was.
HRESULT STDMETHODCALLTYPE FakeTextOut(Fake* fake, BSTR* text, const wchar_t* name) {
  if (SUCCEEDED(fake->hr)) {
    *text = SysAllocStringLen(fake->text.data(), static_cast<UINT>(fake->text.size()));
  }
  return Answer(fake, name);
}
HRESULT STDMETHODCALLTYPE FakeReadOutput(Fake* fake, BSTR* text) {
  if (fake->throws) throw std::runtime_error("the fake's own exception");
  return FakeTextOut(fake, text, L"ReadOutput");
}
HRESULT STDMETHODCALLTYPE FakeReadErrorText(Fake* fake, BSTR* text) {
  return FakeTextOut(fake, text, L"ReadErrorText");
}
HRESULT STDMETHODCALLTYPE FakeOpenDeviceEx(Fake* fake, LONG* status) {
  if (SUCCEEDED(fake->hr)) *status = fake->status;
  return Answer(fake, L"OpenDeviceEx");
}
HRESULT STDMETHODCALLTYPE FakeQueryDeviceOpen(Fake* fake, LONG* value) {
  if (SUCCEEDED(fake->hr)) *value = fake->status;
  return Answer(fake, L"QueryDeviceOpen");
}
// The texts a caller passes, read as a component reads them: up to the
// first zero, whatever a length prefix says.
std::wstring Passed(const wchar_t* text) {
  return text == nullptr ? L"null" : L"\"" + std::wstring(text) + L"\"";
}
HRESULT STDMETHODCALLTYPE FakeSetCertPassword(Fake* fake, BSTR password) {
  return Answer(fake, L"SetCertPassword " + Passed(password));
}
HRESULT STDMETHODCALLTYPE FakeCloseDevice(Fake* fake) { return Answer(fake, L"CloseDevice"); }
HRESULT STDMETHODCALLTYPE FakeLoadCertificate(Fake* fake, LONG kind, LONG flags) {
  return Answer(fake, L"LoadCertificate " + std::to_wstring(kind) + L" " + std::to_wstring(flags));
}
HRESULT STDMETHODCALLTYPE FakeCreateHello(Fake* fake, LONG flags) {
  return Answer(fake, L"CreateHello " + std::to_wstring(flags));
}
HRESULT STDMETHODCALLTYPE FakeCreateAuth(Fake* fake, BSTR data) {
  return Answer(fake, L"CreateAuth " + Shown(data));
}
HRESULT STDMETHODCALLTYPE FakeReadCertField(Fake* fake, BSTR certificate, LONG field) {
  return Answer(fake, L"ReadCertField " + Shown(certificate) + L" " + std::to_wstring(field));
}

// Two slots no method of the contract takes, with arguments in registers
// and on the stack; they answer with what they got, so the caller sees
// the return value come back.
constexpr std::size_t kFiveIntegersSlot = 490;
constexpr std::size_t kWithDoubleSlot = 531;

HRESULT STDMETHODCALLTYPE FakeFiveIntegers(Fake* fake, int a, int b, int c, int d, int e) {
  fake->self = fake;
  fake->integers = {a, b, c, d, e};
  return static_cast<HRESULT>(0x12340000L + a + e);
}
HRESULT STDMETHODCALLTYPE FakeWithDouble(Fake* fake, int a, int b, double c, int d, int e) {
  fake->self = fake;
  fake->integers = {a, b, 0, d, e};
  fake->real = c;
  return static_cast<HRESULT>(0x23450000L + d);
}

template <std::size_t Slot>
HRESULT STDMETHODCALLTYPE FakeUnexpected(Fake* fake) {
  return Answer(fake, L"unexpected slot " + std::to_wstring(Slot));
}

template <typename Function>
AnyMethod Entry(Function* function) {
  return reinterpret_cast<AnyMethod>(function);
}

template <std::size_t... Slots>
std::array<AnyMethod, device::kCertSlotCount> UnexpectedTable(std::index_sequence<Slots...>) {
  return {Entry(&FakeUnexpected<Slots>)...};
}

const AnyMethod* FakeTable() {
  static const auto table = [] {
    auto built = UnexpectedTable(std::make_index_sequence<device::kCertSlotCount>{});
    const std::pair<CertMethod, AnyMethod> named[] = {
        {CertMethod::QueryInterface, Entry(&FakeQuery)},
        {CertMethod::AddRef, Entry(&FakeAddRef)},
        {CertMethod::Release, Entry(&FakeRelease)},
        {CertMethod::ReadOutput, Entry(&FakeReadOutput)},
        {CertMethod::OpenDeviceEx, Entry(&FakeOpenDeviceEx)},
        {CertMethod::ReadErrorText, Entry(&FakeReadErrorText)},
        {CertMethod::SetCertPassword, Entry(&FakeSetCertPassword)},
        {CertMethod::CloseDevice, Entry(&FakeCloseDevice)},
        {CertMethod::QueryDeviceOpen, Entry(&FakeQueryDeviceOpen)},
        {CertMethod::LoadCertificate, Entry(&FakeLoadCertificate)},
        {CertMethod::CreateHello, Entry(&FakeCreateHello)},
        {CertMethod::CreateAuth, Entry(&FakeCreateAuth)},
        {CertMethod::ReadCertField, Entry(&FakeReadCertField)},
    };
    for (const auto& [method, entry] : named) built[device::SlotOf(method)] = entry;
    built[kFiveIntegersSlot] = Entry(&FakeFiveIntegers);
    built[kWithDoubleSlot] = Entry(&FakeWithDouble);
    return built;
  }();
  return table.data();
}

// ---- the fixture: a session writing into a scratch folder ----

capture::ProcessFacts Facts(std::vector<std::wstring> arguments) {
  capture::ProcessFacts facts;
  facts.program = arguments.empty() ? L"" : fs::path(arguments[0]).filename().wstring();
  facts.arguments = std::move(arguments);
  facts.pid = 4321;
  facts.bits = static_cast<int>(sizeof(void*) * 8);
  facts.time = {2026, 12, 0, 20, 18, 40, 0, 123};
  return facts;
}

class Wrapped : public testing::Test {
 protected:
  void Start(bool redact = false,
             std::vector<std::wstring> arguments = {L"Sorvi.exe", L"valid", L"pwd=123456",
                                                    L"memory=block-1"},
             std::optional<fs::path> folder = std::nullopt) {
    session_ = capture::OpenSession({(folder ? *folder : dir_.Path()).wstring(), redact},
                                    Facts(std::move(arguments)), L"C:\\Key\\keycom.dll");
    ASSERT_NE(session_, nullptr);
    fake_.table = FakeTable();
    ASSERT_EQ(capture::WrapObject(*session_, &fake_, device::kCertDeviceIid,
                                  reinterpret_cast<void**>(&device_)),
              S_OK);
    ASSERT_NE(device_, nullptr);
    ASSERT_NE(static_cast<void*>(device_), static_cast<void*>(&fake_));
  }

  const device::ICertDeviceVtbl& Calls() const { return *device_->lpVtbl; }

  void ReleaseDevice() {
    if (device_ != nullptr) Calls().Release(device_);
    device_ = nullptr;
  }

  void TearDown() override { ReleaseDevice(); }

  std::string FileText() const { return logtest::ReadBytes(session_->path); }

  // The lines after the header.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::string text = FileText();
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }

  logtest::TempDir dir_;
  std::unique_ptr<capture::Session> session_;
  Fake fake_;
  device::ICertDevice* device_ = nullptr;
};

template <typename Method>
Method SlotAt(device::ICertDevice* device, std::size_t slot) {
  return reinterpret_cast<Method>(reinterpret_cast<void* const*>(device->lpVtbl)[slot]);
}

TEST_F(Wrapped, RecordsEachMethodWithItsArgumentsAnswerAndOutputAndPassesItOn) {
  Start();
  fake_.hr = 0x00000001;  // S_FALSE: an answer of the fake's, not the wrapper's
  const device::ICertDeviceVtbl& calls = Calls();
  win::UniqueBstr text;
  LONG value = 0;
  const win::UniqueBstr password = win::MakeBstr(L"123456");
  const win::UniqueBstr data = win::MakeBstr(L"to sign");
  const win::UniqueBstr certificate = win::MakeBstr(L"CERT");

  EXPECT_EQ(calls.QueryDeviceOpen(device_, &value), S_FALSE);
  EXPECT_EQ(value, 87);
  EXPECT_EQ(calls.SetCertPassword(device_, password.Get()), S_FALSE);
  EXPECT_EQ(calls.SetCertPassword(device_, nullptr), S_FALSE);
  value = 0;
  EXPECT_EQ(calls.OpenDeviceEx(device_, &value), S_FALSE);
  EXPECT_EQ(value, 87);
  EXPECT_EQ(calls.ReadErrorText(device_, text.Receive()), S_FALSE);
  EXPECT_EQ(win::BstrText(text), L"fake output");
  EXPECT_EQ(calls.LoadCertificate(device_, 2, 0), S_FALSE);
  fake_.text = L"\u6a21\u62df,\"quoted\"";
  EXPECT_EQ(calls.ReadOutput(device_, text.Receive()), S_FALSE);
  EXPECT_EQ(win::BstrText(text), fake_.text);
  EXPECT_EQ(calls.ReadCertField(device_, certificate.Get(), 71), S_FALSE);
  fake_.hr = E_FAIL;
  EXPECT_EQ(calls.CreateHello(device_, 0), E_FAIL);
  EXPECT_EQ(calls.CreateAuth(device_, data.Get()), E_FAIL);
  EXPECT_EQ(calls.CloseDevice(device_), E_FAIL);
  ReleaseDevice();

  // The fake's text, a comma and escaped quotes in it.
  const std::string readOutput =
      "{\"call\":7,\"instance\":1,\"slot\":489,\"method\":\"ReadOutput\",\"args\":[],\"hr\":"
      "\"0x00000001\",\"out\":\"\xE6\xA8\xA1\xE6\x8B\x9F,\\\"quoted\\\"\"}";
  EXPECT_EQ(fake_.received, (std::vector<std::wstring>{
                                L"QueryDeviceOpen", L"SetCertPassword \"123456\"",
                                L"SetCertPassword null", L"OpenDeviceEx", L"ReadErrorText",
                                L"LoadCertificate 2 0", L"ReadOutput", L"ReadCertField \"CERT\" 71",
                                L"CreateHello 0", L"CreateAuth \"to sign\"", L"CloseDevice"}));
  EXPECT_EQ(
      Lines(),
      (std::vector<std::string>{
          R"({"event":"create","instance":1,"hr":"0x00000000"})",
          R"({"call":1,"instance":1,"slot":500,"method":"QueryDeviceOpen","args":[],"hr":"0x00000001","out":87})",
          R"({"call":2,"instance":1,"slot":497,"method":"SetCertPassword","args":[{"password":"given"}],"hr":"0x00000001","out":null})",
          R"({"call":3,"instance":1,"slot":497,"method":"SetCertPassword","args":[null],"hr":"0x00000001","out":null})",
          R"({"call":4,"instance":1,"slot":493,"method":"OpenDeviceEx","args":[],"hr":"0x00000001","out":87})",
          R"({"call":5,"instance":1,"slot":495,"method":"ReadErrorText","args":[],"hr":"0x00000001","out":"fake output"})",
          R"({"call":6,"instance":1,"slot":508,"method":"LoadCertificate","args":[2,0],"hr":"0x00000001","out":null})",
          readOutput,
          R"({"call":8,"instance":1,"slot":539,"method":"ReadCertField","args":["CERT",71],"hr":"0x00000001","out":null})",
          R"({"call":9,"instance":1,"slot":521,"method":"CreateHello","args":[0],"hr":"0x80004005","out":null})",
          R"({"call":10,"instance":1,"slot":523,"method":"CreateAuth","args":["to sign"],"hr":"0x80004005","out":null})",
          R"({"call":11,"instance":1,"slot":499,"method":"CloseDevice","args":[],"hr":"0x80004005","out":null})",
          R"({"event":"release","instance":1,"count":0})",
      }));
}

// The header: for Sorvi.exe the password's value masked, its kind kept, the
// command as Sorvi's table reads it; for any other program its name alone,
// since its arguments may hold a secret in any form. The file reads back as
// it was written.
TEST_F(Wrapped, HeaderNamesTheProcessAndTheFileReadsBack) {
  const std::string start =
      "{\"format\":\"sorvi-capture\",\"version\":2,\"bits\":" + std::to_string(sizeof(void*) * 8) +
      ",\"pid\":4321,\"time\":\"2026-12-20T18:40:00.123Z\",\"redacted\":false,";
  const std::string component = ",\"component\":\"C:\\\\Key\\\\keycom.dll\"}\n";
  const std::pair<std::vector<std::wstring>, std::string> cases[] = {
      {{L"C:\\App\\Sorvi.exe", L"valid", L"pwd=first", L"memory=m", L"pwd=123456"},
       "\"program\":\"Sorvi.exe\",\"command\":\"valid\",\"arguments\":[\"valid\",\"pwd=***\","
       "\"memory=m\",\"pwd=***\"],\"password\":\"given\""},
      {{L"C:\\App\\SORVI.EXE", L"check"},
       "\"program\":\"SORVI.EXE\",\"command\":\"check\",\"arguments\":[\"check\"],"
       "\"password\":\"absent\""},
      {{L"C:\\Vendor\\KeyTool.exe", L"--pin=S3cret!pw", L"valid", L"pwd=123456"},
       "\"program\":\"KeyTool.exe\",\"command\":\"\",\"arguments\":[],\"password\":\"absent\""},
  };
  for (const auto& [arguments, members] : cases) {
    SCOPED_TRACE(win::ToUtf8(arguments[0]));
    const logtest::TempDir folder;
    Start(false, arguments, folder.Path());
    ReleaseDevice();
    const std::string text = FileText();
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), start + members + component);
    EXPECT_EQ(
        fs::path(session_->path).filename().wstring(),
        L"capture-20261220T184000.123Z-4321-" + std::to_wstring(sizeof(void*) * 8) + L".jsonl");
    const capture::CaptureRead read = capture::ParseCapture(text);
    ASSERT_TRUE(read.capture) << read.error;
    EXPECT_EQ(read.capture->header,
              capture::MakeHeader(Facts(arguments), false, L"C:\\Key\\keycom.dll"));
    EXPECT_EQ(read.capture->events.size(), 2u);
    session_.reset();
    fake_ = Fake{};
  }
}

TEST_F(Wrapped, UnnamedSlotsReachTheRealSlotWithEveryArgumentAndAnswer) {
  Start();
  using FiveIntegers = HRESULT(STDMETHODCALLTYPE*)(device::ICertDevice*, int, int, int, int, int);
  // Many times over: a forwarder that left the stack off by a word would
  // not survive it.
  for (int round = 0; round < 1000; ++round) {
    const HRESULT hr = SlotAt<FiveIntegers>(device_, kFiveIntegersSlot)(
        device_, round, -2, 0x7FFFFFFF, -0x7FFFFFFF - 1, 5);
    ASSERT_EQ(hr, static_cast<HRESULT>(0x12340000L + round + 5));
    ASSERT_EQ(fake_.self, &fake_);
    ASSERT_EQ(fake_.integers,
              (std::array<long long, 5>{round, -2, 0x7FFFFFFF, -0x7FFFFFFFLL - 1, 5}));
  }
  using WithDouble = HRESULT(STDMETHODCALLTYPE*)(device::ICertDevice*, int, int, double, int, int);
  EXPECT_EQ(SlotAt<WithDouble>(device_, kWithDoubleSlot)(device_, 7, 8, -2.5e300, 9, 10),
            static_cast<HRESULT>(0x23450000L + 9));
  EXPECT_EQ(fake_.integers, (std::array<long long, 5>{7, 8, 0, 9, 10}));
  EXPECT_EQ(fake_.real, -2.5e300);
  EXPECT_TRUE(fake_.received.empty());
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1002u);
  EXPECT_EQ(lines[1], R"({"call":1,"instance":1,"slot":490,"forwarded":true})");
  EXPECT_EQ(lines[1001], R"({"call":1001,"instance":1,"slot":531,"forwarded":true})");
}

TEST_F(Wrapped, HoldsOneReferenceOnTheRealObjectAndReleasesItOnce) {
  Start();
  void* again = nullptr;
  EXPECT_EQ(Calls().QueryInterface(device_, IID_IUnknown, &again), S_OK);
  EXPECT_EQ(again, device_);
  EXPECT_EQ(Calls().QueryInterface(device_, device::kCertDeviceIid, &again), S_OK);
  EXPECT_EQ(Calls().AddRef(device_), 4u);
  for (ULONG left = 3; left > 0; --left) {
    EXPECT_EQ(Calls().Release(device_), left);
    EXPECT_EQ(fake_.releases, 0);
  }
  EXPECT_EQ(fake_.references, 1);
  EXPECT_EQ(capture::LiveWrappers(), 1);
  ReleaseDevice();
  EXPECT_EQ(fake_.releases, 1);
  EXPECT_EQ(fake_.references, 0);
  EXPECT_EQ(capture::LiveWrappers(), 0);
}

TEST_F(Wrapped, OtherInterfacesComeFromTheRealObjectUnwrapped) {
  Start();
  int dispatch = 0;
  fake_.other = &dispatch;
  void* object = nullptr;
  EXPECT_EQ(Calls().QueryInterface(device_, IID_IDispatch, &object), S_OK);
  EXPECT_EQ(object, &dispatch);
  EXPECT_EQ(Calls().QueryInterface(device_, IID_IPersist, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  ReleaseDevice();
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(
      lines[1],
      R"({"event":"query_interface","instance":1,"iid":"{00020400-0000-0000-C000-000000000046}","hr":"0x00000000"})");
  EXPECT_EQ(
      lines[2],
      R"({"event":"query_interface","instance":1,"iid":"{0000010C-0000-0000-C000-000000000046}","hr":"0x80004002"})");
}

// The key's texts come out redacted, the same text the same way each time.
TEST_F(Wrapped, RedactionKeepsLengthCommasZerosAndClasses) {
  Start(true);
  fake_.text = std::wstring(L"Tax Office 7,District\0\u533a,Z", 25);
  win::UniqueBstr text;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Calls().ReadOutput(device_, text.Receive()), S_OK);
  EXPECT_EQ(win::BstrText(text), fake_.text);  // Sorvi gets the real text
  const win::UniqueBstr certificate = win::MakeBstr(L"ab-CD");
  ASSERT_EQ(Calls().ReadCertField(device_, certificate.Get(), 27), S_OK);
  ReleaseDevice();
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 5u);
  const std::string redacted = R"("out":"Xxx*Xxxxxx*9,Xxxxxxxx\u0000*,X"})";
  EXPECT_TRUE(lines[1].ends_with(redacted)) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(redacted)) << lines[2];
  EXPECT_NE(lines[3].find(R"("args":["xx*XX",27])"), std::string::npos) << lines[3];
  EXPECT_NE(FileText().find("\"redacted\":true"), std::string::npos);
}

TEST(Redaction, Rule) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"", L""},
      {L"azAZ09", L"xxXX99"},
      {L",,", L",,"},
      {std::wstring(L"a\0b", 3), std::wstring(L"x\0x", 3)},
      {L"\u00e4\u4e2d \t-.\uff0c\uff11", L"********"},  // a fullwidth comma or digit is neither
      {L"\U0001F600", L"**"},                           // a surrogate pair: two units
  };
  for (const auto& [text, redacted] : cases) {
    EXPECT_EQ(capture::RedactText(text), redacted) << win::ToUtf8(text);
  }
}

// The bytes of a text's UTF-16 units, where a key may have packed ANSI
// bytes.
std::string UnitBytes(std::wstring_view text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// A text of narrow bytes packed two to a UTF-16 unit, as a key may hand one
// out.
std::wstring Packed(std::string_view bytes) {
  std::wstring text((bytes.size() + 1) / 2, L'\0');
  std::memcpy(text.data(), bytes.data(), bytes.size());
  return text;
}

// The file's bytes hold the password in none of its encodings, and none of
// its texts holds its ANSI bytes packed.
void ExpectNoPassword(const std::string& file, const std::wstring& password) {
  const std::string ansi = win::WideToNarrow(password, win::CodePage::SystemAnsi);
  for (const std::string& form : {win::ToUtf8(password), UnitBytes(password), ansi}) {
    EXPECT_EQ(file.find(form), std::string::npos) << file;
  }
  const capture::CaptureRead read = capture::ParseCapture(file);
  ASSERT_TRUE(read.capture) << read.error;
  std::vector<std::wstring> texts = read.capture->header.arguments;
  for (const capture::Event& event : read.capture->events) {
    const auto* call = std::get_if<capture::Call>(&event);
    if (call == nullptr) continue;
    for (const capture::Datum& datum : call->args) {
      if (const auto* text = std::get_if<std::wstring>(&datum)) texts.push_back(*text);
    }
    if (const auto* text = std::get_if<std::wstring>(&call->out)) texts.push_back(*text);
  }
  for (const std::wstring& text : texts) {
    EXPECT_EQ(UnitBytes(text).find(ansi), std::string::npos) << win::ToUtf8(text);
  }
}

// A password from the command line and one that only SetCertPassword took,
// also where the key's texts, the data to sign or other arguments hold them.
TEST_F(Wrapped, ThePasswordIsInNoFormInTheFile) {
  const std::wstring password = L"P\u00e4sswort9";
  const std::wstring later = L"Zweit\u00e9s7";
  for (const bool redact : {false, true}) {
    SCOPED_TRACE(redact ? "redacted" : "plain");
    const logtest::TempDir folder;
    Start(redact,
          {L"Sorvi.exe", L"auth", L"pwd=" + password, L"memory=m-" + password, L"x" + password},
          folder.Path());
    const win::UniqueBstr first = win::MakeBstr(password);
    const win::UniqueBstr second = win::MakeBstr(later);
    const win::UniqueBstr data = win::MakeBstr(L"sign " + password + L" and " + later);
    win::UniqueBstr text;
    ASSERT_EQ(Calls().SetCertPassword(device_, first.Get()), S_OK);
    ASSERT_EQ(Calls().SetCertPassword(device_, second.Get()), S_OK);
    ASSERT_EQ(Calls().CreateAuth(device_, data.Get()), S_OK);
    fake_.text = L"echo:" + later + password;
    ASSERT_EQ(Calls().ReadOutput(device_, text.Receive()), S_OK);
    ASSERT_EQ(Calls().ReadErrorText(device_, text.Receive()), S_OK);
    ReleaseDevice();
    const std::string file = FileText();
    ExpectNoPassword(file, password);
    ExpectNoPassword(file, later);
    EXPECT_NE(file.find("\"memory=m-***\",\"x***\""), std::string::npos) << file;
    EXPECT_EQ(fake_.received[2], L"CreateAuth \"sign " + password + L" and " + later + L"\"");
    session_.reset();
    fake_ = Fake{};
  }
}

// A caller of its own, not Sorvi, with a secret on its command line in a
// form nothing knows, and a password it passes as a plain wide string,
// which the key takes: the four bytes before it are no length. The key
// echoes it as UTF-16 and as ANSI bytes packed into its text.
TEST_F(Wrapped, NoSecretOfAnotherCallerInAnyForm) {
  const std::wstring password = L"S3cret!pw";
  Start(false, {L"C:\\Vendor\\KeyTool.exe", L"--pin=" + password, L"/user", L"admin"});
  struct PlainText {
    UINT before;  // where a BSTR's length would stand
    wchar_t text[16];
  };
  const PlainText plain{0, L"S3cret!pw"};
  const PlainText data{4, L"data to sign"};
  ASSERT_EQ(Calls().SetCertPassword(device_, const_cast<BSTR>(plain.text)), S_OK);
  ASSERT_EQ(Calls().CreateAuth(device_, const_cast<BSTR>(data.text)), S_OK);
  win::UniqueBstr text;
  fake_.text = L"wrong password [" + password + L"]";
  ASSERT_EQ(Calls().ReadErrorText(device_, text.Receive()), S_OK);
  fake_.text = Packed("wrong password [S3cret!pw]");
  ASSERT_EQ(Calls().ReadOutput(device_, text.Receive()), S_OK);
  fake_.text = Packed("xwrong password [S3cret!pw]");
  ASSERT_EQ(Calls().ReadOutput(device_, text.Receive()), S_OK);
  EXPECT_EQ(win::BstrText(text), fake_.text);  // the caller gets the key's text
  ReleaseDevice();
  EXPECT_EQ(fake_.received[0], L"SetCertPassword \"S3cret!pw\"");
  const std::string file = FileText();
  ExpectNoPassword(file, password);
  EXPECT_EQ(file.find("admin"), std::string::npos) << file;
  const auto out = [](const std::wstring& masked) {
    return capture::FormatEvent(capture::Call{0, 1, CertMethod::ReadOutput, {}, S_OK, masked})
        .substr(
            std::string_view(
                R"({"call":0,"instance":1,"slot":489,"method":"ReadOutput","args":[],"hr":"0x00000000",)")
                .size());
  };
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(
      lines[1],
      R"({"call":1,"instance":1,"slot":497,"method":"SetCertPassword","args":[{"password":"given"}],"hr":"0x00000000","out":null})");
  EXPECT_EQ(
      lines[2],
      R"({"call":2,"instance":1,"slot":523,"method":"CreateAuth","args":["data to sign"],"hr":"0x00000000","out":null})");
  EXPECT_EQ(
      lines[3],
      R"({"call":3,"instance":1,"slot":495,"method":"ReadErrorText","args":[],"hr":"0x00000000","out":"wrong password [***]"})");
  EXPECT_TRUE((lines[4] + "\n").ends_with(out(Packed("wrong password [***]")))) << lines[4];
  EXPECT_TRUE((lines[5] + "\n").ends_with(out(Packed("xwrong password [***]")))) << lines[5];
}

// A failed call may leave the caller's variable as it was, holding anything:
// it is never read, and the file records no output for the call.
TEST_F(Wrapped, AnOutputIsReadOnlyAfterASuccess) {
  Start();
  fake_.hr = E_FAIL;
  const device::ICertDeviceVtbl& calls = Calls();
  BSTR nothing = reinterpret_cast<BSTR>(0x10);
  EXPECT_EQ(calls.ReadOutput(device_, &nothing), E_FAIL);
  EXPECT_EQ(nothing, reinterpret_cast<BSTR>(0x10));
  const win::UniqueBstr stale = win::MakeBstr(L"an old text");
  BSTR old = stale.Get();
  EXPECT_EQ(calls.ReadErrorText(device_, &old), E_FAIL);
  EXPECT_EQ(old, stale.Get());
  LONG status = 5;
  EXPECT_EQ(calls.OpenDeviceEx(device_, &status), E_FAIL);
  EXPECT_EQ(calls.QueryDeviceOpen(device_, &status), E_FAIL);
  EXPECT_EQ(status, 5);
  ReleaseDevice();
  EXPECT_EQ(
      Lines(),
      (std::vector<std::string>{
          R"({"event":"create","instance":1,"hr":"0x00000000"})",
          R"({"call":1,"instance":1,"slot":489,"method":"ReadOutput","args":[],"hr":"0x80004005","out":null})",
          R"({"call":2,"instance":1,"slot":495,"method":"ReadErrorText","args":[],"hr":"0x80004005","out":null})",
          R"({"call":3,"instance":1,"slot":493,"method":"OpenDeviceEx","args":[],"hr":"0x80004005","out":null})",
          R"({"call":4,"instance":1,"slot":500,"method":"QueryDeviceOpen","args":[],"hr":"0x80004005","out":null})",
          R"({"event":"release","instance":1,"count":0})",
      }));
}

// An exception out of the real method reaches the caller as it was thrown;
// the call's line says what ended it, and the calls after it go on. (The
// system's exceptions, which end the process, are tried with the real DLL
// in a process of its own: capture_component_prefix_test.sh.)
TEST_F(Wrapped, ACallThatThrowsLeavesItsLineAndTheExceptionGoesOn) {
  Start();
  fake_.throws = true;
  win::UniqueBstr text;
  try {
    Calls().ReadOutput(device_, text.Receive());
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "the fake's own exception");
  }
  fake_.throws = false;
  EXPECT_EQ(Calls().ReadOutput(device_, text.Receive()), S_OK);
  EXPECT_EQ(win::BstrText(text), L"fake output");
  ReleaseDevice();
  EXPECT_EQ(
      Lines(),
      (std::vector<std::string>{
          R"({"event":"create","instance":1,"hr":"0x00000000"})",
          R"({"call":1,"instance":1,"slot":489,"method":"ReadOutput","args":[],"exception":"0x20474343"})",
          R"({"call":2,"instance":1,"slot":489,"method":"ReadOutput","args":[],"hr":"0x00000000","out":"fake output"})",
          R"({"event":"release","instance":1,"count":0})",
      }));
}

// 100 files at most, the oldest going first; other files stay.
TEST(CaptureFolder, KeepsItsBoundOfFiles) {
  const logtest::TempDir dir;
  for (std::size_t i = 0; i < capture::kMaxCaptureFiles; ++i) {
    wchar_t name[64];
    std::swprintf(name, 64, L"capture-20250101T0000%02zu.000Z-%zu-64.jsonl", i % 60, 1000 + i);
    logtest::WriteBytes(dir.Path() / name, "old\n");
  }
  logtest::WriteBytes(dir.Path() / "notes.txt", "kept\n");
  const std::vector<std::string> before = logtest::FileNames(dir.Path());
  const auto session =
      capture::OpenSession({dir.Path().wstring(), false}, Facts({L"Sorvi.exe", L"check"}), {});
  ASSERT_TRUE(session->file);
  const std::vector<std::string> after = logtest::FileNames(dir.Path());
  EXPECT_EQ(after.size(), before.size());
  // The two files of second 00 were the oldest; the first of them went.
  EXPECT_EQ(std::count(after.begin(), after.end(), before.front()), 0);
  EXPECT_EQ(std::count(after.begin(), after.end(), before[1]), 1);
  EXPECT_EQ(std::count(after.begin(), after.end(), "notes.txt"), 1);
  EXPECT_EQ(std::count(after.begin(), after.end(), fs::path(session->path).filename().string()), 1);
}

std::vector<std::string> CaptureFileNames(const fs::path& dir) {
  std::vector<std::string> names = logtest::FileNames(dir);
  std::erase_if(names, [](const std::string& name) { return !name.starts_with("capture-"); });
  return names;
}

// 99 files, and 60 processes that start at once (threads here: the folder
// is all they share): every new file stays, the oldest old ones go, 100 are
// left.
TEST(CaptureFolder, KeepsItsBoundHoweverManyStartAtOnce) {
  const logtest::TempDir dir;
  for (std::size_t i = 0; i + 1 < capture::kMaxCaptureFiles; ++i) {
    wchar_t name[64];
    std::swprintf(name, 64, L"capture-20250101T0000%02zu.000Z-%zu-64.jsonl", i % 60, 1000 + i);
    logtest::WriteBytes(dir.Path() / name, "old\n");
  }
  constexpr int kStarting = 60;
  std::vector<std::unique_ptr<capture::Session>> sessions(kStarting);
  std::atomic<int> waiting{kStarting};
  std::vector<std::thread> threads;
  for (int i = 0; i < kStarting; ++i) {
    threads.emplace_back([&, i] {
      capture::ProcessFacts facts = Facts({L"Sorvi.exe", L"check"});
      facts.pid = 5000 + static_cast<unsigned long>(i);
      --waiting;
      while (waiting > 0) std::this_thread::yield();
      sessions[static_cast<std::size_t>(i)] =
          capture::OpenSession({dir.Path().wstring(), false}, facts, {});
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> made;
  for (const auto& session : sessions) {
    ASSERT_TRUE(session && session->file);
    made.push_back(fs::path(session->path).filename().string());
  }
  sessions.clear();
  const std::vector<std::string> left = CaptureFileNames(dir.Path());
  EXPECT_EQ(left.size(), capture::kMaxCaptureFiles);
  for (const std::string& name : made) {
    EXPECT_EQ(std::count(left.begin(), left.end(), name), 1) << name;
  }
}

// The system takes nothing, or part of the line, as on a disk that is full.
BOOL WINAPI DiskFull(HANDLE, LPCVOID, DWORD, LPDWORD wrote, LPOVERLAPPED) {
  *wrote = 0;
  SetLastError(ERROR_DISK_FULL);
  return FALSE;
}
BOOL WINAPI TakesHalf(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD wrote, LPOVERLAPPED) {
  return WriteFile(file, bytes, size / 2, wrote, nullptr);
}
// The header and one line go in whole, then the disk is full.
int wholeWritesLeft = 0;
BOOL WINAPI FillsUp(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD wrote, LPOVERLAPPED) {
  if (wholeWritesLeft-- > 0) return WriteFile(file, bytes, size, wrote, nullptr);
  return TakesHalf(file, bytes, size, wrote, nullptr);
}

// A file without its header counts against the bound and is no capture: it
// is removed, and nothing is written. One that fills up later ends at its
// last whole line.
TEST(CaptureFolder, AFileThatCannotBeWrittenIsRemoved) {
  for (const capture::FileWriter writer : {&DiskFull, &TakesHalf}) {
    const logtest::TempDir dir;
    const auto session = capture::OpenSession({dir.Path().wstring(), false},
                                              Facts({L"Sorvi.exe", L"check"}), {}, writer);
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(session->file);
    EXPECT_TRUE(logtest::FileNames(dir.Path()).empty());
  }
  const logtest::TempDir dir;
  wholeWritesLeft = 2;
  const auto session = capture::OpenSession({dir.Path().wstring(), false},
                                            Facts({L"Sorvi.exe", L"check"}), {}, &FillsUp);
  ASSERT_TRUE(session->file);
  capture::RecordCreated(*session, S_OK, {});
  capture::RecordEvent(*session, capture::Released{1, 0});
  wholeWritesLeft = 1;  // the disk has room again, the file stays ended
  capture::RecordEvent(*session, capture::Ended{});
  const std::string file = logtest::ReadBytes(session->path);
  const capture::CaptureRead read = capture::ParseCapture(file.substr(0, file.rfind('\n') + 1));
  ASSERT_TRUE(read.capture) << read.error;
  EXPECT_EQ(read.capture->events, (std::vector<capture::Event>{capture::Created{1, S_OK, {}}}));
  EXPECT_EQ(file.find("end"), std::string::npos);
}

TEST_F(Wrapped, AFileStopsAtItsSizeBoundWithOneTruncatedLine) {
  Start();
  fake_.text.assign(std::size_t{64} * 1024, L'q');
  win::UniqueBstr text;
  const std::size_t calls = capture::kMaxCaptureFileBytes / fake_.text.size() + 5;
  for (std::size_t i = 0; i < calls; ++i) {
    ASSERT_EQ(Calls().ReadOutput(device_, text.Receive()), S_OK);
    ASSERT_EQ(win::BstrText(text), fake_.text);
  }
  ReleaseDevice();
  const std::string file = FileText();
  EXPECT_LE(file.size(), capture::kMaxCaptureFileBytes);
  EXPECT_GT(file.size(), capture::kMaxCaptureFileBytes - fake_.text.size() - 200);
  const std::string last = "{\"event\":\"truncated\",\"bytes\":4194304}\n";
  ASSERT_TRUE(file.ends_with(last));
  EXPECT_EQ(file.find("truncated"), file.size() - last.size() + 10);
  const capture::CaptureRead read = capture::ParseCapture(file);
  ASSERT_TRUE(read.capture) << read.error;
  EXPECT_TRUE(std::holds_alternative<capture::Truncated>(read.capture->events.back()));
}

// A folder that is a link, and a link to nothing at the file's own name: no
// file is made, and nothing where either leads. The links are made beside
// this test, the second at the name these facts give.
TEST(CaptureFolder, NoFileGoesWhereALinkLeads) {
  const wchar_t* const root = _wgetenv(L"SORVI_LINKS");
  ASSERT_NE(root, nullptr) << "SORVI_LINKS names the links made for this test";
  const fs::path links(root);
  const capture::ProcessFacts facts = Facts({L"Sorvi.exe", L"check"});
  ASSERT_EQ(capture::CaptureFileName(facts),
            L"capture-20261220T184000.123Z-4321-" + std::to_wstring(facts.bits) + L".jsonl");
  const auto throughLink =
      capture::OpenSession({(links / "folder-link").wstring(), false}, facts, {});
  ASSERT_NE(throughLink, nullptr);
  EXPECT_FALSE(throughLink->file);
  EXPECT_TRUE(logtest::FileNames(links / "real").empty());
  const auto overLink = capture::OpenSession({(links / "named").wstring(), false}, facts, {});
  ASSERT_NE(overLink, nullptr);
  EXPECT_FALSE(overLink->file);
  EXPECT_FALSE(fs::exists(links / "nowhere"));
}

// Nowhere to write: nothing is written, and the calls go on as before.
TEST_F(Wrapped, WithoutAFolderNothingIsWrittenAndNothingElseChanges) {
  Start(false, {L"Sorvi.exe", L"check"}, dir_.Path() / "missing");
  EXPECT_FALSE(session_->file);
  LONG status = 0;
  EXPECT_EQ(Calls().OpenDeviceEx(device_, &status), S_OK);
  EXPECT_EQ(status, 87);
  ReleaseDevice();
  EXPECT_EQ(fake_.releases, 1);
  EXPECT_TRUE(logtest::FileNames(dir_.Path()).empty());
}

}  // namespace
