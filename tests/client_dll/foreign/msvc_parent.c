/*
 * A parent as an MSVC toolchain builds one: C compiled for the MSVC ABI,
 * linked by an MSVC-style linker against sorvi-client.lib, with no C
 * runtime and no Windows SDK. It makes one request through SorviRun and
 * prints the result in the form the Go parent prints it, for a test to
 * compare byte for byte.
 *
 *   sorvi-parent-msvc layout
 *   sorvi-parent-msvc run TIMEOUT_MS COMMAND [PASSWORD [INPUT]]
 */
#include "client/dll/sorvi_client.h"

/* The few kernel32 functions used, declared here for want of the SDK. */
__declspec(dllimport) void* __stdcall GetStdHandle(uint32_t which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* bytes, uint32_t count,
                                              uint32_t* written, void* overlapped);
__declspec(dllimport) const wchar_t* __stdcall GetCommandLineW(void);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(uint32_t code);

#define STD_OUTPUT_HANDLE ((uint32_t)-11)
#define STD_ERROR_HANDLE ((uint32_t)-12)

/* Where Put sends bytes. ParentMain points it at standard output before it prints anything; Usage
   moves it to standard error. */
static void* out;
/* Stays set after the first failed write: Put then writes nothing more, and ParentMain turns it
   into exit code 1, so the printing functions need not check each write. */
static int writeFailed;

static void Put(const void* bytes, size_t count) {
  const unsigned char* at = (const unsigned char*)bytes;
  /* WriteFile may take fewer bytes than it was given, so the loop moves on by what was written.
     150000 bytes go as 65536, 65536 and 18928 when each write is taken whole. A write of zero
     bytes counts as a failure, since the loop would otherwise never end. */
  while (count > 0 && !writeFailed) {
    uint32_t written = 0;
    uint32_t chunk = count > 0x10000 ? 0x10000 : (uint32_t)count;
    if (!WriteFile(out, at, chunk, &written, NULL) || written == 0) writeFailed = 1;
    at += written;
    count -= written;
  }
}

static void PutText(const char* text) {
  size_t length = 0;
  while (text[length] != '\0') ++length;
  Put(text, length);
}

/* Fills the buffer from its end, so the digits need no reversing; ten places hold the largest
   value, 4294967295. 1359 lands in places 6 to 9, and Put starts at place 6. */
static void PutNumber(uint32_t value) {
  char digits[10];
  int count = 0;
  /* The test comes after the body so that 0 prints one digit. */
  do {
    digits[sizeof digits - 1 - count++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  Put(digits + sizeof digits - count, (size_t)count);
}

/* UTF-16 as UTF-8; a lone surrogate as U+FFFD, as Go's decoder gives it. */
static void PutWide(const wchar_t* text) {
  unsigned char buffer[64];
  size_t used = 0;
  for (; *text != 0; ++text) {
    uint32_t code = (uint16_t)*text;
    /* text[1] is at worst the ending zero, which is below 0xDC00, so a high surrogate at the end
       falls through to the U+FFFD case. */
    if (code >= 0xD800 && code < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
      /* D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step over the second half
         keeps the loop from reading it again as a lone surrogate. */
      code = 0x10000 + ((code - 0xD800) << 10) + ((uint16_t)text[1] - 0xDC00);
      ++text;
    } else if (code >= 0xD800 && code < 0xE000) {
      code = 0xFFFD;
    }
    /* One character takes at most four bytes, so the buffer is emptied while fewer than four are
       free. */
    if (used + 4 > sizeof buffer) {
      Put(buffer, used);
      used = 0;
    }
    if (code < 0x80) {
      buffer[used++] = (unsigned char)code;
    } else if (code < 0x800) {
      /* The shift binds tighter than the OR: U+00E9 becomes C3 A9. */
      buffer[used++] = (unsigned char)(0xC0 | code >> 6);
      buffer[used++] = (unsigned char)(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      buffer[used++] = (unsigned char)(0xE0 | code >> 12);
      buffer[used++] = (unsigned char)(0x80 | (code >> 6 & 0x3F));
      buffer[used++] = (unsigned char)(0x80 | (code & 0x3F));
    } else {
      buffer[used++] = (unsigned char)(0xF0 | code >> 18);
      buffer[used++] = (unsigned char)(0x80 | (code >> 12 & 0x3F));
      buffer[used++] = (unsigned char)(0x80 | (code >> 6 & 0x3F));
      buffer[used++] = (unsigned char)(0x80 | (code & 0x3F));
    }
  }
  Put(buffer, used);
}

static void PutField(const char* name, uint32_t value) {
  PutText(name);
  PutText(" ");
  PutNumber(value);
  PutText("\n");
}

static void PutSignedField(const char* name, int32_t value) {
  PutText(name);
  PutText(value < 0 ? " -" : " ");
  /* Negated as unsigned, because negating the lowest int32_t would overflow; that value prints as
     -2147483648. */
  PutNumber(value < 0 ? 0u - (uint32_t)value : (uint32_t)value);
  PutText("\n");
}

static void PutMember(const char* name, const wchar_t* text) {
  /* An absent member prints no line, while an empty one prints its name and a blank, so the test
     can tell them apart. */
  if (text == NULL) return;
  PutText(name);
  PutText(" ");
  PutWide(text);
  PutText("\n");
}

#define PUT_OFFSET(type, member) PutField(" " #member, (uint32_t)offsetof(type, member))

/* The structures as this compiler lays them out, for the test to hold
 * against the Go parent's and its own compiler's. */
static void PutLayout(void) {
  PutField("SorviRequest", (uint32_t)sizeof(SorviRequest));
  PUT_OFFSET(SorviRequest, size);
  PUT_OFFSET(SorviRequest, flags);
  PUT_OFFSET(SorviRequest, command);
  PUT_OFFSET(SorviRequest, password);
  PUT_OFFSET(SorviRequest, authInput);
  PUT_OFFSET(SorviRequest, sorviPath);
  PUT_OFFSET(SorviRequest, blockSize);
  PUT_OFFSET(SorviRequest, timeoutMs);
  PutField("SorviResult", (uint32_t)sizeof(SorviResult));
  PUT_OFFSET(SorviResult, size);
  PUT_OFFSET(SorviResult, outcome);
  PUT_OFFSET(SorviResult, exitCode);
  PUT_OFFSET(SorviResult, systemError);
  PUT_OFFSET(SorviResult, elevated);
  PUT_OFFSET(SorviResult, suc);
  PUT_OFFSET(SorviResult, document);
  PUT_OFFSET(SorviResult, documentLength);
  PUT_OFFSET(SorviResult, msg);
  PUT_OFFSET(SorviResult, nsrsh);
  PUT_OFFSET(SorviResult, nsrmc);
  PUT_OFFSET(SorviResult, swjg);
  PUT_OFFSET(SorviResult, hello);
  PUT_OFFSET(SorviResult, auth);
  PUT_OFFSET(SorviResult, detail);
  PUT_OFFSET(SorviResult, storage);
}

/* The order of the lines is part of the compared output. The document comes last, as raw bytes
   with no line end added, and the length before it tells where it stops. */
static void PutResult(const SorviResult* result) {
  PutSignedField("outcome", result->outcome);
  PutField("exitCode", result->exitCode);
  PutField("systemError", result->systemError);
  PutField("elevated", result->elevated);
  PutSignedField("suc", result->suc);
  PutMember("msg", result->msg);
  PutMember("nsrsh", result->nsrsh);
  PutMember("nsrmc", result->nsrmc);
  PutMember("swjg", result->swjg);
  PutMember("hello", result->hello);
  PutMember("auth", result->auth);
  PutMember("detail", result->detail);
  if (result->document != NULL) {
    PutField("document", result->documentLength);
    Put(result->document, result->documentLength);
  }
}

/* The command line split as the C runtime splits it, each argument ended
 * by a zero in one static buffer (no heap, no stack probe). */
static wchar_t arguments[32768];
/* Points into the buffer above. The program's path is left out, so argv[0] is the mode. Eight
   places are more than the five a run may use, so surplus arguments still show in argc and are
   refused. */
static const wchar_t* argv[8];
static int argc;

static int IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

static void SplitCommandLine(const wchar_t* line) {
  wchar_t* to = arguments;
  /* The program's path: quotes group, backslashes are plain. */
  int quoted = 0;
  for (; *line != 0 && (quoted || !IsBlank(*line)); ++line) {
    if (*line == L'"') quoted = !quoted;
  }
  for (;;) {
    while (IsBlank(*line)) ++line;
    if (*line == 0 || argc == (int)(sizeof argv / sizeof argv[0])) return;
    argv[argc++] = to;
    quoted = 0;
    while (*line != 0 && (quoted || !IsBlank(*line))) {
      size_t backslashes = 0;
      /* Backslashes are counted before any is copied, because their meaning depends on whether a
         quote follows. Before a quote, each pair gives one backslash, and an odd one left over
         makes the quote literal: three and a quote give one backslash and a quote, while two and a
         quote give one backslash and switch quoting. */
      while (*line == L'\\') {
        ++backslashes;
        ++line;
      }
      if (*line == L'"') {
        for (size_t i = 0; i < backslashes / 2; ++i) *to++ = L'\\';
        if (backslashes % 2 == 1) {
          *to++ = L'"';
        } else {
          quoted = !quoted;
        }
        ++line;
      } else {
        for (size_t i = 0; i < backslashes; ++i) *to++ = L'\\';
        /* Tested again because the backslashes may have been the argument's last characters;
           copying here regardless would take in the blank or step past the line's end. */
        if (*line != 0 && (quoted || !IsBlank(*line))) *to++ = *line++;
      }
    }
    *to++ = 0;
  }
}

static int Same(const wchar_t* a, const char* b) {
  while (*a != 0 && *a == (wchar_t)*b) {
    ++a;
    ++b;
  }
  return *a == 0 && *b == 0;
}

static int ParseNumber(const wchar_t* text, uint32_t* value) {
  uint32_t parsed = 0;
  if (*text == 0) return 0;
  for (; *text != 0; ++text) {
    /* Checked before multiplying, so nothing wraps: parsed may be at most 429496728, which yields
       at most 4294967289. Empty text and signs are refused too, and *value is written only on
       success. */
    if (*text < L'0' || *text > L'9' || parsed > (0xFFFFFFFFu - 9) / 10) return 0;
    parsed = parsed * 10 + (uint32_t)(*text - L'0');
  }
  *value = parsed;
  return 1;
}

static __declspec(noreturn) void Usage(void) {
  out = GetStdHandle(STD_ERROR_HANDLE);
  PutText(
      "usage: sorvi-parent-msvc layout\n"
      "       sorvi-parent-msvc run TIMEOUT_MS COMMAND [PASSWORD [INPUT]]\n");
  ExitProcess(2);
}

/* Entered without a C runtime, so it fetches its own command line and ends through ExitProcess on
   each path instead of returning. */
void __cdecl ParentMain(void) {
  SplitCommandLine(GetCommandLineW());
  out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (argc == 1 && Same(argv[0], "layout")) {
    PutLayout();
    ExitProcess(writeFailed ? 1 : 0);
  }
  SorviRequest request;
  /* The argument count is tested first, so argv[1] exists when ParseNumber stores the time bound
     straight into the request. */
  if (argc < 3 || argc > 5 || !Same(argv[0], "run") || !ParseNumber(argv[1], &request.timeoutMs)) {
    Usage();
  }
  /* The structure starts uninitialised, so each remaining field is set here; optional arguments
     not given become NULL. */
  request.size = sizeof request;
  request.flags = 0;
  request.command = argv[2];
  request.password = argc > 3 ? argv[3] : NULL;
  request.authInput = argc > 4 ? argv[4] : NULL;
  request.sorviPath = NULL;
  request.blockSize = 0;

  SorviResult result;
  result.size = sizeof result;
  SorviRun(&request, &result);
  PutResult(&result);
  /* Freed only after PutResult has read the texts and the document. The exit code tells only
     whether printing worked; a failed request shows in the printed outcome. */
  SorviFreeResult(&result);
  ExitProcess(writeFailed ? 1 : 0);
}
