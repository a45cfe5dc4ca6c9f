// A DLL's entry point: the guard is seeded once, when the DLL is loaded and
// none of its frames exist yet, then the C runtime's entry (dllcrt2.o) runs.
#include <windows.h>

#include "runtime/stack_guard.h"

extern "C" {

BOOL WINAPI DllMainCRTStartup(HINSTANCE instance, DWORD reason, LPVOID reserved);

__attribute__((no_stack_protector)) BOOL WINAPI SorviDllStartup(HINSTANCE instance, DWORD reason,
                                                                LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) runtime::SeedStackGuard();
  return DllMainCRTStartup(instance, reason, reserved);
}

}  // extern "C"
