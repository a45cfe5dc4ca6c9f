#include "sim/sim_key.h"

#include <oleauto.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "capture/capture_facts.h"
#include "capture/capture_file.h"
#include "device/cert_contract.h"
#include "protocol/messages.h"
#include "sim/journal.h"
#include "sim/replay.h"
#include "sim/scenario.h"
#include "sim/simulated_key.h"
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
  std::vector<KeyText> certificatesHandedOut;   // through ReadOutput
  OpenFailure lastFailure = OpenFailure::None;  // what ReadErrorText tells
  bool replaying = false;                       // every call is answered from the capture file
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

// An argument or output as the journal and a replay see it.
using Datum = capture::Datum;
using Datums = std::vector<Datum>;

Datum TextDatum(BSTR text) {
  if (text == nullptr) return std::monostate{};
  return std::wstring(text, SysStringLen(text));
}
Datum NumberDatum(LONG value) { return static_cast<long long>(value); }

Json::Value JournalDatum(const Datum& datum) {
  if (const auto* text = std::get_if<std::wstring>(&datum)) return win::ToUtf8(*text);
  if (const auto* number = std::get_if<long long>(&datum)) {
    return static_cast<Json::Int64>(*number);
  }
  return Json::Value();
}

Json::Value JournalDatums(const Datums& data) {
  Json::Value list(Json::arrayValue);
  for (const Datum& datum : data) list.append(JournalDatum(datum));
  return list;
}

// What a replayed method hands back, written to its output.
HRESULT DeliverText(const Datum& out, BSTR* target) {
  if (target == nullptr) return S_OK;
  const auto* text = std::get_if<std::wstring>(&out);
  return TextOut(text ? KeyText(*text) : std::nullopt, target);
}
HRESULT DeliverNumber(const Datum& out, LONG* target) {
  const auto* number = std::get_if<long long>(&out);
  if (target != nullptr && number != nullptr) *target = static_cast<LONG>(*number);
  return S_OK;
}
HRESULT NoDelivery(const Datum&) { return S_OK; }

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

// A recorded C++ exception of the GNU runtime, thrown on to the caller.
struct RecordedCxxException : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// In a replay: the recorded answer when the call is the recorded one, else
// E_UNEXPECTED and the divergence. A failed call hands nothing back, as the
// recording's left the caller's variable alone. Returns the code of the
// exception that ended the recorded call, if one did.
std::optional<DWORD> Replayed(SimKey* key, std::size_t slot,
                              std::optional<device::CertMethod> method, Datums args,
                              const std::function<HRESULT(const Datum&)>& deliver,
                              JournalEntry& entry) {
  ReplayAnswer answer = ReplayCall(key->instance, slot, method, std::move(args));
  if (!answer.matched) {
    entry.divergence = std::move(answer.divergence);
    entry.hr = E_UNEXPECTED;
    return std::nullopt;
  }
  entry.hr = answer.hr;
  if (!method || answer.exception) return answer.exception;
  entry.out = JournalDatum(answer.out);
  if (FAILED(answer.hr)) return std::nullopt;
  const HRESULT delivered = deliver(answer.out);
  if (FAILED(delivered)) entry.hr = delivered;
  return std::nullopt;
}

// The exception that ended the recorded call goes on from here as it went
// on from the component: a system exception of its code, or a C++ one.
[[noreturn]] void EndAsRecorded(DWORD code) {
  if (code == capture::kGnuCxxExceptionCode) {
    throw RecordedCxxException("a C++ exception, as recorded");
  }
  RaiseException(code, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  throw RecordedCxxException("the recorded exception came back");
}

// Counts the call, refuses a call a real component would not take, applies
// a scripted failure, runs the body and journals. `args` builds the argument
// list; `check` names a violation (empty: none); `body` fills `out` and
// returns the HRESULT; `deliver` hands back a replayed output. Nothing
// thrown crosses the interface.
template <typename Args, typename Check, typename Body, typename Deliver>
HRESULT RunChecked(SimKey* key, device::CertMethod method, Args args, Check check, Body body,
                   Deliver deliver) {
  JournalEntry entry;
  entry.slot = static_cast<int>(device::SlotOf(method));
  entry.method = device::NameOf(method);
  entry.instance = key->instance;
  try {
    Datums data = args();
    entry.args = JournalDatums(data);
    if (!key->state) {
      entry.violation = "called after its last Release";
      entry.hr = E_INVALIDARG;
      AppendJournal(entry);
      return entry.hr;
    }
    KeyState& state = *key->state;
    if (state.replaying) {
      const std::optional<DWORD> ended =
          Replayed(key, device::SlotOf(method), method, std::move(data), deliver, entry);
      AppendJournal(entry);
      if (ended) EndAsRecorded(*ended);
      return entry.hr;
    }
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
  } catch (const RecordedCxxException&) {
    throw;
  } catch (const std::bad_alloc&) {
    entry.hr = E_OUTOFMEMORY;
  } catch (...) {
    entry.hr = E_UNEXPECTED;
  }
  AppendJournal(entry);
  return entry.hr;
}

template <typename Args, typename Body, typename Deliver>
HRESULT RunMethod(SimKey* key, device::CertMethod method, Args args, Body body, Deliver deliver) {
  return RunChecked(key, method, args, NoViolation, body, deliver);
}

template <typename Args, typename Check, typename Body>
HRESULT RunChecked(SimKey* key, device::CertMethod method, Args args, Check check, Body body) {
  return RunChecked(key, method, args, check, body, NoDelivery);
}

Datums NoArgs() { return {}; }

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
  return RunMethod(
      key, device::CertMethod::ReadOutput, NoArgs,
      [&](int, Json::Value& out) {
        if (text == nullptr) return E_POINTER;
        KeyState& state = *key->state;
        out = JournalKeyText(state.output);
        const HRESULT hr = TextOut(state.output, text);
        if (hr == S_OK && state.outputIsCertificate)
          state.certificatesHandedOut.push_back(state.output);
        return hr;
      },
      [&](const Datum& out) { return DeliverText(out, text); });
}

HRESULT STDMETHODCALLTYPE OpenDeviceEx(SimKey* key, LONG* status) {
  return RunMethod(
      key, device::CertMethod::OpenDeviceEx, NoArgs,
      [&](int call, Json::Value& out) {
        if (status == nullptr) return E_POINTER;
        KeyState& state = *key->state;
        const Scenario& s = state.scenario;
        LONG value = s.refusedStatus;
        OpenFailure refused = OpenFailure::WrongPassword;
        if (!s.openStatus.empty()) {
          value = PerCall(s.openStatus, call);
          // A scripted status stands for a key that is not there, but for
          // the one that asks for the password once more.
          if (value != device::kKeyRetry) refused = OpenFailure::NoKey;
        } else if (!state.password || state.password->empty()) {
          if (s.openWithoutPassword) value = device::kKeyOpened;
        } else if (*state.password == s.password) {
          value = device::kKeyOpened;
        }
        const HRESULT hr = PerCall(s.openHr, call);
        if (FAILED(hr)) {
          state.lastFailure = OpenFailure::OpenFailed;
        } else if (value != device::kKeyOpened && value != device::kKeyOpenedAlready) {
          state.lastFailure = refused;
        }
        // The status is given even with a failing HRESULT, so a caller that
        // trusts the status over the HRESULT shows.
        *status = value;
        out = static_cast<Json::Int>(value);
        return hr;
      },
      [&](const Datum& out) { return DeliverNumber(out, status); });
}

// The text of the last failed open's cause, unless the scenario names one.
KeyText ErrorText(const KeyState& state) {
  if (state.scenario.errorText) return *state.scenario.errorText;
  switch (state.lastFailure) {
    case OpenFailure::None: return std::wstring();
    case OpenFailure::NoKey: return std::wstring(protocol::kKeyNotFoundText);
    case OpenFailure::OpenFailed: return std::wstring(protocol::kKeyOpenFailedText);
    case OpenFailure::WrongPassword: return std::wstring(protocol::kKeyWrongPasswordText);
  }
  return std::wstring();
}

HRESULT STDMETHODCALLTYPE ReadErrorText(SimKey* key, BSTR* text) {
  return RunMethod(
      key, device::CertMethod::ReadErrorText, NoArgs,
      [&](int, Json::Value& out) {
        if (text == nullptr) return E_POINTER;
        const KeyText error = ErrorText(*key->state);
        out = JournalKeyText(error);
        return TextOut(error, text);
      },
      [&](const Datum& out) { return DeliverText(out, text); });
}

HRESULT STDMETHODCALLTYPE SetCertPassword(SimKey* key, BSTR password) {
  return RunChecked(
      key, device::CertMethod::SetCertPassword, [&] { return Datums{TextDatum(password)}; },
      [&] { return BstrViolation(password, "the password", true); },
      [&](int, Json::Value&) {
        key->state->password = TextIn(password);
        return S_OK;
      });
}

HRESULT STDMETHODCALLTYPE CloseDevice(SimKey* key) {
  return RunMethod(
      key, device::CertMethod::CloseDevice, NoArgs, [](int, Json::Value&) { return S_OK; },
      NoDelivery);
}

HRESULT STDMETHODCALLTYPE QueryDeviceOpen(SimKey* key, LONG* value) {
  return RunMethod(
      key, device::CertMethod::QueryDeviceOpen, NoArgs,
      [&](int, Json::Value& out) {
        if (value == nullptr) return E_POINTER;
        *value = key->state->scenario.queryOpen;
        out = static_cast<Json::Int>(*value);
        return S_OK;
      },
      [&](const Datum& out) { return DeliverNumber(out, value); });
}

HRESULT STDMETHODCALLTYPE LoadCertificate(SimKey* key, LONG kind, LONG flags) {
  return RunChecked(
      key, device::CertMethod::LoadCertificate,
      [&] {
        return Datums{NumberDatum(kind), NumberDatum(flags)};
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
      key, device::CertMethod::CreateHello, [&] { return Datums{NumberDatum(flags)}; },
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
      key, device::CertMethod::CreateAuth, [&] { return Datums{TextDatum(data)}; },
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
        return Datums{TextDatum(certificate), NumberDatum(field)};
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

// A call through a slot without a method: its own answer, or in a replay
// the check that the recording has the same forwarded call.
HRESULT UnnamedSlot(SimKey* key, std::size_t slot, const char* name, const Datums& args,
                    HRESULT own) {
  JournalEntry entry;
  entry.slot = static_cast<int>(slot);
  entry.instance = key->instance;
  entry.method = name;
  entry.hr = own;
  try {
    entry.args = JournalDatums(args);
    if (key->state && key->state->replaying) {
      Replayed(key, slot, std::nullopt, {}, NoDelivery, entry);
      if (entry.divergence.isNull()) entry.hr = own;
    }
  } catch (...) {
    entry.hr = E_UNEXPECTED;
  }
  AppendJournal(entry);
  return entry.hr;
}

// The real signatures of these slots are unknown; taking only the object
// keeps the common no-argument shape. The journal line shows a wrong slot.
template <int Slot>
HRESULT STDMETHODCALLTYPE Unused(SimKey* key) {
  return UnnamedSlot(key, Slot, "Unused", {}, E_NOTIMPL);
}

// Five integers, so that a forwarder's register and stack arguments show;
// as __stdcall on x86 it pops all five.
HRESULT STDMETHODCALLTYPE ForwardProbe(SimKey* key, LONG a, LONG b, LONG c, LONG d, LONG e) {
  return UnnamedSlot(
      key, kProbeSlot, "ForwardProbe",
      {NumberDatum(a), NumberDatum(b), NumberDatum(c), NumberDatum(d), NumberDatum(e)}, S_OK);
}

template <typename Function>
AnyMethod Entry(Function* function) {
  return reinterpret_cast<AnyMethod>(function);
}

template <std::size_t... Slots>
std::array<AnyMethod, device::kCertSlotCount> UnusedTable(std::index_sequence<Slots...>) {
  return {Entry(&Unused<static_cast<int>(Slots)>)...};
}

constexpr bool ProbeSlotIsFree() {
  for (const device::CertMethodSlot& method : device::kCertMethods) {
    if (method.slot == kProbeSlot) return false;
  }
  return kProbeSlot < device::kCertSlotCount;
}
static_assert(ProbeSlotIsFree(), "the probe slot is none of the contract's methods");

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
  table[kProbeSlot] = Entry(&ForwardProbe);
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
    // A replayed creation takes the recorded instance and HRESULT.
    ReplayCreation replayed;
    const bool replaying = load.hr == S_OK && !load.scenario.replay.empty();
    if (replaying) {
      replayed = ReplayCreate(load.scenario.replay);
      load.hr = replayed.hr;
      load.error = replayed.error;
    }
    if (FAILED(load.hr)) {
      JournalEntry entry;
      entry.slot = -1;
      entry.method = "Create";
      entry.hr = load.hr;
      entry.error = load.error;
      entry.divergence = replayed.divergence;
      AppendJournal(entry);
      return load.hr;
    }
    if (!load.scenario.probeDll.empty()) ProbeDllSearch(load.scenario.probeDll);
    auto* key = new SimKey{
        Table(),
        {1},
        replaying ? replayed.instance : ++lastInstance,
        std::make_unique<KeyState>(KeyState{
            std::move(load.scenario), {}, {}, {}, false, {}, OpenFailure::None, replaying})};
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
