/* A minimal parent in plain C: one Sorvi request, the block text printed
 * byte for byte on standard output.
 *
 *   sorvi-parent-c COMMAND [PASSWORD [AUTH-INPUT]]
 *
 * Sorvi.exe is taken from the folder of this program. Exit codes: 0 the block
 * held an answer, 2 bad usage (an auth input that is empty or that the code
 * page Sorvi reads it in cannot hold among it), 3 the block or the process
 * could not be made (the user declining the elevation prompt among it), 4 no
 * answer in time, 5 no answer: Sorvi.exe ended with a code other than 0, the
 * block stayed empty or still held the input placed in it, or it held a
 * success without the member its command cannot do without.
 *
 * Link with shell32 and bcrypt.
 */
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

/* Some SDKs' headers lack it. */
#ifndef ERROR_ELEVATION_REQUIRED
#define ERROR_ELEVATION_REQUIRED 740L
#endif

enum {
  kBlockSize = 65536, /* the document of every command fits easily */
  kTimeoutMs = 30000, /* a request normally takes well under a second */
  kLineRoom = 32768   /* the longest command line Windows takes */
};

static int Fail(int code, const char* what, DWORD error) {
  fprintf(stderr, "sorvi-parent-c: %s (error %lu)\n", what, (unsigned long)error);
  return code;
}

/* Appends `arg` to `line` so that CommandLineToArgvW gives it back unchanged:
 * quotes around it when it is empty or holds a blank, tab, line feed,
 * vertical tab or quote; inside the quotes, backslashes are doubled only
 * where a quote follows them. Returns 0 when the line has no room left. */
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

/* A name no other program can guess: 128 bits from the system's random
 * source. Another program of the same user that guessed it could open the
 * block during the request, read the signature or change the input. */
static int MakeBlockName(wchar_t* name, size_t room) {
  unsigned char bits[16];
  if (!BCRYPT_SUCCESS(BCryptGenRandom(NULL, bits, sizeof bits, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return 0;
  }
  size_t at = (size_t)swprintf(name, room, L"sorvi-");
  for (size_t i = 0; i < sizeof bits && at + 2 < room; ++i) {
    at += (size_t)swprintf(name + at, room - at, L"%02x", bits[i]);
  }
  return 1;
}

/* Sorvi reads the auth input in the ANSI code page its thread starts with:
 * that of the user's default locale. Not this program's own CP_ACP, which
 * a UTF-8 manifest changes, nor its thread's. A Unicode-only locale leaves
 * the system locale's in force. */
static UINT AuthInputCodePage(void) {
  const LCID locales[] = {LOCALE_USER_DEFAULT, LOCALE_SYSTEM_DEFAULT};
  for (size_t i = 0; i < sizeof locales / sizeof locales[0]; ++i) {
    DWORD codePage = 0;
    if (GetLocaleInfoW(locales[i], LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                       (LPWSTR)&codePage, sizeof codePage / sizeof(WCHAR)) != 0 &&
        codePage != 0) {
      return codePage;
    }
  }
  return GetACP();
}

/* Places `input` at offset 0 in that code page, ended by a zero byte: a
 * new block is all zeros, so one byte of room stays for it. Text the code
 * page cannot hold exactly is refused: it would be signed as something
 * else (a question mark, a look-alike). Returns the bytes placed, or -1. */
static int PlaceInput(unsigned char* view, const wchar_t* input, UINT codePage) {
  BOOL usedDefault = FALSE;
  const int utf8 = codePage == CP_UTF8;
  const int bytes =
      WideCharToMultiByte(codePage, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, input, -1,
                          (char*)view, kBlockSize - 1, NULL, utf8 ? NULL : &usedDefault);
  if (bytes == 0 || usedDefault) {
    memset(view, 0, kBlockSize);
    return -1;
  }
  return bytes - 1;
}

static int Holds(const unsigned char* text, size_t length, const char* part) {
  const size_t n = strlen(part);
  for (size_t i = 0; i + n <= length; ++i) {
    if (memcmp(text + i, part, n) == 0) return 1;
  }
  return 0;
}

/* A success of check or valid without the taxpayer number, of hello without
 * its token or of auth without its signature is no answer: with no member
 * at all it is what Sorvi answers to a word it does not know. Sorvi writes
 * each member on a line of its own. */
static int LacksItsMember(const wchar_t* command, const unsigned char* text, size_t length) {
  const char* needed = wcscmp(command, L"hello") == 0  ? "\n\t\"hello\" : "
                       : wcscmp(command, L"auth") == 0 ? "\n\t\"auth\" : "
                       : wcscmp(command, L"check") == 0 || wcscmp(command, L"valid") == 0
                           ? "\n\t\"nsrsh\" : "
                           : NULL;
  return needed != NULL && Holds(text, length, "\n\t\"suc\" : true") &&
         !Holds(text, length, needed);
}

/* Starts Sorvi.exe with NUL as its standard handles, so the log lines it
 * prints when test.ini stands beside it never mix with this program's
 * output; it inherits nothing else. When it asks for elevation the parent
 * is not elevated yet, and the "runas" verb asks the user, who may say no
 * (ERROR_CANCELLED). */
static HANDLE StartSorvi(const wchar_t* exe, wchar_t* line, const wchar_t* parameters,
                         DWORD* error) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (nul == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return NULL;
  }
  static ULONG_PTR storage[32]; /* room and alignment for one attribute */
  SIZE_T size = sizeof storage;
  LPPROC_THREAD_ATTRIBUTE_LIST attributes = (LPPROC_THREAD_ATTRIBUTE_LIST)storage;
  STARTUPINFOEXW startup;
  PROCESS_INFORMATION info;
  memset(&startup, 0, sizeof startup);
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul;
  startup.StartupInfo.hStdOutput = nul;
  startup.StartupInfo.hStdError = nul;
  startup.lpAttributeList = attributes;
  const BOOL listed = InitializeProcThreadAttributeList(attributes, 1, 0, &size);
  const BOOL created = listed &&
                       UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                 &nul, sizeof nul, NULL, NULL) &&
                       CreateProcessW(exe, line, NULL, NULL, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                                      NULL, NULL, &startup.StartupInfo, &info);
  *error = created ? 0 : GetLastError();
  if (listed) DeleteProcThreadAttributeList(attributes);
  CloseHandle(nul);
  if (created) {
    CloseHandle(info.hThread);
    return info.hProcess;
  }
  if (*error != ERROR_ELEVATION_REQUIRED) return NULL;

  /* An elevated process may start in another folder (system32) unless told,
   * and Sorvi's log goes under its working folder: pass this one. */
  static wchar_t directory[MAX_PATH + 1];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, directory);
  SHELLEXECUTEINFOW execute;
  memset(&execute, 0, sizeof execute);
  execute.cbSize = sizeof execute;
  execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  execute.lpVerb = L"runas";
  execute.lpFile = exe;
  execute.lpParameters = parameters;
  execute.lpDirectory = length > 0 && length <= MAX_PATH ? directory : NULL;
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
  /* Sorvi signs an empty input as any other, as zero bytes: an input left
   * out by mistake would come back signed. */
  if (wcscmp(command, L"auth") == 0 && (input == NULL || input[0] == L'\0')) {
    fputs("sorvi-parent-c: the auth input is empty: Sorvi would sign zero bytes\n", stderr);
    return 2;
  }

  /* Sorvi.exe of the same bitness sits beside this program. */
  static wchar_t exe[MAX_PATH + 16];
  DWORD length = GetModuleFileNameW(NULL, exe, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return Fail(3, "own path", GetLastError());
  wchar_t* slash = wcsrchr(exe, L'\\');
  wcscpy(slash != NULL ? slash + 1 : exe, L"Sorvi.exe");

  /* The block: read and write for Sorvi (the default security gives the
   * creator's user both), created fresh, never an existing one. */
  wchar_t name[64];
  if (!MakeBlockName(name, sizeof name / sizeof name[0])) {
    return Fail(3, "no random block name", GetLastError());
  }
  HANDLE mapping =
      CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, kBlockSize, name);
  if (mapping == NULL) return Fail(3, "CreateFileMappingW", GetLastError());
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mapping);
    return Fail(3, "block name already in use", ERROR_ALREADY_EXISTS);
  }
  unsigned char* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kBlockSize);
  if (view == NULL) return Fail(3, "MapViewOfFile", GetLastError());

  int placed = 0;
  if (input != NULL && input[0] != L'\0') {
    const UINT codePage = AuthInputCodePage();
    placed = PlaceInput(view, input, codePage);
    if (placed < 0) {
      fprintf(stderr,
              "sorvi-parent-c: code page %u, in which Sorvi reads the auth input, cannot hold "
              "it, or it does not fit the block\n",
              codePage);
      return 2;
    }
  }
  /* A copy of the input: a run that dies before its answer leaves the input
   * in the block, and that must never be read as an answer. */
  static char placedText[kBlockSize];
  memcpy(placedText, view, (size_t)placed);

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
  if (process == NULL) {
    return Fail(3,
                error == ERROR_CANCELLED ? "the elevation of Sorvi.exe was declined"
                                         : "cannot start Sorvi.exe",
                error);
  }
  if (WaitForSingleObject(process, kTimeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(process, 1);
    CloseHandle(process);
    return Fail(4, "no answer in time", WAIT_TIMEOUT);
  }
  /* Sorvi.exe ends with 0 after every request it carried to its end; any
   * other code means it broke down, and whatever the block holds is no
   * answer. */
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(process, &exitCode)) exitCode = GetLastError();
  CloseHandle(process);
  if (exitCode != 0) return Fail(5, "no answer: Sorvi.exe ended with this code", exitCode);

  /* The document is the text up to the first zero byte, in UTF-8. */
  const unsigned char* zero = memchr(view, 0, kBlockSize);
  const size_t textLength = zero != NULL ? (size_t)(zero - view) : (size_t)kBlockSize;
  if (textLength == 0) return Fail(5, "no answer: the block stayed empty", 0);
  if (textLength == (size_t)placed && memcmp(view, placedText, (size_t)placed) == 0) {
    return Fail(5, "no answer: the block still holds the input", 0);
  }
  if (LacksItsMember(command, view, textLength)) {
    return Fail(5, "no answer: a success without the data of its command", 0);
  }
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), view, (DWORD)textLength, &written, NULL);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  return 0;
}
