// A program's entry points: seed the guard, then the C runtime's own entry
// (crt2.o, crt2u.o) runs the program as usual.
#include "runtime/stack_guard.h"

extern "C" {

int WinMainCRTStartup(void);
int mainCRTStartup(void);

__attribute__((no_stack_protector)) int SorviWindowsStartup(void) {
  runtime::SeedStackGuard();
  return WinMainCRTStartup();
}

__attribute__((no_stack_protector)) int SorviConsoleStartup(void) {
  runtime::SeedStackGuard();
  return mainCRTStartup();
}

}  // extern "C"
