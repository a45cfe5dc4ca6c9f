// Sorvi's own stack guard: seeded afresh by each process, never a fixed value,
// and a smashed frame still ends the process at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/stack_guard.h"
#include "tests/support/harness.h"

namespace {

// What the compiler library's guard holds when its seeding fails.
constexpr std::uintptr_t kLibraryFallback = static_cast<std::uintptr_t>(
    sizeof(std::uintptr_t) == 8 ? 0xFF0A000000000000ull : 0xFF0A0000ull);

std::wstring Probe() { return harness::BinDir() + L"stack_guard_probe.exe"; }

std::uintptr_t GuardOfOneRun() {
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096);
  const harness::Run run = harness::RunWith({L"guard", L"memory=" + name}, block, Probe());
  EXPECT_EQ(run.response.outcome, client::Outcome::Finished);
  EXPECT_EQ(run.response.exitCode, 0u);
  return static_cast<std::uintptr_t>(std::stoull(run.region.c_str(), nullptr, 16));
}

TEST(StackGuard, EachRunSeedsItsOwnValue) {
  const std::uintptr_t first = GuardOfOneRun();
  const std::uintptr_t second = GuardOfOneRun();
  EXPECT_NE(first, second);
  for (const std::uintptr_t guard : {first, second}) {
    SCOPED_TRACE(testing::Message() << "guard 0x" << std::hex << guard);
    EXPECT_NE(guard, kUnseededStackGuard);
    EXPECT_NE(guard, kLibraryFallback);
    EXPECT_NE(guard, 0u);
    EXPECT_EQ(guard & 0xFF, 0u) << "the low byte stops string copies";
  }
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
    {L"overrun", L"64", kStackOverrunExitCode},
    {L"fortified", L"16", 0},
    {L"fortified", L"64", kStackOverrunExitCode},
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
