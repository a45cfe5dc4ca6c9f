// The simulated key's behaviour, called in-process through CoCreateInstance
// as Sorvi calls it, with its journal read back line by line.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "device/cert_contract.h"
#include "device/cert_device.h"
#include "device/com_holders.h"
#include "tests/sim/sim_key_fixture.h"
#include "tests/support/harness.h"
#include "tests/support/table_case.h"
#include "win/code_page.h"
#include "win/module_path.h"
#include "win/unique_resource.h"

namespace {

using harness::PrintTo;
using simtest::SimKey;

const wchar_t* const kSimKeyDll = L"sorvi-simkey.dll";

// Every named method through Sorvi's declaration; the journal must show the
// literal slot numbers, so a misplaced member of that declaration shows here.
TEST_F(SimKey, JournalsEachNamedMethodAtItsLiteralSlot) {
  UseScenario(R"({"strict": false})");  // the field is read without a certificate
  CreateOrFail();
  const device::ICertDeviceVtbl& calls = Calls();
  LONG value = 0;
  win::UniqueBstr text;
  win::UniqueBstr password = win::MakeBstr(L"\u5bc6\u7801");
  EXPECT_EQ(calls.ReadOutput(Self(), text.Receive()), S_OK);
  EXPECT_EQ(calls.OpenDeviceEx(Self(), &value), S_OK);
  EXPECT_EQ(calls.ReadErrorText(Self(), text.Receive()), S_OK);
  EXPECT_EQ(calls.SetCertPassword(Self(), password.Get()), S_OK);
  EXPECT_EQ(calls.CloseDevice(Self()), S_OK);
  EXPECT_EQ(calls.QueryDeviceOpen(Self(), &value), S_OK);
  EXPECT_EQ(calls.LoadCertificate(Self(), 2, 0), S_OK);
  EXPECT_EQ(calls.CreateHello(Self(), 0), S_OK);
  EXPECT_EQ(calls.CreateAuth(Self(), password.Get()), S_OK);
  EXPECT_EQ(calls.ReadCertField(Self(), password.Get(), 71), S_OK);
  using Unused = HRESULT(STDMETHODCALLTYPE*)(device::ICertDevice*);
  const auto* slots = reinterpret_cast<void* const*>(device_.Get()->lpVtbl);
  EXPECT_EQ(reinterpret_cast<Unused>(slots[490])(Self()), E_NOTIMPL);

  const std::vector<std::pair<int, std::string>> expected{
      {489, "ReadOutput"},      {493, "OpenDeviceEx"}, {495, "ReadErrorText"},
      {497, "SetCertPassword"}, {499, "CloseDevice"},  {500, "QueryDeviceOpen"},
      {508, "LoadCertificate"}, {521, "CreateHello"},  {523, "CreateAuth"},
      {539, "ReadCertField"},   {490, "Unused"}};
  const std::vector<Json::Value> journal = Journal();
  ASSERT_EQ(journal.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(journal[i]["slot"].asInt(), expected[i].first) << i;
    EXPECT_EQ(journal[i]["method"].asString(), expected[i].second) << i;
    EXPECT_EQ(journal[i]["pid"].asUInt(), GetCurrentProcessId()) << i;
  }
  EXPECT_EQ(journal[3]["args"][0].asString(), "\xE5\xAF\x86\xE7\xA0\x81");
  Json::Value certificateArgs(Json::arrayValue);
  certificateArgs.append(2);
  certificateArgs.append(0);
  EXPECT_EQ(journal[6]["args"], certificateArgs);
  EXPECT_EQ(journal[9]["args"][1].asInt(), 71);
  EXPECT_EQ(journal[10]["hr"].asString(), "0x80004001");
}

TEST_F(SimKey, DefaultScenarioIsAWorkingKey) {
  CreateOrFail();
  EXPECT_EQ(ReadOutput(), std::nullopt);  // nothing made yet
  LONG open = -7;
  EXPECT_EQ(Calls().QueryDeviceOpen(Self(), &open), S_OK);
  EXPECT_EQ(open, 0);
  EXPECT_EQ(Open(nullptr), 0);
  EXPECT_EQ(Open(L"123456"), 0);

  EXPECT_EQ(Calls().LoadCertificate(Self(), 2, 0), S_OK);
  const std::optional<std::wstring> certificate = ReadOutput();
  EXPECT_EQ(certificate, L"SIMULATED-CERTIFICATE");
  win::UniqueBstr certificateText = win::MakeBstr(certificate.value_or(L""));
  const std::pair<LONG, std::wstring> fields[] = {
      {27, L"\u6a21\u62df\u7eb3\u7a0e\u4eba\u6709\u9650\u516c\u53f8"},
      {71, L"91110000SIM0000001"},
      {82, L"Simulated Tax Office,District 1,CN"}};
  for (const auto& [field, text] : fields) {
    SCOPED_TRACE(testing::Message() << "field " << field);
    EXPECT_EQ(Calls().ReadCertField(Self(), certificateText.Get(), field), S_OK);
    EXPECT_EQ(ReadOutput(), text);
    EXPECT_EQ(ReadOutput(), text) << "reading again gives the same";
  }
  EXPECT_EQ(Calls().CreateHello(Self(), 0), S_OK);
  EXPECT_EQ(ReadOutput(), L"SIM-HELLO-TOKEN");
  // FNV-1a-64 over the UTF-16LE bytes, worked out independently.
  const std::pair<const wchar_t*, const wchar_t*> signatures[] = {
      {L"abc", L"SIG-CEC64E155111225D"},
      {L"", L"SIG-CBF29CE484222325"},
      {L"\u6570\u636e", L"SIG-DFD2800DD71C9589"}};
  for (const auto& [data, signature] : signatures) {
    SCOPED_TRACE(win::ToUtf8(data));
    win::UniqueBstr input = win::MakeBstr(std::wstring_view(data));
    EXPECT_EQ(Calls().CreateAuth(Self(), input.Get()), S_OK);
    EXPECT_EQ(ReadOutput(), signature);
  }
  win::UniqueBstr error;
  EXPECT_EQ(Calls().ReadErrorText(Self(), error.Receive()), S_OK);
  ASSERT_NE(error.Get(), nullptr);
  EXPECT_EQ(win::BstrText(error), L"") << "no open has failed";
}

struct PasswordCase {
  const char* name;
  std::string scenario;
  const wchar_t* password;  // nullptr: a null BSTR
  LONG status;
};

const PasswordCase kPasswords[] = {
    {"null_opens_by_default", "{}", nullptr, 0},
    {"empty_opens_by_default", "{}", L"", 0},
    {"demo_password", "{}", L"123456", 0},
    {"wrong_password", "{}", L"654321", 1},
    {"null_refused", R"({"open_without_password": false})", nullptr, 1},
    {"empty_refused", R"({"open_without_password": false})", L"", 1},
    {"own_password", R"({"password": "abc"})", L"abc", 0},
    {"demo_password_replaced", R"({"password": "abc"})", L"123456", 1},
    {"own_refused_status", R"({"refused_status": -5})", L"x", -5},
    {"status_list_overrides_rule", R"({"open_status": [-1]})", L"654321", -1},
};

class PasswordRule : public SimKey, public testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordRule, GivesTheStatus) {
  UseScenario(GetParam().scenario);
  CreateOrFail();
  EXPECT_EQ(Open(GetParam().password), GetParam().status);
  // The rule applies to the password last set.
  if (GetParam().password == nullptr || GetParam().status != 0) return;
  EXPECT_EQ(Open(L"not it"), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, PasswordRule, testing::ValuesIn(kPasswords), harness::CaseName());

TEST_F(SimKey, OpenStatusAndHresultFollowTheirListsAndTheLastRepeats) {
  UseScenario(R"({"open_status": [87, 0, -1], "open_hr": ["0x80004005", 0]})");
  CreateOrFail();
  const std::pair<HRESULT, LONG> expected[] = {{E_FAIL, 87}, {S_OK, 0}, {S_OK, -1}, {S_OK, -1}};
  for (std::size_t call = 0; call < std::size(expected); ++call) {
    SCOPED_TRACE(testing::Message() << "call " << call + 1);
    const auto& [hr, status] = expected[call];
    LONG value = 12345;
    EXPECT_EQ(Calls().OpenDeviceEx(Self(), &value), hr);
    EXPECT_EQ(value, status);
  }
  const std::vector<Json::Value> journal = Journal();
  ASSERT_EQ(journal.size(), 4u);
  EXPECT_EQ(journal[0]["hr"].asString(), "0x80004005");
  EXPECT_EQ(journal[0]["out"].asInt(), 87);
  EXPECT_EQ(journal[3]["hr"].asString(), "0x00000000");
}

// ReadErrorText tells why the last failed open failed, as a real key does:
// a scripted status is a key that is not there (87 asks for the password
// again), a failing HRESULT an open that failed, the password rule's refusal
// a wrong password.
struct ErrorTextCase {
  const char* name;
  std::string scenario;
  std::vector<const wchar_t*> passwords;  // each set, then an open
  std::optional<std::wstring> text;       // nullopt: a null BSTR
};

const std::wstring kNoKey = L"\u672a\u627e\u5230USB\u8bc1\u4e66\u8bbe\u5907";
const std::wstring kOpenFailed = L"\u6253\u5f00\u8bbe\u5907\u5931\u8d25";
const std::wstring kWrongPassword = L"\u8bc1\u4e66\u5bc6\u7801\u9519\u8bef";

const ErrorTextCase kErrorTexts[] = {
    {"before_any_failed_open", "{}", {L"123456"}, L""},
    {"wrong_password", "{}", {L"654321"}, kWrongPassword},
    {"no_key", R"({"open_status": [1]})", {L"123456"}, kNoKey},
    {"no_key_whatever_the_status", R"({"open_status": [-5]})", {L"123456"}, kNoKey},
    {"retry_status_asks_for_the_password", R"({"open_status": [87]})", {L"123456"}, kWrongPassword},
    {"open_fails", R"({"open_hr": ["0x80004005"]})", {L"123456"}, kOpenFailed},
    {"open_fails_whatever_the_password",
     R"({"open_hr": ["0x80004005"]})",
     {L"654321"},
     kOpenFailed},
    {"an_open_keeps_the_last_failure",
     R"({"open_status": [1, 0]})",
     {L"123456", L"123456"},
     kNoKey},
    {"the_last_failure_tells",
     R"({"open_hr": ["0x80004005", 0]})",
     {L"123456", L"654321"},
     kWrongPassword},
    {"own_text_for_every_cause", R"({"open_status": [1], "error_text": "X"})", {L"123456"}, L"X"},
    {"own_text_before_any_failure", R"({"error_text": "X"})", {}, L"X"},
    {"own_null_text", R"({"error_text": null})", {L"654321"}, std::nullopt},
};

class ErrorText : public SimKey, public testing::WithParamInterface<ErrorTextCase> {};

TEST_P(ErrorText, TellsTheCauseOfTheLastFailedOpen) {
  UseScenario(GetParam().scenario);
  CreateOrFail();
  for (const wchar_t* password : GetParam().passwords) {
    win::UniqueBstr text = win::MakeBstr(password);
    EXPECT_EQ(Calls().SetCertPassword(Self(), text.Get()), S_OK);
    LONG status = 0;
    Calls().OpenDeviceEx(Self(), &status);
  }
  win::UniqueBstr error;
  EXPECT_EQ(Calls().ReadErrorText(Self(), error.Receive()), S_OK);
  if (!GetParam().text) {
    EXPECT_EQ(error.Get(), nullptr);
    return;
  }
  ASSERT_NE(error.Get(), nullptr);
  EXPECT_EQ(win::BstrText(error), *GetParam().text);
  EXPECT_EQ(Journal().back()["out"].asString(), win::ToUtf8(*GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Table, ErrorText, testing::ValuesIn(kErrorTexts), harness::CaseName());

TEST_F(SimKey, FailsTheNthCallOfAMethodOnly) {
  UseScenario(R"({"fail": [{"method": "ReadOutput", "call": 2, "hr": "0x80004005"},
                           {"method": "QueryDeviceOpen", "call": 1, "hr": 2147942405}]})");
  CreateOrFail();
  LONG open = 12345;
  EXPECT_EQ(Calls().QueryDeviceOpen(Self(), &open), static_cast<HRESULT>(0x80070005));
  EXPECT_EQ(open, 12345) << "a failed call hands nothing back";
  EXPECT_EQ(Calls().QueryDeviceOpen(Self(), &open), S_OK);
  EXPECT_EQ(Calls().CreateHello(Self(), 0), S_OK);
  EXPECT_EQ(ReadOutput(), L"SIM-HELLO-TOKEN");
  EXPECT_EQ(ReadOutput(E_FAIL), std::nullopt);
  EXPECT_EQ(ReadOutput(), L"SIM-HELLO-TOKEN");

  const std::vector<Json::Value> journal = Journal();
  ASSERT_EQ(journal.size(), 6u);
  EXPECT_EQ(journal[0]["hr"].asString(), "0x80070005");
  EXPECT_TRUE(journal[0]["out"].isNull());
  EXPECT_EQ(journal[4]["slot"].asInt(), 489);
  EXPECT_EQ(journal[4]["hr"].asString(), "0x80004005");
  EXPECT_EQ(journal[5]["hr"].asString(), "0x00000000");
}

TEST_F(SimKey, NullOrMissingTextsGiveNullBstrs) {
  UseScenario(R"({"fields": {"27": null, "71": "A,,B", "82": ""}, "error_text": null,
                  "certificate": "\u8bc1\u4e66", "strict": false})");
  CreateOrFail();
  EXPECT_EQ(Calls().LoadCertificate(Self(), 2, 0), S_OK);
  EXPECT_EQ(ReadOutput(), L"\u8bc1\u4e66");
  win::UniqueBstr certificate = win::MakeBstr(L"\u8bc1\u4e66");
  const std::pair<LONG, std::optional<std::wstring>> fields[] = {
      {27, std::nullopt}, {71, L"A,,B"}, {82, L""}, {99, std::nullopt}};
  for (const auto& [field, text] : fields) {
    SCOPED_TRACE(testing::Message() << "field " << field);
    EXPECT_EQ(Calls().ReadCertField(Self(), certificate.Get(), field), S_OK);
    EXPECT_EQ(ReadOutput(), text);
  }
  win::UniqueBstr error = win::MakeBstr(L"stale");
  EXPECT_EQ(Calls().ReadErrorText(Self(), error.Receive()), S_OK);
  EXPECT_EQ(error.Get(), nullptr);

  const std::vector<Json::Value> journal = Journal();
  ASSERT_EQ(journal.size(), 11u);
  EXPECT_EQ(journal[2]["args"][0].asString(), "\xE8\xAF\x81\xE4\xB9\xA6");
  EXPECT_TRUE(journal[4]["out"].isNull());      // field 27
  EXPECT_EQ(journal[8]["out"].asString(), "");  // field 82: empty, not null
  EXPECT_TRUE(journal[10]["out"].isNull());
}

TEST_F(SimKey, EachObjectCountsItsOwnCalls) {
  UseScenario(R"({"open_status": [87, 0]})");
  CreateOrFail();
  EXPECT_EQ(Open(nullptr), 87);
  device::CertDevicePtr second;
  ASSERT_EQ(CoCreateInstance(device::kCertDeviceClsid, nullptr, CLSCTX_ALL, device::kCertDeviceIid,
                             second.ReceiveAsVoid()),
            S_OK);
  LONG status = 12345;
  EXPECT_EQ(second.Get()->lpVtbl->OpenDeviceEx(second.Get(), &status), S_OK);
  EXPECT_EQ(status, 87);
  EXPECT_EQ(Open(nullptr), 0);
}

// A text with a length prefix that lies about it, laid out as a BSTR is.
struct FakeBstr {
  UINT prefix;
  wchar_t text[8];
  BSTR Get() { return text; }
};

// Each wrong call a real component would not take; `call` makes it after
// the certificate was loaded and handed out once.
struct ViolationCase {
  const char* name;
  int slot;
  HRESULT (*call)(const device::ICertDeviceVtbl&, device::ICertDevice*);
  const char* violation;
};

HRESULT FieldOf(const device::ICertDeviceVtbl& calls, device::ICertDevice* key, BSTR certificate,
                LONG field) {
  return calls.ReadCertField(key, certificate, field);
}

const ViolationCase kViolations[] = {
    {"certificate_kind", 508,
     [](const device::ICertDeviceVtbl& c, device::ICertDevice* k) {
       return c.LoadCertificate(k, 1, 0);
     },
     "LoadCertificate takes (2, 0), not (1, 0)"},
    {"certificate_flags", 508,
     [](const device::ICertDeviceVtbl& c, device::ICertDevice* k) {
       return c.LoadCertificate(k, 2, 1);
     },
     "LoadCertificate takes (2, 0), not (2, 1)"},
    {"hello_flags", 521,
     [](const device::ICertDeviceVtbl& c, device::ICertDevice* k) { return c.CreateHello(k, 1); },
     "CreateHello takes 0, not 1"},
    {"unknown_field", 539,
     [](const device::ICertDeviceVtbl& c, device::ICertDevice* k) {
       win::UniqueBstr certificate = win::MakeBstr(L"SIMULATED-CERTIFICATE");
       return FieldOf(c, k, certificate.Get(), 28);
     },
     "field 28 is none of 27, 71, 82"},
    {"certificate_not_handed_out", 539,
     [](const device::ICertDeviceVtbl& c, device::ICertDevice* k) {
       win::UniqueBstr other = win::MakeBstr(L"SIMULATED-CERTIFICATF");
       return FieldOf(c, k, other.Get(), 27);
     },
     "the certificate text is none the key handed out through ReadOutput"},
    {"certificate_null", 539,
     [](const device::ICertDeviceVtbl& c, device::ICertDevice* k) {
       return FieldOf(c, k, nullptr, 71);
     },
     "the certificate text is none the key handed out through ReadOutput"},
    {"certificate_no_bstr", 539,
     [](const device::ICertDeviceVtbl& c, device::ICertDevice* k) {
       // The right text, but its prefix counts a character less.
       static wchar_t text[32] = L"SIMULATED-CERTIFICATE";
       win::UniqueBstr certificate = win::MakeBstr(text);
       reinterpret_cast<UINT*>(certificate.Get())[-1] -= 2;
       const HRESULT hr = FieldOf(c, k, certificate.Get(), 82);
       reinterpret_cast<UINT*>(certificate.Get())[-1] += 2;
       return hr;
     },
     "the certificate text is no BSTR: its length prefix says 40 bytes, its text has 21 "
     "characters"},
    {"password_no_bstr", 497,
     [](const device::ICertDeviceVtbl& c, device::ICertDevice* k) {
       FakeBstr password{2, L"abc"};
       return c.SetCertPassword(k, password.Get());
     },
     "the password is no BSTR: its length prefix says 2 bytes, its text has 3 characters"},
    {"password_with_nul", 497,
     [](const device::ICertDeviceVtbl& c, device::ICertDevice* k) {
       win::UniqueBstr password = win::MakeBstr(std::wstring_view(L"ab\0c", 4));
       return c.SetCertPassword(k, password.Get());
     },
     "the password is no BSTR: its length prefix says 8 bytes, its text has 2 characters"},
    {"data_no_bstr", 523,
     [](const device::ICertDeviceVtbl& c, device::ICertDevice* k) {
       FakeBstr data{4, L"data"};
       return c.CreateAuth(k, data.Get());
     },
     "the data is no BSTR: its length prefix says 4 bytes, its text has 4 characters"},
    {"data_null", 523,
     [](const device::ICertDeviceVtbl& c, device::ICertDevice* k) {
       return c.CreateAuth(k, nullptr);
     },
     "the data is a null BSTR"},
};

class Violation : public SimKey, public testing::WithParamInterface<ViolationCase> {
 protected:
  // Loads the certificate, hands it out, then makes the case's call.
  HRESULT Provoke() {
    EXPECT_EQ(Calls().LoadCertificate(Self(), 2, 0), S_OK);
    EXPECT_EQ(ReadOutput(), L"SIMULATED-CERTIFICATE");
    return GetParam().call(Calls(), Self());
  }
};

TEST_P(Violation, IsJournalledAndRefusedByDefault) {
  CreateOrFail();
  EXPECT_EQ(Provoke(), E_INVALIDARG);
  const std::vector<Json::Value> journal = Journal();
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[2]["slot"].asInt(), GetParam().slot);
  EXPECT_EQ(journal[2]["hr"].asString(), "0x80070057");
  EXPECT_EQ(journal[2]["violation"].asString(), GetParam().violation);
  EXPECT_FALSE(journal[1].isMember("violation"));
}

TEST_P(Violation, PassesWhenStrictnessIsOff) {
  UseScenario(R"({"strict": false})");
  CreateOrFail();
  EXPECT_EQ(Provoke(), S_OK);
  for (const Json::Value& line : Journal()) EXPECT_FALSE(line.isMember("violation")) << line;
}

INSTANTIATE_TEST_SUITE_P(Table, Violation, testing::ValuesIn(kViolations), harness::CaseName());

// What a sound caller does is never refused: a null password, an empty
// data text, the handed-out certificate and each known field.
TEST_F(SimKey, TakesEveryCallSorviMakes) {
  CreateOrFail();
  EXPECT_EQ(Open(nullptr), 0);
  EXPECT_EQ(Open(L""), 0);
  EXPECT_EQ(Calls().LoadCertificate(Self(), 2, 0), S_OK);
  const win::UniqueBstr certificate = win::MakeBstr(ReadOutput().value_or(L"?"));
  for (const LONG field : {27, 71, 82}) {
    EXPECT_EQ(Calls().ReadCertField(Self(), certificate.Get(), field), S_OK) << field;
  }
  EXPECT_EQ(Calls().CreateHello(Self(), 0), S_OK);
  EXPECT_EQ(Calls().CreateAuth(Self(), win::MakeBstr(std::wstring_view()).Get()), S_OK);
  for (const Json::Value& line : Journal()) EXPECT_FALSE(line.isMember("violation")) << line;
}

// A certificate the key handed out as null is passed back as null.
TEST_F(SimKey, NullCertificateHandedOutMayComeBack) {
  UseScenario(R"({"certificate": null})");
  CreateOrFail();
  EXPECT_EQ(Calls().LoadCertificate(Self(), 2, 0), S_OK);
  EXPECT_EQ(ReadOutput(), std::nullopt);
  EXPECT_EQ(Calls().ReadCertField(Self(), nullptr, 27), S_OK);
}

// Every count after the call, per instance; a Release below zero and a call
// after the last Release are journalled, never touching freed memory.
TEST_F(SimKey, JournalsEveryReferenceAndEachMisuse) {
  void* object = nullptr;
  ASSERT_EQ(CoCreateInstance(device::kCertDeviceClsid, nullptr, CLSCTX_ALL, device::kCertDeviceIid,
                             &object),
            S_OK);
  auto* key = static_cast<device::ICertDevice*>(object);
  const device::ICertDeviceVtbl& calls = *key->lpVtbl;
  void* again = nullptr;
  EXPECT_EQ(calls.QueryInterface(key, IID_IUnknown, &again), S_OK);
  EXPECT_EQ(calls.AddRef(key), 3u);
  EXPECT_EQ(calls.Release(key), 2u);
  EXPECT_EQ(calls.Release(key), 1u);
  EXPECT_EQ(calls.Release(key), 0u);
  EXPECT_EQ(calls.CreateHello(key, 0), E_INVALIDARG);
  EXPECT_EQ(calls.Release(key), static_cast<ULONG>(-1));

  const std::vector<std::pair<std::string, int>> expected{
      {"Create", 1},  {"QueryInterface", 2}, {"AddRef", 3},  {"Release", 2},
      {"Release", 1}, {"Release", 0},        {"Release", -1}};
  const std::vector<Json::Value> events = Journal(true);
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(events[i]["event"].asString(), expected[i].first) << i;
    EXPECT_EQ(events[i]["count"].asInt(), expected[i].second) << i;
    EXPECT_EQ(events[i]["instance"], events[0]["instance"]) << i;
  }
  EXPECT_EQ(events[6]["violation"].asString(), "released more often than referenced");
  const std::vector<Json::Value> journal = Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["violation"].asString(), "called after its last Release");
}

// DllCanUnloadNow, which COM asks as the process's COM use ends, names the
// keys still alive.
TEST_F(SimKey, UnloadQueryJournalsTheLiveKeys) {
  CreateOrFail();
  const HMODULE module = GetModuleHandleW(kSimKeyDll);
  ASSERT_NE(module, nullptr);
  using Entry = HRESULT(STDAPICALLTYPE*)();
  const auto canUnload = reinterpret_cast<Entry>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "DllCanUnloadNow")));
  ASSERT_NE(canUnload, nullptr);
  EXPECT_EQ(canUnload(), S_FALSE);
  device_.Reset();
  EXPECT_EQ(canUnload(), S_OK);
  std::vector<int> live;
  for (const Json::Value& event : Journal(true)) {
    if (event["event"] == "DllCanUnloadNow") live.push_back(event["live"].asInt());
  }
  EXPECT_EQ(live, (std::vector<int>{1, 0}));
}

std::wstring RegistryText(const std::wstring& key, const wchar_t* name) {
  wchar_t value[1024] = {};
  DWORD size = sizeof value;
  const LONG status =
      RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size);
  return status == ERROR_SUCCESS ? value : L"<missing>";
}

// Registration from this bitness names this very DLL, and creation through
// the registry then loads it.
TEST_F(SimKey, RegistersItselfForThisBitness) {
  const std::wstring dll = harness::BinDir() + kSimKeyDll;
  HMODULE module = LoadLibraryW(dll.c_str());
  ASSERT_NE(module, nullptr);
  using Entry = HRESULT(STDAPICALLTYPE*)();
  const auto reg = reinterpret_cast<Entry>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "DllRegisterServer")));
  ASSERT_NE(reg, nullptr);
  EXPECT_NE(GetProcAddress(module, "DllUnregisterServer"), nullptr);
  EXPECT_NE(GetProcAddress(module, "DllGetClassObject"), nullptr);
  EXPECT_NE(GetProcAddress(module, "DllCanUnloadNow"), nullptr);
  ASSERT_EQ(reg(), S_OK);

  const std::wstring loaded = win::ModulePath(module);
  const std::wstring key =
      L"CLSID\\" + std::wstring(device::kCertDeviceClsidText.data()) + L"\\InprocServer32";
  EXPECT_EQ(RegistryText(key, nullptr), loaded);
  EXPECT_EQ(RegistryText(key, L"ThreadingModel"), L"Apartment");

  CreateOrFail();
  HMODULE used = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(device_.Get()->lpVtbl->OpenDeviceEx), &used);
  EXPECT_EQ(used, module);
  device_.Reset();
  FreeLibrary(module);
}

// The key's guide names the component's class and interface for its
// readers: as the contract has them, so that a changed id shows here.
TEST(SimulatedKeyGuide, NamesTheContractsIds) {
  std::ifstream file(std::string(SORVI_SOURCE_DIR) + "/sim/README.md", std::ios::binary);
  ASSERT_TRUE(file);
  const std::string guide{std::istreambuf_iterator<char>(file), {}};
  for (const device::GuidText& id :
       {device::kCertDeviceClsidText, device::FormatGuid(device::kCertDeviceIid)}) {
    const std::string text = win::ToUtf8(id.data());
    EXPECT_NE(guide.find("`" + text + "`"), std::string::npos) << text;
  }
}

}  // namespace
