/* A minimal parent in plain C: one Sorvi request, the block text printed
 * byte for byte on standard output.
 *
 *   sorvi-parent-c COMMAND [PASSWORD [AUTH-INPUT]]
 *
 * Sorvi.exe is taken from the folder of this program. Exit codes: 0 the block
 * held an answer, 2 bad usage, 3 the block or the process could not be made,
 * 4 no answer in time, 5 no answer: Sorvi.exe ended with a code other than 0,
 * or the block stayed empty or still held the input placed in it.
 */
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

enum {
  kBlockSize = 65536,       /* the document of every command fits easily */
  kTimeoutMs = 30000,       /* a request normally takes well under a second */
  kElevationRequired = 740, /* ERROR_ELEVATION_REQUIRED */
  kLineRoom = 32768         /* the longest command line Windows takes */
};

static int Fail(int code, const char* what, DWORD error) {
  fprintf(stderr, "sorvi-parent-c: %s (error %lu)\n", what, (unsigned long)error);
  return code;
}

/* Appends `arg` to `line` so that CommandLineToArgvW gives it back unchanged:
 * quotes around it when it is empty or holds a blank, tab or quote; inside
 * the quotes, backslashes are doubled only where a quote follows them.
 * Returns 0 when the line has no room left. */
static int AppendArgument(wchar_t* line, size_t room, const wchar_t* arg) {
  size_t at = wcslen(line);
  const int plain = arg[0] != L'\0' && wcspbrk(arg, L" \t\n\v\"") == NULL;
#define PUT(c)                    \
  do {                            \
    if (at + 1 >= room) return 0; \
    line[at++] = (c);             \
  } while (0)
  if (at > 0) PUT(L' ');
  if (plain) {
    for (const wchar_t* p = arg; *p != L'\0'; ++p) PUT(*p);
  } else {
    size_t backslashes = 0;
    PUT(L'"');
    for (const wchar_t* p = arg; *p != L'\0'; ++p) {
      if (*p == L'\\') {
        ++backslashes;
        continue;
      }
      size_t n = *p == L'"' ? backslashes * 2 + 1 : backslashes;
      while (n-- > 0) PUT(L'\\');
      backslashes = 0;
      PUT(*p);
    }
    for (size_t n = backslashes * 2; n > 0; --n) PUT(L'\\');
    PUT(L'"');
  }
#undef PUT
  line[at] = L'\0';
  return 1;
}

/* A name that no other block on this machine carries right now. */
static void MakeBlockName(wchar_t* name, size_t room) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  swprintf(name, room, L"sorvi-parent-%lu-%lld", (unsigned long)GetCurrentProcessId(),
           (long long)now.QuadPart);
}

/* Starts Sorvi.exe; when it asks for elevation the parent is not elevated
 * yet, and the "runas" verb asks the user. */
static HANDLE StartSorvi(const wchar_t* exe, wchar_t* line, const wchar_t* parameters,
                         DWORD* error) {
  STARTUPINFOW startup;
  PROCESS_INFORMATION info;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  if (CreateProcessW(exe, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &info)) {
    CloseHandle(info.hThread);
    return info.hProcess;
  }
  *error = GetLastError();
  if (*error != kElevationRequired) return NULL;

  SHELLEXECUTEINFOW execute;
  memset(&execute, 0, sizeof execute);
  execute.cbSize = sizeof execute;
  execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  execute.lpVerb = L"runas";
  execute.lpFile = exe;
  execute.lpParameters = parameters;
  execute.nShow = SW_HIDE;
  if (!ShellExecuteExW(&execute) || execute.hProcess == NULL) {
    *error = GetLastError();
    return NULL;
  }
  return execute.hProcess;
}

int wmain(int argc, wchar_t** argv) {
  if (argc < 2 || argc > 4) {
    fputs("usage: sorvi-parent-c COMMAND [PASSWORD [AUTH-INPUT]]\n", stderr);
    return 2;
  }
  const wchar_t* command = argv[1];
  const wchar_t* password = argc > 2 ? argv[2] : NULL;
  const wchar_t* input = argc > 3 ? argv[3] : NULL;

  /* Sorvi.exe of the same bitness sits beside this program. */
  static wchar_t exe[MAX_PATH + 16];
  DWORD length = GetModuleFileNameW(NULL, exe, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return Fail(3, "own path", GetLastError());
  wchar_t* slash = wcsrchr(exe, L'\\');
  wcscpy(slash != NULL ? slash + 1 : exe, L"Sorvi.exe");

  /* The block: read and write for Sorvi (the default security gives the
   * creator's user both), created fresh, never an existing one. */
  wchar_t name[64];
  MakeBlockName(name, sizeof name / sizeof name[0]);
  HANDLE mapping =
      CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, kBlockSize, name);
  if (mapping == NULL) return Fail(3, "CreateFileMappingW", GetLastError());
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mapping);
    return Fail(3, "block name already in use", ERROR_ALREADY_EXISTS);
  }
  unsigned char* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kBlockSize);
  if (view == NULL) return Fail(3, "MapViewOfFile", GetLastError());

  /* auth signs the text at offset 0, in the ANSI code page, ended by a zero
   * byte: a new block is all zeros, so one byte of room stays for it. */
  size_t placed = 0;
  if (input != NULL && input[0] != L'\0') {
    int bytes = WideCharToMultiByte(CP_ACP, 0, input, -1, (char*)view, kBlockSize - 1, NULL, NULL);
    if (bytes == 0) return Fail(2, "auth input does not fit the block", GetLastError());
    placed = (size_t)bytes - 1;
  }
  /* A copy of the input: a run that dies before its answer leaves the input
   * in the block, and that must never be read as an answer. */
  static char placedText[kBlockSize];
  memcpy(placedText, view, placed);

  /* The command line: program, command word, pwd=..., memory=... */
  static wchar_t line[kLineRoom];
  static wchar_t argument[kLineRoom];
  line[0] = L'\0';
  int fits = AppendArgument(line, kLineRoom, exe);
  const size_t programLength = wcslen(line);
  fits = fits && AppendArgument(line, kLineRoom, command);
  if (password != NULL) {
    swprintf(argument, kLineRoom, L"pwd=%ls", password);
    fits = fits && AppendArgument(line, kLineRoom, argument);
  }
  swprintf(argument, kLineRoom, L"memory=%ls", name);
  fits = fits && AppendArgument(line, kLineRoom, argument);
  if (!fits) return Fail(2, "command line too long", 0);

  /* "runas" takes the arguments without the program and its blank. */
  const wchar_t* parameters = line + programLength + 1;

  DWORD error = 0;
  HANDLE process = StartSorvi(exe, line, parameters, &error);
  if (process == NULL) return Fail(3, "cannot start Sorvi.exe", error);
  if (WaitForSingleObject(process, kTimeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(process, 1);
    CloseHandle(process);
    return Fail(4, "no answer in time", WAIT_TIMEOUT);
  }
  /* Sorvi.exe always ends with 0; any other code means it broke down, and
   * whatever the block holds is no answer. */
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(process, &exitCode)) exitCode = GetLastError();
  CloseHandle(process);
  if (exitCode != 0) return Fail(5, "no answer: Sorvi.exe ended with this code", exitCode);

  /* The document is the text up to the first zero byte, in UTF-8. */
  const unsigned char* zero = memchr(view, 0, kBlockSize);
  const size_t textLength = zero != NULL ? (size_t)(zero - view) : (size_t)kBlockSize;
  if (textLength == 0) return Fail(5, "no answer: the block stayed empty", 0);
  if (textLength == placed && memcmp(view, placedText, placed) == 0) {
    return Fail(5, "no answer: the block still holds the input", 0);
  }
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), view, (DWORD)textLength, &written, NULL);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  return 0;
}
