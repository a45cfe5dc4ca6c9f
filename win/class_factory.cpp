#include "win/class_factory.h"

namespace win {
namespace {

HRESULT STDMETHODCALLTYPE FactoryQueryInterface(StaticClassFactory* factory, REFIID iid,
                                                void** object) {
  return QueryClassFactory(*factory, iid, object);
}

// Static: it lives as long as the module, counting is pointless.
ULONG STDMETHODCALLTYPE FactoryAddRef(StaticClassFactory*) { return 2; }
ULONG STDMETHODCALLTYPE FactoryRelease(StaticClassFactory*) { return 1; }

HRESULT STDMETHODCALLTYPE FactoryCreateInstance(StaticClassFactory* factory, IUnknown* outer,
                                                REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer == nullptr) return factory->create(iid, object);
  return factory->aggregate != nullptr ? factory->aggregate(outer, iid, object)
                                       : CLASS_E_NOAGGREGATION;
}

HRESULT STDMETHODCALLTYPE FactoryLockServer(StaticClassFactory* factory, BOOL lock) {
  if (lock) ++factory->locks;
  else --factory->locks;
  return S_OK;
}

}  // namespace

const void* const kClassFactoryTable[] = {
    reinterpret_cast<const void*>(&FactoryQueryInterface),
    reinterpret_cast<const void*>(&FactoryAddRef),
    reinterpret_cast<const void*>(&FactoryRelease),
    reinterpret_cast<const void*>(&FactoryCreateInstance),
    reinterpret_cast<const void*>(&FactoryLockServer),
};

HRESULT QueryClassFactory(StaticClassFactory& factory, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IClassFactory) {
    *object = &factory;
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

}  // namespace win
