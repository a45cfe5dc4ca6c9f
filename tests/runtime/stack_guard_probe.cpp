// Built with the project's flags and Sorvi's own stack guard, like Sorvi.exe.
//   stack_guard_probe guard memory=NAME   writes its guard, in hex, and the name of
//                                         the source that seeded it to the block
//   stack_guard_probe overrun N           writes N bytes into a 16-byte frame buffer
//   stack_guard_probe fortified N         copies N bytes into it through memcpy
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

#include "runtime/stack_guard.h"

namespace {

// Through a volatile pointer, so the compiler can see neither the length nor
// the overrun.
__attribute__((noinline)) int Overrun(std::size_t count) {
  char buffer[16];
  volatile char* volatile out = buffer;
  for (std::size_t i = 0; i < count; ++i) out[i] = 'x';
  return buffer[0];
}

__attribute__((noinline)) int Fortified(std::size_t count) {
  static const char source[256] = {};
  char buffer[16];
  std::memcpy(buffer, source, count);
  return buffer[0];
}

int WriteGuard(const wchar_t* name) {
  HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name);
  if (mapping == nullptr) return 2;
  void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
  if (view != nullptr) {
    const std::string_view source = runtime::StackGuardSourceName(runtime::StackGuardSeedSource());
    std::snprintf(static_cast<char*>(view), 64, "%llx %.*s",
                  static_cast<unsigned long long>(runtime::StackGuardValue()),
                  static_cast<int>(source.size()), source.data());
    UnmapViewOfFile(view);
  }
  CloseHandle(mapping);
  return view != nullptr ? 0 : 3;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  const std::size_t count = argc > 2 ? std::wcstoul(argv[2], nullptr, 10) : 0;
  if (mode == L"guard" && argc > 2 && std::wcsncmp(argv[2], L"memory=", 7) == 0) {
    return WriteGuard(argv[2] + 7);
  }
  if (mode == L"overrun") return Overrun(count) == 'x' ? 0 : 4;
  if (mode == L"fortified") return Fortified(count) == 0 ? 0 : 4;
  return 1;
}
