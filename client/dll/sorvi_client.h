/*
 * sorvi_client.h: one request to Sorvi.exe from a parent in any language,
 * through sorvi-client.dll.
 *
 * The DLL does the parent's side of the protocol: it creates a block with a
 * name no other program can guess, places the auth input in the code page
 * Sorvi reads it in (and refuses what that code page cannot hold), starts
 * Sorvi.exe with NUL as its standard handles (elevated when the system asks
 * for it), waits, and reads and checks the answer.
 *
 * Plain C. Texts are UTF-16 (wchar_t on Windows), ended by a zero. Every
 * structure starts with its size in bytes: set it to sizeof the structure
 * you compiled with. A later release adds fields only at the end, and
 * serves every size from the first release's (SORVI_..._V1_SIZE) up,
 * reading and writing only what the caller's size covers: a field the
 * caller's structure does not reach takes its default. A smaller size is
 * refused.
 * Functions use __stdcall and are exported undecorated on both bitnesses.
 * Safe to call from several threads at once.
 *
 * Sorvi.exe is looked for in the folder of sorvi-client.dll itself, not
 * beside the process's program (a hosted parent's is node.exe, java.exe,
 * dotnet.exe or python.exe), and never in the working folder or on the
 * search path: see SorviRequest.sorviPath.
 *
 * Once loaded, the DLL stays loaded until the process ends: FreeLibrary
 * leaves it in place, since the static C++ runtime in it would not give
 * back what it takes at each load.
 */
#ifndef SORVI_CLIENT_H
#define SORVI_CLIENT_H

/* A C header, read by C compilers too. */
/* NOLINTBEGIN(modernize-deprecated-headers, modernize-use-using) */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SORVI_CALL __stdcall
#ifdef SORVI_CLIENT_BUILD
#define SORVI_CLIENT_API
#else
#define SORVI_CLIENT_API __declspec(dllimport)
#endif

/* What became of a request: SorviRun's return value and SorviResult.outcome.
 * SorviOutcomeText gives a text for each. */
enum SorviOutcome {
  SORVI_ANSWERED = 0,               /* Sorvi answered: suc, the members and document are set */
  SORVI_NO_ANSWER_EXIT_CODE = 1,    /* Sorvi.exe ended with a code other than 0 (exitCode) */
  SORVI_NO_ANSWER_UNCHANGED = 2,    /* it ended, but the block still holds the auth input */
  SORVI_NO_ANSWER_EMPTY = 3,        /* it ended, but the block holds nothing */
  SORVI_NO_ANSWER_NOT_A_RESULT = 4, /* the block holds no result document of the command
                                       (detail says why; document holds the bytes) */
  SORVI_START_FAILED = 5,           /* Sorvi.exe could not be started, or is no Windows
                                       executable (systemError, detail) */
  SORVI_TIMED_OUT = 6,              /* no end within the timeout; the process was ended */
  SORVI_BLOCK_FAILED = 7,           /* the block could not be created (systemError, detail) */
  SORVI_INVALID_REQUEST = 8,        /* a null pointer, a size too small, an unknown flag or
                                       command word, a sorviPath that depends on the current
                                       folder, a command line too long (detail) */
  SORVI_UNENCODABLE_INPUT = 9,      /* the auth input's code page cannot hold it (detail) */
  SORVI_EMPTY_AUTH_INPUT = 10,      /* auth with an empty input, not allowed by the flags */
  SORVI_OUT_OF_MEMORY = 11,
  SORVI_INTERNAL_ERROR = 12 /* a fault of the DLL itself (detail) */
};

/* SorviRequest.flags */
/* Sorvi signs an empty input as any other, so an input the parent forgot
 * looks signed: refused unless this flag is set. */
#define SORVI_FLAG_ALLOW_EMPTY_AUTH_INPUT 0x1u

typedef struct SorviRequest {
  uint32_t size;            /* sizeof(SorviRequest) */
  uint32_t flags;           /* SORVI_FLAG_... */
  const wchar_t* command;   /* "check", "valid", "hello" or "auth" */
  const wchar_t* password;  /* pwd=; NULL or "" for none */
  const wchar_t* authInput; /* the data auth signs; read for auth only */
  /* Sorvi.exe's path: a full one (C:\..., \\server\...), or one relative to
   * the folder of sorvi-client.dll; NULL or "": the Sorvi.exe in that
   * folder. One that depends on the process's current drive or folder
   * (C:Sorvi.exe, \Sorvi.exe) is refused as SORVI_INVALID_REQUEST. */
  const wchar_t* sorviPath;
  uint32_t blockSize; /* bytes, the auth input and its zero among them; 0: 65536 */
  uint32_t timeoutMs; /* 0: 30000 */
} SorviRequest;

typedef struct SorviResult {
  uint32_t size;        /* set by the caller: sizeof(SorviResult) */
  int32_t outcome;      /* enum SorviOutcome */
  uint32_t exitCode;    /* Sorvi.exe's, when it ended */
  uint32_t systemError; /* the system's error code for SORVI_START_FAILED and
                           SORVI_BLOCK_FAILED */
  uint32_t elevated;    /* 1: started through the elevation prompt */
  int32_t suc;          /* the document's "suc": 1 or 0, when answered */
  /* The document's bytes as Sorvi wrote them (UTF-8, its final LF
   * included), up to the first zero; NULL when there is no document of
   * Sorvi's. Not ended by a zero: documentLength counts the bytes. */
  const unsigned char* document;
  uint32_t documentLength;
  /* The document's members, NULL when absent. A member that holds U+0000
   * ends at that zero here (document holds it whole), and detail says so. */
  const wchar_t* msg;
  const wchar_t* nsrsh;
  const wchar_t* nsrmc;
  const wchar_t* swjg;
  const wchar_t* hello;
  const wchar_t* auth;
  /* What went wrong, in English; NULL when nothing did. For
   * SORVI_START_FAILED and SORVI_BLOCK_FAILED it names what was tried
   * (Sorvi.exe's full path and whether it was the one beside
   * sorvi-client.dll; the block's size) and the system's text for
   * systemError. When answered, it names any member that holds U+0000. */
  const wchar_t* detail;
  void* storage; /* the DLL's; SorviFreeResult frees it */
} SorviResult;

/* The sizes of the first release's structures, on either bitness. */
#define SORVI_REQUEST_V1_SIZE (offsetof(SorviRequest, timeoutMs) + sizeof(uint32_t))
#define SORVI_RESULT_V1_SIZE (offsetof(SorviResult, storage) + sizeof(void*))

/* Makes one request. Fills *result (its size set by the caller) and returns
 * its outcome. Free the result with SorviFreeResult, whatever the outcome.
 * With a null result, or one whose size is below SORVI_RESULT_V1_SIZE,
 * nothing is written and SORVI_INVALID_REQUEST is returned; a null request,
 * or one whose size is below SORVI_REQUEST_V1_SIZE, is SORVI_INVALID_REQUEST
 * with a detail. */
SORVI_CLIENT_API int32_t SORVI_CALL SorviRun(const SorviRequest* request, SorviResult* result);

/* Frees what SorviRun handed out and clears the pointers; a cleared or null
 * result, or one whose size is below SORVI_RESULT_V1_SIZE, is left alone. */
SORVI_CLIENT_API void SORVI_CALL SorviFreeResult(SorviResult* result);

/* A text for an outcome code, in English, owned by the DLL and never freed;
 * an unknown code has a text too. */
SORVI_CLIENT_API const wchar_t* SORVI_CALL SorviOutcomeText(int32_t outcome);

/* This DLL's release, as a number to compare (major * 10000 + minor * 100
 * + patch: 10203 for 1.2.3); *text, when text is not NULL, gets the same as
 * a text ("1.2.3"), owned by the DLL and never freed. */
SORVI_CLIENT_API uint32_t SORVI_CALL SorviClientVersion(const wchar_t** text);

/* For GetProcAddress. */
typedef int32_t(SORVI_CALL* SorviRunFunction)(const SorviRequest*, SorviResult*);
typedef void(SORVI_CALL* SorviFreeResultFunction)(SorviResult*);
typedef const wchar_t*(SORVI_CALL* SorviOutcomeTextFunction)(int32_t);
typedef uint32_t(SORVI_CALL* SorviClientVersionFunction)(const wchar_t**);

#ifdef __cplusplus
}
#endif
/* NOLINTEND(modernize-deprecated-headers, modernize-use-using) */

#endif /* SORVI_CLIENT_H */
