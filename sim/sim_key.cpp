#include "sim/sim_key.h"

#include <oleauto.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "device/cert_contract.h"
#include "sim/journal.h"
#include "sim/scenario.h"
#include "sim/text.h"
#include "win/code_page.h"
#include "win/module_path.h"
#include "win/unique_resource.h"

namespace sim {

namespace {

// Storage type for the table's entries; each is cast back by its caller.
using AnyMethod = void (*)();

struct KeyState {
  Scenario scenario;
  std::array<int, device::kCertMethods.size()> calls{};
  KeyText password;  // the one last set; nullopt for a null BSTR
  KeyText output;    // what ReadOutput gives
  bool outputIsCertificate = false;
  std::vector<KeyText> certificatesHandedOut;  // through ReadOutput
};

// The COM object: the table pointer must come first. Its shell outlives the
// last Release, so a call or a Release after it is journalled instead of
// touching freed memory; the state goes with the last reference.
struct SimKey {
  const AnyMethod* table;
  std::atomic<LONG> references;
  int instance;
  std::unique_ptr<KeyState> state;
};

std::atomic<LONG> liveKeys{0};
std::atomic<int> lastInstance{0};

HRESULT TextOut(const KeyText& text, BSTR* target) {
  if (!text) {
    *target = nullptr;
    return S_OK;
  }
  *target = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
  return *target != nullptr ? S_OK : E_OUTOFMEMORY;
}

Json::Value JournalKeyText(const KeyText& text) {
  if (!text) return Json::Value();
  return win::ToUtf8(*text);
}

KeyText TextIn(BSTR text) {
  if (text == nullptr) return std::nullopt;
  return std::wstring(text, SysStringLen(text));
}

template <typename Item>
Item PerCall(const std::vector<Item>& items, int call) {
  const std::size_t index = static_cast<std::size_t>(call - 1);
  return items[index < items.size() ? index : items.size() - 1];
}

// Empty when `text` is a BSTR whose length prefix matches its text up to the
// first NUL; otherwise what is wrong with it. Sorvi never passes a text with
// a NUL inside, so such a text counts as a malformed BSTR too.
std::string BstrViolation(BSTR text, const char* what, bool nullAllowed) {
  if (text == nullptr) return nullAllowed ? "" : std::string(what) + " is a null BSTR";
  const std::size_t units = std::wcslen(text);
  const UINT bytes = SysStringByteLen(text);
  if (bytes == units * sizeof(wchar_t)) return {};
  return std::string(what) + " is no BSTR: its length prefix says " + std::to_string(bytes) +
         " bytes, its text has " + std::to_string(units) + " characters";
}

std::string NoViolation() { return {}; }

// Counts the call, refuses a call a real component would not take, applies
// a scripted failure, runs the body and journals. `args` builds the journal's
// argument list; `check` names a violation (empty: none); `body` fills `out`
// and returns the HRESULT. Nothing thrown crosses the interface.
template <typename Args, typename Check, typename Body>
HRESULT RunChecked(SimKey* key, device::CertMethod method, Args args, Check check, Body body) {
  JournalEntry entry;
  entry.slot = static_cast<int>(device::SlotOf(method));
  entry.method = device::NameOf(method);
  entry.instance = key->instance;
  try {
    entry.args = args();
    if (!key->state) {
      entry.violation = "called after its last Release";
      entry.hr = E_INVALIDARG;
      AppendJournal(entry);
      return entry.hr;
    }
    KeyState& state = *key->state;
    const int call = ++state.calls[static_cast<std::size_t>(method)];
    if (state.scenario.strict) entry.violation = check();
    if (!entry.violation.empty()) {
      entry.hr = E_INVALIDARG;
      AppendJournal(entry);
      return entry.hr;
    }
    bool scripted = false;
    for (const FailRule& rule : state.scenario.fail) {
      if (rule.method == method && rule.call == call) {
        entry.hr = rule.hr;
        scripted = true;
        break;
      }
    }
    if (!scripted) entry.hr = body(call, entry.out);
  } catch (const std::bad_alloc&) {
    entry.hr = E_OUTOFMEMORY;
  } catch (...) {
    entry.hr = E_UNEXPECTED;
  }
  AppendJournal(entry);
  return entry.hr;
}

template <typename Args, typename Body>
HRESULT RunMethod(SimKey* key, device::CertMethod method, Args args, Body body) {
  return RunChecked(key, method, args, NoViolation, body);
}

Json::Value NoArgs() { return Json::Value(Json::arrayValue); }

std::wstring Signature(const std::wstring& prefix, const KeyText& data) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  if (data) {
    for (wchar_t unit : *data) {
      const auto value = static_cast<std::uint16_t>(unit);
      for (std::uint8_t byte :
           {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8)}) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
      }
    }
  }
  wchar_t digits[17];
  std::swprintf(digits, 17, L"%016llX", static_cast<unsigned long long>(hash));
  return prefix + digits;
}

// ---- IUnknown: slots 0 to 2 ----

void JournalCount(const char* event, const SimKey* key, LONG count, const char* violation) {
  EventMembers members{{"instance", key->instance}, {"count", static_cast<Json::Int>(count)}};
  if (violation != nullptr) members.emplace_back("violation", violation);
  AppendEvent(event, members);
}

HRESULT Query(SimKey* key, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == device::kCertDeviceIid) {
    ++key->references;
    *object = key;
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE QueryInterface(SimKey* key, REFIID iid, void** object) {
  const HRESULT hr = Query(key, iid, object);
  if (hr == S_OK)
    JournalCount(device::NameOf(device::CertMethod::QueryInterface), key, key->references, nullptr);
  return hr;
}

ULONG STDMETHODCALLTYPE AddRef(SimKey* key) {
  const LONG count = ++key->references;
  JournalCount(device::NameOf(device::CertMethod::AddRef), key, count, nullptr);
  return static_cast<ULONG>(count);
}

// Drops one reference; the last one frees the state.
LONG Drop(SimKey* key) {
  const LONG left = --key->references;
  if (left == 0) {
    key->state.reset();
    --liveKeys;
  }
  return left;
}

ULONG STDMETHODCALLTYPE Release(SimKey* key) {
  const LONG left = Drop(key);
  JournalCount(device::NameOf(device::CertMethod::Release), key, left,
               left < 0 ? "released more often than referenced" : nullptr);
  return static_cast<ULONG>(left);
}

// ---- the named methods ----

HRESULT STDMETHODCALLTYPE ReadOutput(SimKey* key, BSTR* text) {
  return RunMethod(key, device::CertMethod::ReadOutput, NoArgs, [&](int, Json::Value& out) {
    if (text == nullptr) return E_POINTER;
    KeyState& state = *key->state;
    out = JournalKeyText(state.output);
    const HRESULT hr = TextOut(state.output, text);
    if (hr == S_OK && state.outputIsCertificate)
      state.certificatesHandedOut.push_back(state.output);
    return hr;
  });
}

HRESULT STDMETHODCALLTYPE OpenDeviceEx(SimKey* key, LONG* status) {
  return RunMethod(key, device::CertMethod::OpenDeviceEx, NoArgs, [&](int call, Json::Value& out) {
    if (status == nullptr) return E_POINTER;
    const KeyState& state = *key->state;
    const Scenario& s = state.scenario;
    LONG value = s.refusedStatus;
    if (!s.openStatus.empty()) {
      value = PerCall(s.openStatus, call);
    } else if (!state.password || state.password->empty()) {
      if (s.openWithoutPassword) value = device::kKeyOpened;
    } else if (*state.password == s.password) {
      value = device::kKeyOpened;
    }
    // The status is given even with a failing HRESULT, so a caller that
    // trusts the status over the HRESULT shows.
    *status = value;
    out = static_cast<Json::Int>(value);
    return PerCall(s.openHr, call);
  });
}

HRESULT STDMETHODCALLTYPE ReadErrorText(SimKey* key, BSTR* text) {
  return RunMethod(key, device::CertMethod::ReadErrorText, NoArgs, [&](int, Json::Value& out) {
    if (text == nullptr) return E_POINTER;
    out = JournalKeyText(key->state->scenario.errorText);
    return TextOut(key->state->scenario.errorText, text);
  });
}

HRESULT STDMETHODCALLTYPE SetCertPassword(SimKey* key, BSTR password) {
  return RunChecked(
      key, device::CertMethod::SetCertPassword,
      [&] {
        Json::Value args(Json::arrayValue);
        args.append(JournalText(password));
        return args;
      },
      [&] { return BstrViolation(password, "the password", true); },
      [&](int, Json::Value&) {
        key->state->password = TextIn(password);
        return S_OK;
      });
}

HRESULT STDMETHODCALLTYPE CloseDevice(SimKey* key) {
  return RunMethod(key, device::CertMethod::CloseDevice, NoArgs,
                   [](int, Json::Value&) { return S_OK; });
}

HRESULT STDMETHODCALLTYPE QueryDeviceOpen(SimKey* key, LONG* value) {
  return RunMethod(key, device::CertMethod::QueryDeviceOpen, NoArgs, [&](int, Json::Value& out) {
    if (value == nullptr) return E_POINTER;
    *value = key->state->scenario.queryOpen;
    out = static_cast<Json::Int>(*value);
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE LoadCertificate(SimKey* key, LONG kind, LONG flags) {
  return RunChecked(
      key, device::CertMethod::LoadCertificate,
      [&] {
        Json::Value args(Json::arrayValue);
        args.append(static_cast<Json::Int>(kind));
        args.append(static_cast<Json::Int>(flags));
        return args;
      },
      [&]() -> std::string {
        if (kind == device::kCertificateKind && flags == device::kCertificateFlags) return {};
        return "LoadCertificate takes (" + std::to_string(device::kCertificateKind) + ", " +
               std::to_string(device::kCertificateFlags) + "), not (" + std::to_string(kind) +
               ", " + std::to_string(flags) + ")";
      },
      [&](int, Json::Value&) {
        key->state->output = key->state->scenario.certificate;
        key->state->outputIsCertificate = true;
        return S_OK;
      });
}

HRESULT STDMETHODCALLTYPE CreateHello(SimKey* key, LONG flags) {
  return RunChecked(
      key, device::CertMethod::CreateHello,
      [&] {
        Json::Value args(Json::arrayValue);
        args.append(static_cast<Json::Int>(flags));
        return args;
      },
      [&]() -> std::string {
        if (flags == device::kHelloFlags) return {};
        return "CreateHello takes " + std::to_string(device::kHelloFlags) + ", not " +
               std::to_string(flags);
      },
      [&](int, Json::Value&) {
        key->state->output = key->state->scenario.hello;
        key->state->outputIsCertificate = false;
        return S_OK;
      });
}

HRESULT STDMETHODCALLTYPE CreateAuth(SimKey* key, BSTR data) {
  return RunChecked(
      key, device::CertMethod::CreateAuth,
      [&] {
        Json::Value args(Json::arrayValue);
        args.append(JournalText(data));
        return args;
      },
      [&] { return BstrViolation(data, "the data", false); },
      [&](int, Json::Value&) {
        key->state->output = Signature(key->state->scenario.signaturePrefix, TextIn(data));
        key->state->outputIsCertificate = false;
        return S_OK;
      });
}

HRESULT STDMETHODCALLTYPE ReadCertField(SimKey* key, BSTR certificate, LONG field) {
  return RunChecked(
      key, device::CertMethod::ReadCertField,
      [&] {
        Json::Value args(Json::arrayValue);
        args.append(JournalText(certificate));
        args.append(static_cast<Json::Int>(field));
        return args;
      },
      [&]() -> std::string {
        const auto& known = device::kCertFields;
        if (std::find(known.begin(), known.end(), field) == known.end()) {
          return "field " + std::to_string(field) + " is none of " + std::to_string(known[0]) +
                 ", " + std::to_string(known[1]) + ", " + std::to_string(known[2]);
        }
        std::string bad = BstrViolation(certificate, "the certificate text", true);
        if (!bad.empty()) return bad;
        const auto& handed = key->state->certificatesHandedOut;
        if (std::find(handed.begin(), handed.end(), TextIn(certificate)) == handed.end()) {
          return "the certificate text is none the key handed out through ReadOutput";
        }
        return {};
      },
      [&](int, Json::Value&) {
        const auto& fields = key->state->scenario.fields;
        const auto found = fields.find(field);
        key->state->output = found != fields.end() ? found->second : std::nullopt;
        key->state->outputIsCertificate = false;
        return S_OK;
      });
}

// ---- every other slot ----

// The real signatures of these slots are unknown; taking only the object
// keeps the common no-argument shape. The journal line shows a wrong slot.
template <int Slot>
HRESULT STDMETHODCALLTYPE Unused(SimKey* key) {
  JournalEntry entry;
  entry.slot = Slot;
  entry.instance = key->instance;
  entry.method = "Unused";
  entry.hr = E_NOTIMPL;
  AppendJournal(entry);
  return E_NOTIMPL;
}

template <typename Function>
AnyMethod Entry(Function* function) {
  return reinterpret_cast<AnyMethod>(function);
}

template <std::size_t... Slots>
std::array<AnyMethod, device::kCertSlotCount> UnusedTable(std::index_sequence<Slots...>) {
  return {Entry(&Unused<static_cast<int>(Slots)>)...};
}

// Placed by the contract's slots, not by any caller's declaration of the
// interface.
std::array<AnyMethod, device::kCertSlotCount> BuildTable() {
  std::array<AnyMethod, device::kCertSlotCount> table =
      UnusedTable(std::make_index_sequence<device::kCertSlotCount>{});
  const std::pair<device::CertMethod, AnyMethod> implemented[] = {
      {device::CertMethod::QueryInterface, Entry(&QueryInterface)},
      {device::CertMethod::AddRef, Entry(&AddRef)},
      {device::CertMethod::Release, Entry(&Release)},
      {device::CertMethod::ReadOutput, Entry(&ReadOutput)},
      {device::CertMethod::OpenDeviceEx, Entry(&OpenDeviceEx)},
      {device::CertMethod::ReadErrorText, Entry(&ReadErrorText)},
      {device::CertMethod::SetCertPassword, Entry(&SetCertPassword)},
      {device::CertMethod::CloseDevice, Entry(&CloseDevice)},
      {device::CertMethod::QueryDeviceOpen, Entry(&QueryDeviceOpen)},
      {device::CertMethod::LoadCertificate, Entry(&LoadCertificate)},
      {device::CertMethod::CreateHello, Entry(&CreateHello)},
      {device::CertMethod::CreateAuth, Entry(&CreateAuth)},
      {device::CertMethod::ReadCertField, Entry(&ReadCertField)},
  };
  static_assert(sizeof implemented / sizeof implemented[0] == device::kCertMethods.size(),
                "every method of the contract is implemented");
  for (const auto& [method, entry] : implemented) table[device::SlotOf(method)] = entry;
  return table;
}

const AnyMethod* Table() {
  static const std::array<AnyMethod, device::kCertSlotCount> table = BuildTable();
  return table.data();
}

// Whether a DLL named without a path is found by the process's search order.
void ProbeDllSearch(const std::wstring& name) {
  const win::UniqueModule module(LoadLibraryW(name.c_str()));
  const DWORD error = module ? 0 : GetLastError();
  Json::Value loaded;
  if (module) loaded = win::ToUtf8(win::ModulePath(module.Get()));
  AppendEvent(
      "Probe",
      {{"dll", win::ToUtf8(name)}, {"loaded", loaded}, {"error", static_cast<Json::UInt>(error)}});
}

}  // namespace

HRESULT CreateSimKey(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  try {
    ScenarioLoad load = LoadScenario();
    if (load.hr == S_OK && FAILED(load.scenario.createHr)) load.hr = load.scenario.createHr;
    if (FAILED(load.hr)) {
      JournalEntry entry;
      entry.slot = -1;
      entry.method = "Create";
      entry.hr = load.hr;
      entry.error = load.error;
      AppendJournal(entry);
      return load.hr;
    }
    if (!load.scenario.probeDll.empty()) ProbeDllSearch(load.scenario.probeDll);
    auto* key = new SimKey{
        Table(),
        {1},
        ++lastInstance,
        std::make_unique<KeyState>(KeyState{std::move(load.scenario), {}, {}, {}, false, {}})};
    ++liveKeys;
    const HRESULT hr = Query(key, iid, object);
    const LONG count = Drop(key);
    if (hr == S_OK) JournalCount("Create", key, count, nullptr);
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

LONG LiveSimKeys() { return liveKeys; }

}  // namespace sim
