// A certificate device component that breaks the process it is loaded into,
// one way per build, chosen by one of these definitions:
//   HOSTILE_CRASH   DllGetClassObject writes through a null pointer
//   HOSTILE_HANG    DllGetClassObject never returns
//   HOSTILE_EXIT    DllMain ends the process with exit code 0
//   HOSTILE_REFUSE  DllMain returns FALSE
//   HOSTILE_NULL    DllGetClassObject returns S_OK and no class object
#include <windows.h>

#if !defined(HOSTILE_CRASH) && !defined(HOSTILE_HANG) && !defined(HOSTILE_EXIT) && \
    !defined(HOSTILE_REFUSE) && !defined(HOSTILE_NULL)
#error "define one HOSTILE_ kind"
#endif

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
#if defined(HOSTILE_EXIT)
  if (reason == DLL_PROCESS_ATTACH) ExitProcess(0);
#elif defined(HOSTILE_REFUSE)
  if (reason == DLL_PROCESS_ATTACH) return FALSE;
#else
  (void)reason;
#endif
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID, REFIID, void** object) {
#if defined(HOSTILE_CRASH)
  // Volatile, so the compiler cannot tell the write goes nowhere.
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
#elif defined(HOSTILE_HANG)
  for (;;) Sleep(INFINITE);
#elif defined(HOSTILE_NULL)
  *object = nullptr;
  return S_OK;
#endif
  if (object != nullptr) *object = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() { return S_FALSE; }
