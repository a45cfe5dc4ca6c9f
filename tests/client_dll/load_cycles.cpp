// Loads and unloads sorvi-client.dll again and again, as a host that
// unloads its plug-ins does, in a process of its own:
//   sorvi-client-cycles DLL COUNT
// prints what the process held before the first load, after the first
// load and unload, and after COUNT more, and whether the DLL is still
// loaded after the last FreeLibrary.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "client/dll/sorvi_client.h"
#include "tests/client_dll/process_counts.h"

namespace {

// One load, one call through an export found by name, one unload.
bool Cycle(const wchar_t* dll) {
  const HMODULE module = LoadLibraryW(dll);
  if (module == nullptr) return false;
  const auto version = reinterpret_cast<SorviClientVersionFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "SorviClientVersion")));
  const bool called = version != nullptr && version(nullptr) != 0;
  return FreeLibrary(module) != FALSE && called;
}

struct Counts {
  unsigned long long handles = 0;
  unsigned long long committed = 0;
};

Counts Now() { return {dlltest::OpenHandles().value_or(0), dlltest::CommittedPrivateBytes()}; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const wchar_t* dll = argv[1];
  const long count = std::wcstol(argv[2], nullptr, 10);
  const Counts before = Now();
  if (!Cycle(dll)) return 3;
  const Counts first = Now();
  for (long i = 0; i < count; ++i) {
    if (!Cycle(dll)) return 4;
  }
  const Counts after = Now();
  std::printf("handles %llu %llu %llu\n", before.handles, first.handles, after.handles);
  std::printf("committed %llu %llu %llu\n", before.committed, first.committed, after.committed);
  std::printf("loaded %d\n", GetModuleHandleW(dll) != nullptr ? 1 : 0);
  return 0;
}
