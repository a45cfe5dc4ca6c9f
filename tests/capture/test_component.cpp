// A certificate device component of the tests' own, for what the simulated
// key does not do: its class takes an outer unknown (aggregation), and its
// ReadOutput raises a system exception the way a C++ exception of another
// compiler's runtime leaves a method. Every other slot answers E_NOTIMPL.
#include <windows.h>
#include <unknwn.h>

#include <array>
#include <cstddef>
#include <utility>

#include "device/cert_contract.h"

namespace {

using AnyMethod = void (*)();

// An object of the component's interface; an aggregating caller gets the
// same as its inner unknown (nothing here delegates, and no test calls
// through it).
struct Object {
  const AnyMethod* table;
  LONG references;
};

HRESULT STDMETHODCALLTYPE QueryInterface(Object* object, REFIID iid, void** out) {
  if (iid == IID_IUnknown || iid == device::kCertDeviceIid) {
    ++object->references;
    *out = object;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE AddRef(Object* object) { return static_cast<ULONG>(++object->references); }
ULONG STDMETHODCALLTYPE Release(Object* object) {
  const LONG left = --object->references;
  if (left == 0) delete object;
  return static_cast<ULONG>(left);
}

// The code, flags and the three arguments of a thrown C++ exception of the
// other compiler's runtime (its magic number, then two pointers).
HRESULT STDMETHODCALLTYPE ReadOutput(Object*, BSTR*) {
  const ULONG_PTR arguments[] = {0x19930520, 0x1234, 0x5678};
  RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 3, arguments);
  return E_UNEXPECTED;
}

template <std::size_t Slot>
HRESULT STDMETHODCALLTYPE NotImplemented(Object*) {
  return E_NOTIMPL;
}

template <typename Function>
AnyMethod Entry(Function* function) {
  return reinterpret_cast<AnyMethod>(function);
}

template <std::size_t... Slots>
std::array<AnyMethod, device::kCertSlotCount> Unimplemented(std::index_sequence<Slots...>) {
  return {Entry(&NotImplemented<Slots>)...};
}

const AnyMethod* Table() {
  static const auto table = [] {
    auto built = Unimplemented(std::make_index_sequence<device::kCertSlotCount>{});
    built[device::SlotOf(device::CertMethod::QueryInterface)] = Entry(&QueryInterface);
    built[device::SlotOf(device::CertMethod::AddRef)] = Entry(&AddRef);
    built[device::SlotOf(device::CertMethod::Release)] = Entry(&Release);
    built[device::SlotOf(device::CertMethod::ReadOutput)] = Entry(&ReadOutput);
    return built;
  }();
  return table.data();
}

// ---- the class object ----

struct Factory {
  const void* const* table;
};

HRESULT STDMETHODCALLTYPE FactoryQueryInterface(Factory* factory, REFIID iid, void** out) {
  if (iid == IID_IUnknown || iid == IID_IClassFactory) {
    *out = factory;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE FactoryAddRef(Factory*) { return 2; }
ULONG STDMETHODCALLTYPE FactoryRelease(Factory*) { return 1; }
HRESULT STDMETHODCALLTYPE FactoryCreateInstance(Factory*, IUnknown* outer, REFIID iid, void** out) {
  *out = nullptr;
  // An aggregating caller may ask for the inner unknown alone.
  if (outer != nullptr && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  auto* object = new Object{Table(), 1};
  const HRESULT hr = QueryInterface(object, iid, out);
  Release(object);
  return hr;
}
HRESULT STDMETHODCALLTYPE FactoryLockServer(Factory*, BOOL) { return S_OK; }

const void* const kFactoryTable[] = {
    reinterpret_cast<const void*>(&FactoryQueryInterface),
    reinterpret_cast<const void*>(&FactoryAddRef),
    reinterpret_cast<const void*>(&FactoryRelease),
    reinterpret_cast<const void*>(&FactoryCreateInstance),
    reinterpret_cast<const void*>(&FactoryLockServer),
};
Factory factory{kFactoryTable};

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (clsid != device::kCertDeviceClsid) {
    *out = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return FactoryQueryInterface(&factory, iid, out);
}

STDAPI DllCanUnloadNow() { return S_FALSE; }
