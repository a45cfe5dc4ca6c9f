#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>

namespace win {

// What a class factory's CreateInstance makes without an outer unknown.
using CreateObject = HRESULT (*)(REFIID iid, void** object);
// What it makes with one (aggregation).
using CreateAggregate = HRESULT (*)(IUnknown* outer, REFIID iid, void** object);

// The class object of an in-process server: one static instance that lives
// as long as its module, so it counts no references. Without `aggregate`
// it refuses an outer unknown. `locks` is what LockServer counts, for the
// server's DllCanUnloadNow.
struct StaticClassFactory {
  const void* const* table;
  CreateObject create;
  CreateAggregate aggregate = nullptr;
  std::atomic<LONG> locks{0};
};

// The table a StaticClassFactory is made with.
extern const void* const kClassFactoryTable[];

// `factory` as `iid` (IUnknown or IClassFactory), as DllGetClassObject
// hands it out.
HRESULT QueryClassFactory(StaticClassFactory& factory, REFIID iid, void** object);

}  // namespace win
