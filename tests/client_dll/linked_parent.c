/* A C parent linked against the shipped MinGW import library, as a MinGW
 * team builds one: sorvi-client-linked SORVI_EXE COMMAND [PASSWORD [INPUT]]
 * prints the outcome code, a blank and the document's bytes, or, when
 * Sorvi.exe did not start, the system's error on standard error;
 * sorvi-client-linked version prints the DLL's version number and text. */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <wchar.h>

#include "client/dll/sorvi_client.h"

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && wcscmp(argv[1], L"version") == 0) {
    const wchar_t* text = NULL;
    const uint32_t number = SorviClientVersion(&text);
    printf("%lu %ls", (unsigned long)number, text);
    return 0;
  }
  if (argc < 3) return 2;
  _setmode(_fileno(stdout), _O_BINARY); /* the document's bytes as they are */
  SorviRequest request = {.size = sizeof request};
  request.sorviPath = argv[1];
  request.command = argv[2];
  request.password = argc > 3 ? argv[3] : NULL;
  request.authInput = argc > 4 ? argv[4] : NULL;
  SorviResult result = {.size = sizeof result};
  const int32_t outcome = SorviRun(&request, &result);
  if (outcome == SORVI_START_FAILED) {
    fprintf(stderr, "Sorvi.exe did not start (error %lu)\n", (unsigned long)result.systemError);
    SorviFreeResult(&result);
    return 1;
  }
  printf("%ld ", (long)outcome);
  if (result.document != NULL) fwrite(result.document, 1, result.documentLength, stdout);
  SorviFreeResult(&result);
  return 0;
}
