// The capture component's exports. It registers nothing itself: `capture on`
// writes its registration and the TreatAs.
#include <windows.h>
#include <objbase.h>

#include "capture/component.h"

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  return capture::GetClassObject(clsid, iid, object);
}

// COM asks this when the process's last apartment shuts down: the end line.
STDAPI DllCanUnloadNow() { return capture::CanUnloadNow(); }
