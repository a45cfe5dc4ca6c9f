#pragma once

#include <windows.h>

namespace sim {

// Makes one simulated key from the current scenario and queries it for
// `iid`. A scenario that fails creation returns its HRESULT.
HRESULT CreateSimKey(REFIID iid, void** object);

// Keys alive in this process, for DllCanUnloadNow.
LONG LiveSimKeys();

}  // namespace sim
