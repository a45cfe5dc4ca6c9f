#include "device/branches.h"

// The device operations are not built yet: every branch leaves the result
// empty, so the parent receives the plain success document.
void RunCheckBranch(const ArgumentTable&, DeviceResult&, DeviceSession&) {}
void RunValidBranch(const ArgumentTable&, DeviceResult&, DeviceSession&) {}
void RunHelloBranch(const ArgumentTable&, DeviceResult&, DeviceSession&) {}
void RunAuthBranch(const ArgumentTable&, DeviceResult&, DeviceSession&) {}
