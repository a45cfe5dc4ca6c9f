// A parent in a folder of its own that loads sorvi-client.dll from another
// by its full path, as a hosted runtime (node.exe, java.exe) or a parent
// with a vendor folder does:
//   sorvi-client-host DLL SORVIPATH...
// makes one check for each SORVIPATH ("(null)" for a null one) and prints
// one line each: the outcome, the system's error, the document's bytes in
// hex and the detail in UTF-8, separated by tabs.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <iostream>
#include <string>

#include "client/dll/sorvi_client.h"
#include "tests/support/start_retry.h"
#include "win/code_page.h"

namespace {

template <typename Function>
Function Find(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

std::string Hex(const unsigned char* bytes, uint32_t length) {
  std::string hex;
  char pair[4];
  for (uint32_t i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", bytes[i]);
    hex += pair;
  }
  return hex;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const HMODULE dll = LoadLibraryW(argv[1]);
  if (dll == nullptr) return 3;
  const auto run = Find<SorviRunFunction>(dll, "SorviRun");
  const auto freeResult = Find<SorviFreeResultFunction>(dll, "SorviFreeResult");
  if (run == nullptr || freeResult == nullptr) return 4;
  for (int i = 2; i < argc; ++i) {
    SorviRequest request{};
    request.size = sizeof request;
    request.command = L"check";
    request.sorviPath = std::wcscmp(argv[i], L"(null)") == 0 ? nullptr : argv[i];
    // Its retries go to standard error: the test reads the output.
    SorviResult result{};
    harness::RetryRefusedStart(
        "Sorvi.exe (sorviPath " + win::ToUtf8(argv[i]) + ") check",
        [&] {
          if (result.size != 0) freeResult(&result);
          result = SorviResult{};
          result.size = sizeof result;
          run(&request, &result);
          return result.outcome == SORVI_START_FAILED ? result.systemError : 0u;
        },
        std::cerr);
    const std::string document =
        result.document != nullptr ? Hex(result.document, result.documentLength) : "";
    const std::string detail = result.detail != nullptr ? win::ToUtf8(result.detail) : "";
    std::printf("%ld\t%lu\t%s\t%s\n", static_cast<long>(result.outcome),
                static_cast<unsigned long>(result.systemError), document.c_str(), detail.c_str());
    freeResult(&result);
  }
  return 0;
}
