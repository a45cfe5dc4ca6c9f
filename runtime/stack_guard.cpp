// The stack protector's guard and failure handlers, defined here so that the
// compiler library's own are not linked in: that library seeds its guard from
// a static constructor through a cryptographic provider, which loads on every
// request and costs more than Sorvi's own work. The entry points in
// stack_guard_exe.cpp and stack_guard_dll.cpp seed the guard before any
// protected frame exists; no C runtime code before them is protected, nor is
// any function of ours that the seeding calls.
#include "runtime/stack_guard.h"

#include <windows.h>

#include <cstdint>

extern "C" {

// Compiled code reads the guard by this name. Until seeded it holds the
// unseeded mark, which a test checks has gone.
std::uintptr_t __stack_chk_guard = runtime::kUnseededStackGuard;

[[noreturn]] void __stack_chk_fail(void);
// The fortified headers declare this one already, with the GNU spelling.
__attribute__((noreturn)) void __chk_fail(void);

// RtlGenRandom by its exported name: ntsecapi.h's macro for it would rename
// StackGuardSource::RtlGenRandom.
DECLSPEC_IMPORT BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

}  // extern "C"

namespace runtime {
namespace {

// A smashed frame cannot be trusted to unwind or report: end at once.
[[noreturn]] void EndProcessOnOverrun() {
  TerminateProcess(GetCurrentProcess(), kStackOverrunExitCode);
  __builtin_trap();
}

using ProcessPrngFunction = BOOL(WINAPI*)(PBYTE, SIZE_T);
using BCryptGenRandomFunction = LONG(WINAPI*)(void*, PUCHAR, ULONG, ULONG);
constexpr ULONG kSystemPreferredRng = 0x00000002;  // BCRYPT_USE_SYSTEM_PREFERRED_RNG

StackGuardSource seedSource = StackGuardSource::Unseeded;

// A function of a module the process has already loaded, or null: the
// seeding loads nothing, which keeps it safe under the loader lock that
// SorviDllStartup runs in.
__attribute__((no_stack_protector)) void* LoadedFunction(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  return handle != nullptr ? reinterpret_cast<void*>(GetProcAddress(handle, name)) : nullptr;
}

// RtlGenRandom (advapi32's SystemFunction036) first: it exists from Windows 7
// on and in Wine, needs no provider, and is imported, so the loader has
// mapped advapi32 (and on Windows the cryptbase it forwards to) and
// initialised it before any of our entry points runs. ProcessPrng and
// BCryptGenRandom follow where their modules happen to be loaded.
__attribute__((no_stack_protector)) StackGuardSource FillFromSystem(std::uintptr_t& seed) {
  if (SystemFunction036(&seed, sizeof seed)) return StackGuardSource::RtlGenRandom;
  if (auto prng = reinterpret_cast<ProcessPrngFunction>(
          LoadedFunction(L"bcryptprimitives.dll", "ProcessPrng"));
      prng != nullptr && prng(reinterpret_cast<PBYTE>(&seed), sizeof seed)) {
    return StackGuardSource::ProcessPrng;
  }
  if (auto generate = reinterpret_cast<BCryptGenRandomFunction>(
          LoadedFunction(L"bcrypt.dll", "BCryptGenRandom"));
      generate != nullptr &&
      generate(nullptr, reinterpret_cast<PUCHAR>(&seed), sizeof seed, kSystemPreferredRng) == 0) {
    return StackGuardSource::BCryptGenRandom;
  }
  return StackGuardSource::Clocks;
}

// The last resort: counters, time, ids and an address, so the guard is never
// a constant. For a known process id these give only a few thousand guards
// a second.
__attribute__((no_stack_protector)) std::uintptr_t MixClocks() {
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
  return static_cast<std::uintptr_t>(mix ^ (mix >> 32) * 0x9E3779B97F4A7C15ull);
}

}  // namespace

__attribute__((no_stack_protector)) void SeedStackGuard() {
  std::uintptr_t seed = 0;
  seedSource = FillFromSystem(seed);
  std::uintptr_t guard = seedSource == StackGuardSource::Clocks ? MixClocks() : seed;
  // One zero byte stops string copies from reading or writing past it; the
  // unseeded mark stays impossible.
  guard &= ~static_cast<std::uintptr_t>(0xFF);
  if (guard == 0 || guard == kUnseededStackGuard) guard = kUnseededStackGuard ^ 0xA5A5A500u;
  __stack_chk_guard = guard;
}

std::uintptr_t StackGuardValue() { return __stack_chk_guard; }

StackGuardSource StackGuardSeedSource() { return seedSource; }

}  // namespace runtime

extern "C" {

void __stack_chk_fail(void) { runtime::EndProcessOnOverrun(); }
void __chk_fail(void) { runtime::EndProcessOnOverrun(); }

}  // extern "C"
