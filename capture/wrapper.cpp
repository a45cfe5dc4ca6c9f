#include "capture/wrapper.h"

#include <excpt.h>
#include <oleauto.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "capture/capture_facts.h"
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

template <typename Method>
Method RealMethod(const RealObject* real, device::CertMethod method) {
  return reinterpret_cast<Method>(real->table[device::SlotOf(method)]);
}

std::vector<Datum> NoArguments() { return {}; }
Datum NoOutput() { return std::monostate{}; }

// A recorded call while the real method runs: what its line says should an
// exception end it. The guard's handler finds it (guarded_call.S).
struct PendingCall {
  const Wrapper* wrapper;
  device::CertMethod method;
  // Taken before the call passes them on; nullopt when even that failed
  // (no memory), and the call goes unrecorded.
  std::optional<std::vector<Datum>> args;
  bool ended = false;  // its line written for an exception
};

template <typename Make>
PendingCall Begin(const Wrapper* wrapper, device::CertMethod method, Make make) noexcept {
  PendingCall pending{wrapper, method, std::nullopt, false};
  try {
    pending.args = make();
  } catch (...) {
    pending.args.reset();
  }
  return pending;
}

// The line of a call that an exception ended, written once, the caller's
// last error kept.
void EndedBy(PendingCall& pending, DWORD code) noexcept {
  if (pending.ended || !pending.args) return;
  pending.ended = true;
  const DWORD error = GetLastError();
  try {
    Call call{0, pending.wrapper->instance, pending.method, *pending.args, S_OK, {}, code};
    RecordCall(*pending.wrapper->session, std::move(call));
  } catch (...) {
  }
  SetLastError(error);
}

}  // namespace
}  // namespace capture

extern "C" HRESULT SorviCaptureGuardedCall(capture::PendingCall* pending, capture::AnyMethod method,
                                           void* self, std::uintptr_t a, std::uintptr_t b);

// Where guarded_call.S keeps `pending` beside the frame the system names.
constexpr std::size_t kPendingOffset = sizeof(void*) == 8 ? 32 : 8;

extern "C" EXCEPTION_DISPOSITION SorviCaptureGuardHandler(EXCEPTION_RECORD* record, void* frame,
                                                          CONTEXT*, void*) noexcept {
  if ((record->ExceptionFlags & EXCEPTION_UNWIND) == 0) {
    capture::PendingCall* const pending = *reinterpret_cast<capture::PendingCall* const*>(
        static_cast<const char*>(frame) + kPendingOffset);
    capture::EndedBy(*pending, record->ExceptionCode);
  }
  return ExceptionContinueSearch;
}

namespace capture {
namespace {

std::uintptr_t Word(LONG value) {
  return static_cast<std::uintptr_t>(static_cast<std::intptr_t>(value));
}
template <typename T>
std::uintptr_t Word(T* pointer) {
  return reinterpret_cast<std::uintptr_t>(pointer);
}

// The real method with its arguments, through the guard.
template <typename... Args>
HRESULT CallReal(PendingCall& pending, const Wrapper* wrapper, Args... args) {
  static_assert(sizeof...(Args) <= 2, "the guard passes two arguments at most");
  std::uintptr_t words[2] = {};
  std::size_t at = 0;
  ((words[at++] = Word(args)), ...);
  const AnyMethod method = wrapper->real->table[device::SlotOf(pending.method)];
#if defined(__i386__)
  // A C++ exception of the GNU runtime unwinds on x86 without the system's
  // chain of handlers, which then still names the guard's frame: the chain
  // is put back as it was before the exception goes on.
  void* chain = nullptr;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(chain));
  try {
    return SorviCaptureGuardedCall(&pending, method, wrapper->real, words[0], words[1]);
  } catch (...) {
    __asm__ volatile("movl %0, %%fs:0" : : "r"(chain) : "memory");
    EndedBy(pending, kGnuCxxExceptionCode);
    throw;
  }
#else
  return SorviCaptureGuardedCall(&pending, method, wrapper->real, words[0], words[1]);
#endif
}

// After the real call: its HRESULT and output as they are, the caller's
// last error as the real object left it. The output is read only after a
// success: a failed call may have left the caller's variable as it was,
// holding anything.
template <typename Output>
void Record(PendingCall& pending, HRESULT hr, Output output) noexcept {
  if (!pending.args) return;
  const DWORD error = GetLastError();
  try {
    const Wrapper* wrapper = pending.wrapper;
    RecordCall(*wrapper->session,
               Call{0, wrapper->instance, pending.method, std::move(*pending.args), hr,
                    SUCCEEDED(hr) ? output() : NoOutput(), std::nullopt});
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
  PendingCall pending = Begin(wrapper, kMethod, NoArguments);
  const HRESULT hr = CallReal(pending, wrapper, text);
  Record(pending, hr, [&]() -> Datum {
    return text == nullptr ? NoOutput() : RecordedOutput(*wrapper->session, *text);
  });
  return hr;
}

// OpenDeviceEx and QueryDeviceOpen: a number handed back, nothing taken.
template <device::CertMethod kMethod>
HRESULT STDMETHODCALLTYPE LongOut(Wrapper* wrapper, LONG* value) {
  PendingCall pending = Begin(wrapper, kMethod, NoArguments);
  const HRESULT hr = CallReal(pending, wrapper, value);
  Record(pending, hr, [&]() -> Datum {
    return value == nullptr ? NoOutput() : Datum(static_cast<long long>(*value));
  });
  return hr;
}

// The texts a caller passes are read as the component reads them, never by
// a length prefix that a plain wide string does not have.
HRESULT STDMETHODCALLTYPE SetCertPassword(Wrapper* wrapper, BSTR password) {
  PendingCall pending = Begin(wrapper, device::CertMethod::SetCertPassword, [&] {
    return std::vector<Datum>{RecordedPassword(*wrapper->session, password)};
  });
  const HRESULT hr = CallReal(pending, wrapper, password);
  Record(pending, hr, NoOutput);
  return hr;
}

HRESULT STDMETHODCALLTYPE CloseDevice(Wrapper* wrapper) {
  PendingCall pending = Begin(wrapper, device::CertMethod::CloseDevice, NoArguments);
  const HRESULT hr = CallReal(pending, wrapper);
  Record(pending, hr, NoOutput);
  return hr;
}

HRESULT STDMETHODCALLTYPE LoadCertificate(Wrapper* wrapper, LONG kind, LONG flags) {
  PendingCall pending = Begin(wrapper, device::CertMethod::LoadCertificate, [&] {
    return std::vector<Datum>{static_cast<long long>(kind), static_cast<long long>(flags)};
  });
  const HRESULT hr = CallReal(pending, wrapper, kind, flags);
  Record(pending, hr, NoOutput);
  return hr;
}

HRESULT STDMETHODCALLTYPE CreateHello(Wrapper* wrapper, LONG flags) {
  PendingCall pending = Begin(wrapper, device::CertMethod::CreateHello,
                              [&] { return std::vector<Datum>{static_cast<long long>(flags)}; });
  const HRESULT hr = CallReal(pending, wrapper, flags);
  Record(pending, hr, NoOutput);
  return hr;
}

HRESULT STDMETHODCALLTYPE CreateAuth(Wrapper* wrapper, BSTR data) {
  PendingCall pending = Begin(wrapper, device::CertMethod::CreateAuth, [&] {
    return std::vector<Datum>{RecordedInput(*wrapper->session, data)};
  });
  const HRESULT hr = CallReal(pending, wrapper, data);
  Record(pending, hr, NoOutput);
  return hr;
}

HRESULT STDMETHODCALLTYPE ReadCertField(Wrapper* wrapper, BSTR certificate, LONG field) {
  PendingCall pending = Begin(wrapper, device::CertMethod::ReadCertField, [&] {
    return std::vector<Datum>{RecordedInput(*wrapper->session, certificate),
                              static_cast<long long>(field)};
  });
  const HRESULT hr = CallReal(pending, wrapper, certificate, field);
  Record(pending, hr, NoOutput);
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
