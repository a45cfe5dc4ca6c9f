/* Linked into each test program that the test bed starts under Wine.

   Its first code creates the file SORVI_RUN_MARKER names, so that a run
   that failed without it is known to have failed in Wine's loader, before
   anything of ours ran (cmake/wine.sh, wine_run_marked). Priority 101 runs
   it before every other constructor of the program.

   Its last code waits, up to five seconds, until the kernel runs no other
   thread of the process (support/test_main.cpp says why), so that Wine
   ends none of them. Priority 101 runs it after every other destructor of
   the program. */
#include <windows.h>

__attribute__((constructor(101))) static void MarkRunStarted(void) {
  wchar_t path[MAX_PATH + 1];
  const DWORD length = GetEnvironmentVariableW(L"SORVI_RUN_MARKER", path, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return;
  const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

/* The threads the kernel still runs for this process, whose Unix process
   id SORVI_UNIX_PID names (Wine's server opens files, so /proc/self would
   be its own); Wine's drive Z: is the root of the Unix tree. -1 when it
   cannot tell. */
static int KernelThreads(void) {
  wchar_t pid[16];
  const DWORD length = GetEnvironmentVariableW(L"SORVI_UNIX_PID", pid, 16);
  if (length == 0 || length >= 16) return -1;
  wchar_t path[64] = L"Z:\\proc\\";
  lstrcatW(path, pid);
  lstrcatW(path, L"\\task\\*");
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileW(path, &entry);
  if (find == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  do {
    if (entry.cFileName[0] != L'.') ++count;
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return count;
}

__attribute__((destructor(101))) static void AwaitOtherThreads(void) {
  for (int waited = 0; waited < 5000 && KernelThreads() > 1; ++waited) Sleep(1);
}
