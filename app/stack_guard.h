#pragma once

#include <cstdint>

// Sorvi's stack-protector guard. A program or DLL links sorvi_stack_guard and
// takes SorviWindowsStartup, SorviConsoleStartup or SorviDllStartup as its
// entry point: see sorvi_own_stack_guard in cmake/hardening.cmake.

// The guard's value before the entry point seeds it.
inline constexpr std::uintptr_t kUnseededStackGuard =
    static_cast<std::uintptr_t>(0x5EED00005EED0000ull);

// How a process ends when a canary was smashed: STATUS_STACK_BUFFER_OVERRUN.
inline constexpr unsigned kStackOverrunExitCode = 0xC0000409u;

extern "C" std::uintptr_t StackGuardValue(void);

// Sets the guard from a fresh random value; only an entry point calls it,
// before any protected frame runs.
void SeedStackGuard();
