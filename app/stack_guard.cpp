// The stack protector's guard and failure handlers, defined here so that the
// compiler library's own are not linked in: that library seeds its guard from
// a static constructor through a cryptographic provider, which loads on every
// request and costs more than Sorvi's own work. The entry points in
// stack_guard_exe.cpp and stack_guard_dll.cpp seed the guard before any
// protected frame exists; no C runtime code before them is protected.
#include "app/stack_guard.h"

#include <windows.h>

#include <cstdint>

extern "C" {

// Compiled code reads the guard by this name. Until seeded it holds the
// unseeded mark, which a test checks has gone.
std::uintptr_t __stack_chk_guard = kUnseededStackGuard;

[[noreturn]] void __stack_chk_fail(void);
// The fortified headers declare this one already, with the GNU spelling.
__attribute__((noreturn)) void __chk_fail(void);

}  // extern "C"

namespace {

// A smashed frame cannot be trusted to unwind or report: end at once.
[[noreturn]] void EndProcessOnOverrun() {
  TerminateProcess(GetCurrentProcess(), kStackOverrunExitCode);
  __builtin_trap();
}

using GenRandom = BOOLEAN(WINAPI*)(PVOID, ULONG);

}  // namespace

// RtlGenRandom comes from the system's random source without a provider;
// counters, time, ids and an address are mixed in as well, so the guard is
// never a constant even where that source is missing.
__attribute__((no_stack_protector)) void SeedStackGuard() {
  std::uintptr_t seed = 0;
  if (HMODULE module = LoadLibraryExW(L"cryptbase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    if (auto generate = reinterpret_cast<GenRandom>(
            reinterpret_cast<void*>(GetProcAddress(module, "SystemFunction036")))) {
      generate(&seed, sizeof seed);
    }
  }
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  std::uint64_t mix = static_cast<std::uint64_t>(counter.QuadPart);
  mix ^= (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  mix ^= static_cast<std::uint64_t>(GetCurrentProcessId()) << 16;
  mix ^= static_cast<std::uint64_t>(GetCurrentThreadId()) << 40;
  mix ^= GetTickCount64();
  mix ^= reinterpret_cast<std::uintptr_t>(&counter);
  std::uintptr_t guard =
      seed ^ static_cast<std::uintptr_t>(mix ^ (mix >> 32) * 0x9E3779B97F4A7C15ull);
  // One zero byte stops string copies from reading or writing past it; the
  // unseeded mark stays impossible.
  guard &= ~static_cast<std::uintptr_t>(0xFF);
  if (guard == 0 || guard == kUnseededStackGuard) guard = kUnseededStackGuard ^ 0xA5A5A500u;
  __stack_chk_guard = guard;
}

extern "C" {

void __stack_chk_fail(void) { EndProcessOnOverrun(); }
void __chk_fail(void) { EndProcessOnOverrun(); }

std::uintptr_t StackGuardValue(void) { return __stack_chk_guard; }

}  // extern "C"
