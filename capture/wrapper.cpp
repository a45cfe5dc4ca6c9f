#include "capture/wrapper.h"

#include <oleauto.h>

#include <array>
#include <atomic>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "device/cert_contract.h"
#include "win/code_page.h"

namespace capture {
namespace {

// Storage type for the tables' entries; each is cast back by its caller.
using AnyMethod = void (*)();

// The real object as the wrapper sees it: its table of methods first.
struct RealObject {
  const AnyMethod* table;
};

// The table pointer must come first: this is the object Sorvi calls.
struct Wrapper {
  const AnyMethod* table;
  std::atomic<ULONG> references;
  RealObject* real;
  int instance;
  Session* session;
};

std::atomic<LONG> liveWrappers{0};

using CountMethod = ULONG(STDMETHODCALLTYPE*)(RealObject*);
using QueryMethod = HRESULT(STDMETHODCALLTYPE*)(RealObject*, REFIID, void**);
using NoArgsMethod = HRESULT(STDMETHODCALLTYPE*)(RealObject*);
using TextOutMethod = HRESULT(STDMETHODCALLTYPE*)(RealObject*, BSTR*);
using LongOutMethod = HRESULT(STDMETHODCALLTYPE*)(RealObject*, LONG*);
using TextInMethod = HRESULT(STDMETHODCALLTYPE*)(RealObject*, BSTR);
using LongInMethod = HRESULT(STDMETHODCALLTYPE*)(RealObject*, LONG);
using TwoLongsMethod = HRESULT(STDMETHODCALLTYPE*)(RealObject*, LONG, LONG);
using TextAndLongMethod = HRESULT(STDMETHODCALLTYPE*)(RealObject*, BSTR, LONG);

template <typename Method>
Method RealMethod(const RealObject* real, device::CertMethod method) {
  return reinterpret_cast<Method>(real->table[device::SlotOf(method)]);
}

// The arguments as the file keeps them, taken before the call passes them
// on; nullopt when even that failed (no memory), and the call goes
// unrecorded.
template <typename Make>
std::optional<std::vector<Datum>> Arguments(Make make) noexcept {
  try {
    return make();
  } catch (...) {
    return std::nullopt;
  }
}

std::vector<Datum> NoArguments() { return {}; }
Datum NoOutput() { return std::monostate{}; }

// After the real call: its HRESULT and output as they are, the caller's
// last error as the real object left it.
template <typename Output>
void Record(const Wrapper* wrapper, device::CertMethod method,
            std::optional<std::vector<Datum>> args, HRESULT hr, Output output) noexcept {
  if (!args) return;
  const DWORD error = GetLastError();
  try {
    RecordCall(*wrapper->session,
               Call{0, wrapper->instance, method, std::move(*args), hr, output()});
  } catch (...) {
  }
  SetLastError(error);
}

// ---- IUnknown: the wrapper's own ----

HRESULT STDMETHODCALLTYPE QueryInterface(Wrapper* wrapper, REFIID iid, void** object) {
  if (iid == IID_IUnknown || iid == device::kCertDeviceIid) {
    if (object == nullptr) return E_POINTER;
    ++wrapper->references;
    *object = wrapper;
    return S_OK;
  }
  const HRESULT hr = RealMethod<QueryMethod>(wrapper->real, device::CertMethod::QueryInterface)(
      wrapper->real, iid, object);
  const DWORD error = GetLastError();
  try {
    RecordEvent(
        *wrapper->session,
        QueriedInterface{wrapper->instance, win::ToUtf8(device::FormatGuid(iid).data()), hr});
  } catch (...) {
  }
  SetLastError(error);
  return hr;
}

ULONG STDMETHODCALLTYPE AddRef(Wrapper* wrapper) { return ++wrapper->references; }

// The one reference on the real object goes with the wrapper's last.
ULONG STDMETHODCALLTYPE Release(Wrapper* wrapper) {
  const ULONG left = --wrapper->references;
  if (left != 0) return left;
  RealMethod<CountMethod>(wrapper->real, device::CertMethod::Release)(wrapper->real);
  const DWORD error = GetLastError();
  RecordEvent(*wrapper->session, Released{wrapper->instance, 0});
  --liveWrappers;
  delete wrapper;
  SetLastError(error);
  return 0;
}

// ---- the methods Sorvi calls: recorded, then passed on ----

// ReadOutput and ReadErrorText: a text handed back, nothing taken.
template <device::CertMethod kMethod>
HRESULT STDMETHODCALLTYPE TextOut(Wrapper* wrapper, BSTR* text) {
  auto args = Arguments(NoArguments);
  const HRESULT hr = RealMethod<TextOutMethod>(wrapper->real, kMethod)(wrapper->real, text);
  Record(wrapper, kMethod, std::move(args), hr, [&]() -> Datum {
    return text == nullptr ? NoOutput() : RecordedBstr(*wrapper->session, *text);
  });
  return hr;
}

// OpenDeviceEx and QueryDeviceOpen: a number handed back, nothing taken.
template <device::CertMethod kMethod>
HRESULT STDMETHODCALLTYPE LongOut(Wrapper* wrapper, LONG* value) {
  auto args = Arguments(NoArguments);
  const HRESULT hr = RealMethod<LongOutMethod>(wrapper->real, kMethod)(wrapper->real, value);
  Record(wrapper, kMethod, std::move(args), hr, [&]() -> Datum {
    return value == nullptr ? NoOutput() : Datum(static_cast<long long>(*value));
  });
  return hr;
}

HRESULT STDMETHODCALLTYPE SetCertPassword(Wrapper* wrapper, BSTR password) {
  constexpr auto method = device::CertMethod::SetCertPassword;
  auto args =
      Arguments([&] { return std::vector<Datum>{RecordedPassword(*wrapper->session, password)}; });
  const HRESULT hr = RealMethod<TextInMethod>(wrapper->real, method)(wrapper->real, password);
  Record(wrapper, method, std::move(args), hr, NoOutput);
  return hr;
}

HRESULT STDMETHODCALLTYPE CloseDevice(Wrapper* wrapper) {
  constexpr auto method = device::CertMethod::CloseDevice;
  auto args = Arguments(NoArguments);
  const HRESULT hr = RealMethod<NoArgsMethod>(wrapper->real, method)(wrapper->real);
  Record(wrapper, method, std::move(args), hr, NoOutput);
  return hr;
}

HRESULT STDMETHODCALLTYPE LoadCertificate(Wrapper* wrapper, LONG kind, LONG flags) {
  constexpr auto method = device::CertMethod::LoadCertificate;
  auto args = Arguments([&] {
    return std::vector<Datum>{static_cast<long long>(kind), static_cast<long long>(flags)};
  });
  const HRESULT hr = RealMethod<TwoLongsMethod>(wrapper->real, method)(wrapper->real, kind, flags);
  Record(wrapper, method, std::move(args), hr, NoOutput);
  return hr;
}

HRESULT STDMETHODCALLTYPE CreateHello(Wrapper* wrapper, LONG flags) {
  constexpr auto method = device::CertMethod::CreateHello;
  auto args = Arguments([&] { return std::vector<Datum>{static_cast<long long>(flags)}; });
  const HRESULT hr = RealMethod<LongInMethod>(wrapper->real, method)(wrapper->real, flags);
  Record(wrapper, method, std::move(args), hr, NoOutput);
  return hr;
}

HRESULT STDMETHODCALLTYPE CreateAuth(Wrapper* wrapper, BSTR data) {
  constexpr auto method = device::CertMethod::CreateAuth;
  auto args = Arguments([&] { return std::vector<Datum>{RecordedBstr(*wrapper->session, data)}; });
  const HRESULT hr = RealMethod<TextInMethod>(wrapper->real, method)(wrapper->real, data);
  Record(wrapper, method, std::move(args), hr, NoOutput);
  return hr;
}

HRESULT STDMETHODCALLTYPE ReadCertField(Wrapper* wrapper, BSTR certificate, LONG field) {
  constexpr auto method = device::CertMethod::ReadCertField;
  auto args = Arguments([&] {
    return std::vector<Datum>{RecordedBstr(*wrapper->session, certificate),
                              static_cast<long long>(field)};
  });
  const HRESULT hr =
      RealMethod<TextAndLongMethod>(wrapper->real, method)(wrapper->real, certificate, field);
  Record(wrapper, method, std::move(args), hr, NoOutput);
  return hr;
}

}  // namespace
}  // namespace capture

// The thunks of forward_thunks.S, one per slot, and the function they call
// before they jump to the real object's same slot.
extern "C" const capture::AnyMethod SorviCaptureThunks[device::kCertSlotCount];

extern "C" void* SorviCaptureForward(void* object, std::size_t slot) noexcept {
  auto* wrapper = static_cast<capture::Wrapper*>(object);
  const DWORD error = GetLastError();
  capture::RecordForwarded(*wrapper->session, wrapper->instance, slot);
  SetLastError(error);
  return wrapper->real;
}

namespace capture {
namespace {

template <typename Function>
AnyMethod Entry(Function* function) {
  return reinterpret_cast<AnyMethod>(function);
}

// Every slot forwards but the wrapper's own IUnknown and the recorded ones,
// placed by the contract's slots.
std::array<AnyMethod, device::kCertSlotCount> BuildTable() {
  std::array<AnyMethod, device::kCertSlotCount> table{};
  for (std::size_t slot = 0; slot < table.size(); ++slot) table[slot] = SorviCaptureThunks[slot];
  const std::pair<device::CertMethod, AnyMethod> own[] = {
      {device::CertMethod::QueryInterface, Entry(&QueryInterface)},
      {device::CertMethod::AddRef, Entry(&AddRef)},
      {device::CertMethod::Release, Entry(&Release)},
      {device::CertMethod::ReadOutput, Entry(&TextOut<device::CertMethod::ReadOutput>)},
      {device::CertMethod::OpenDeviceEx, Entry(&LongOut<device::CertMethod::OpenDeviceEx>)},
      {device::CertMethod::ReadErrorText, Entry(&TextOut<device::CertMethod::ReadErrorText>)},
      {device::CertMethod::SetCertPassword, Entry(&SetCertPassword)},
      {device::CertMethod::CloseDevice, Entry(&CloseDevice)},
      {device::CertMethod::QueryDeviceOpen, Entry(&LongOut<device::CertMethod::QueryDeviceOpen>)},
      {device::CertMethod::LoadCertificate, Entry(&LoadCertificate)},
      {device::CertMethod::CreateHello, Entry(&CreateHello)},
      {device::CertMethod::CreateAuth, Entry(&CreateAuth)},
      {device::CertMethod::ReadCertField, Entry(&ReadCertField)},
  };
  static_assert(sizeof own / sizeof own[0] == device::kCertMethods.size(),
                "every method of the contract is the wrapper's own or recorded");
  for (const auto& [method, entry] : own) table[device::SlotOf(method)] = entry;
  return table;
}

const AnyMethod* Table() {
  static const std::array<AnyMethod, device::kCertSlotCount> table = BuildTable();
  return table.data();
}

}  // namespace

HRESULT WrapObject(Session& session, void* real, REFIID iid, void** object) noexcept {
  auto* realObject = static_cast<RealObject*>(real);
  auto* wrapper = new (std::nothrow) Wrapper{Table(), {1}, realObject, 0, &session};
  if (wrapper == nullptr) {
    // Unrecorded, but Sorvi gets its object as it would without the capture.
    const HRESULT hr = RealMethod<QueryMethod>(realObject, device::CertMethod::QueryInterface)(
        realObject, iid, object);
    RealMethod<CountMethod>(realObject, device::CertMethod::Release)(realObject);
    return hr;
  }
  ++liveWrappers;
  wrapper->instance = RecordCreated(session, S_OK, {});
  const HRESULT hr = QueryInterface(wrapper, iid, object);
  Release(wrapper);
  return hr;
}

LONG LiveWrappers() { return liveWrappers; }

}  // namespace capture
