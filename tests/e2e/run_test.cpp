// The real Sorvi.exe as a child process against real named blocks.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/device/sim_run.h"
#include "tests/support/harness.h"
#include "tests/support/table_case.h"
#include "win/unique_resource.h"

namespace {

using client::BlockAccess;
using harness::FromHex;
using harness::PrintTo;

const std::string kSucAlone =
    FromHex("7B 0A 09 22 73 75 63 22 20 3A 20 74 72 75 65 0A 7D 0A") + "\n";

struct WordCase {
  const char* name;
  std::vector<std::wstring> before;  // arguments before memory=
};

const WordCase kUnmatched[] = {
    {"unknown_word", {L"status"}}, {"other_letter_case", {L"Check"}},
    {"upper_case", {L"CHECK"}},    {"cmdkey_as_first_argument", {L"cmdkey=check"}},
    {"memory_alone", {}},
};

class UnmatchedWord : public testing::TestWithParam<WordCase> {};

// A block that held a longer input gets the plain success form, nothing of
// the input left, the rest of the region zero.
TEST_P(UnmatchedWord, WritesSucAloneOverOldContent) {
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 65536, BlockAccess::ReadWrite, 'x');
  std::vector<std::wstring> arguments = GetParam().before;
  arguments.push_back(L"memory=" + name);
  const harness::Run run = harness::RunWith(arguments, block);
  EXPECT_TRUE(harness::AnsweredWith(run, kSucAlone));
}

INSTANTIATE_TEST_SUITE_P(Table, UnmatchedWord, testing::ValuesIn(kUnmatched), harness::CaseName());

struct UntouchedCase {
  const char* name;
  BlockAccess access;
  bool passName;
};

const UntouchedCase kUntouched[] = {
    {"no_arguments", BlockAccess::ReadWrite, false},
    {"read_only_block", BlockAccess::ReadOnlyForChild, true},
};

class UntouchedBlock : public testing::TestWithParam<UntouchedCase> {};

TEST_P(UntouchedBlock, EndsWithCodeZeroAndWritesNothing) {
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096, GetParam().access, 'x');
  std::vector<std::wstring> arguments;
  if (GetParam().passName) arguments = {L"check", L"memory=" + name};
  const harness::Run run = harness::RunWith(arguments, block);
  ASSERT_EQ(run.response.outcome, client::Outcome::Finished);
  EXPECT_EQ(run.response.exitCode, 0u);
  EXPECT_EQ(run.region, std::string(4096, 'x'));
}

INSTANTIATE_TEST_SUITE_P(Table, UntouchedBlock, testing::ValuesIn(kUntouched), harness::CaseName());

// The run is given a block of its own to read back; `memory` names another.
TEST(Run, MemoryNamingNoBlockStillEndsWithCodeZero) {
  std::wstring given;
  client::ParentBlock block = harness::MakeBlock(given, 4096, BlockAccess::ReadWrite, 'x');
  const std::wstring name = client::UniqueBlockName();
  const simrun::Result result = simrun::RunWithSim({L"valid", L"memory=" + name}, block, {});
  ASSERT_EQ(result.run.response.outcome, client::Outcome::Finished);
  EXPECT_EQ(result.run.response.exitCode, 0u);
  // No call and no instance of the key.
  EXPECT_TRUE(result.journal.empty());
  EXPECT_TRUE(result.events.empty());
  // Nothing of that name is left for a parent to open. One made and closed
  // within the run would be gone too; the writer's log shows there was none
  // (LoggedNoBlock in the device tests).
  const win::UniqueHandle left(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()));
  EXPECT_FALSE(left);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Executable, ManifestRequiresAdministrator) {
  const std::wstring exe = harness::SorviExe();
  ACTCTXW context{};
  context.cbSize = sizeof context;
  context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  context.lpSource = exe.c_str();
  context.lpResourceName = MAKEINTRESOURCEW(1);
  const HANDLE handle = CreateActCtxW(&context);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level{};
  SIZE_T written = 0;
  EXPECT_TRUE(QueryActCtxW(0, handle, nullptr, RunlevelInformationInActivationContext, &level,
                           sizeof level, &written));
  EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_REQUIRE_ADMIN);
  ReleaseActCtx(handle);
}

TEST(Executable, CarriesAVersionResource) {
  DWORD ignored = 0;
  EXPECT_GT(GetFileVersionInfoSizeW(harness::SorviExe().c_str(), &ignored), 0u);
}

}  // namespace
