#pragma once

#include <cstdint>
#include <string_view>

// Sorvi's stack-protector guard. A program or DLL links sorvi_stack_guard and
// takes SorviWindowsStartup, SorviConsoleStartup or SorviDllStartup as its
// entry point: see sorvi_own_stack_guard in cmake/hardening.cmake.

namespace runtime {

// The guard's value before the entry point seeds it.
inline constexpr std::uintptr_t kUnseededStackGuard =
    static_cast<std::uintptr_t>(0x5EED00005EED0000ull);

// How a process ends when a canary was smashed: STATUS_STACK_BUFFER_OVERRUN.
inline constexpr unsigned kStackOverrunExitCode = 0xC0000409u;

// The guard as it stands now; only a test reads it, through
// stack_guard_probe.
std::uintptr_t StackGuardValue();

// Where the guard's seed came from: a random source, in the order they are
// tried, or the clocks, ids and an address when none of them answered.
enum class StackGuardSource : unsigned {
  Unseeded,
  RtlGenRandom,
  ProcessPrng,
  BCryptGenRandom,
  Clocks
};

// This process's; only a test reads it, through stack_guard_probe.
StackGuardSource StackGuardSeedSource();

constexpr std::string_view StackGuardSourceName(StackGuardSource source) {
  switch (source) {
    case StackGuardSource::Unseeded: return "unseeded";
    case StackGuardSource::RtlGenRandom: return "RtlGenRandom";
    case StackGuardSource::ProcessPrng: return "ProcessPrng";
    case StackGuardSource::BCryptGenRandom: return "BCryptGenRandom";
    case StackGuardSource::Clocks: return "clocks";
  }
  return "unknown";
}

// Sets the guard from the first random source that answers, or from the
// clocks when none does; only an entry point calls it, before any protected
// frame runs.
void SeedStackGuard();

}  // namespace runtime
