// Sorvi's own stack guard: seeded afresh by each process from a random
// source, never a fixed value, and a smashed frame still ends the process at
// once.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <string>

#include "runtime/stack_guard.h"
#include "tests/support/harness.h"

namespace {

// What the compiler library's guard holds when its seeding fails.
constexpr std::uintptr_t kLibraryFallback = static_cast<std::uintptr_t>(
    sizeof(std::uintptr_t) == 8 ? 0xFF0A000000000000ull : 0xFF0A0000ull);

std::wstring Probe() { return harness::BinDir() + L"stack_guard_probe.exe"; }

struct Seeded {
  std::uintptr_t guard = 0;
  std::string source;
};

Seeded OneRun() {
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096);
  const harness::Run run = harness::RunWith({L"guard", L"memory=" + name}, block, Probe());
  EXPECT_EQ(run.response.outcome, client::Outcome::Finished);
  EXPECT_EQ(run.response.exitCode, 0u);
  Seeded seeded;
  std::istringstream(run.region.c_str()) >> std::hex >> seeded.guard >> seeded.source;
  return seeded;
}

// Many runs start within one second; the clocks, the ids and an address give
// only a few thousand guards there, so each run must take a random seed.
TEST(StackGuard, RunsInQuickSuccessionEachTakeARandomSeed) {
  constexpr std::size_t kRuns = 32;
  std::set<std::uintptr_t> guards;
  for (std::size_t i = 0; i < kRuns; ++i) {
    const Seeded run = OneRun();
    EXPECT_EQ(run.source, runtime::StackGuardSourceName(runtime::StackGuardSource::RtlGenRandom))
        << "run " << i;
    EXPECT_NE(run.guard, runtime::kUnseededStackGuard);
    EXPECT_NE(run.guard, kLibraryFallback);
    EXPECT_NE(run.guard, 0u);
    EXPECT_EQ(run.guard & 0xFF, 0u) << "the low byte stops string copies";
    guards.insert(run.guard);
  }
  EXPECT_EQ(guards.size(), kRuns) << "two runs shared a guard";
}

struct SmashCase {
  const wchar_t* mode;
  const wchar_t* count;
  unsigned long exitCode;
};

void PrintTo(const SmashCase& c, std::ostream* os) {
  *os << std::string(c.mode, c.mode + wcslen(c.mode)) << ' '
      << std::string(c.count, c.count + wcslen(c.count));
}

const SmashCase kSmashCases[] = {
    {L"overrun", L"16", 0},
    {L"overrun", L"64", runtime::kStackOverrunExitCode},
    {L"fortified", L"16", 0},
    {L"fortified", L"64", runtime::kStackOverrunExitCode},
};

class SmashedFrame : public testing::TestWithParam<SmashCase> {};

TEST_P(SmashedFrame, EndsTheProcessWithTheOverrunCode) {
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096);
  const harness::Run run = harness::RunWith({GetParam().mode, GetParam().count}, block, Probe());
  ASSERT_EQ(run.response.outcome, client::Outcome::Finished);
  EXPECT_EQ(run.response.exitCode, GetParam().exitCode);
}

INSTANTIATE_TEST_SUITE_P(Table, SmashedFrame, testing::ValuesIn(kSmashCases));

}  // namespace
