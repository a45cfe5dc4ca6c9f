/* Linked into each test program that the test bed may start again: the
   first code of the program's own creates the file SORVI_RUN_MARKER names,
   so that a run that failed without it is known to have failed in Wine's
   loader, before anything of ours ran (cmake/wine.sh, wine_run_marked).
   Priority 101 runs it before every other constructor of the program. */
#include <windows.h>

__attribute__((constructor(101))) static void MarkRunStarted(void) {
  wchar_t path[MAX_PATH + 1];
  const DWORD length = GetEnvironmentVariableW(L"SORVI_RUN_MARKER", path, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return;
  const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}
