// Blocks that are missing, read-only, small, or too small for the answer:
// nothing is written past the region, and the parent never reads stale input
// as an answer.
#include <gtest/gtest.h>

#include <string>

#include "tests/device/sim_run.h"
#include "tests/robust/document_check.h"
#include "tests/support/table_case.h"

namespace {

using client::BlockAccess;
using harness::PrintTo;

const std::string kPassword = "Pw-Blocks-3306";
const std::string kScenario = R"({"password": ")" + kPassword + R"("})";
// A taxpayer name of 1 MiB: its document outgrows a 64 KiB block.
const std::string kHugeName = R"({"password": ")" + kPassword + R"(", "fields": {"27": ")" +
                              std::string(1 << 20, 'N') + R"(", "71": "1", "82": "A,B"}})";

// One row of the table: a block of `size` bytes with the given access, the command run against it,
// and what the region must hold afterwards. Untouched means the 'x' fill is still there, Document
// one success document, ZeroFilled a region of zeros with no answer in it.
struct BlockCase {
  const char* name;
  const wchar_t* command;
  std::size_t size;
  BlockAccess access;
  const std::string* scenario;
  enum { Untouched, Document, ZeroFilled } expect;
};

const BlockCase kCases[] = {
    {"auth_read_only", L"auth", 4096, BlockAccess::ReadOnlyForChild, &kScenario,
     BlockCase::Untouched},
    {"valid_read_only", L"valid", 4096, BlockAccess::ReadOnlyForChild, &kScenario,
     BlockCase::Untouched},
    {"hello_one_page", L"hello", 4096, BlockAccess::ReadWrite, &kScenario, BlockCase::Document},
    {"auth_one_page", L"auth", 4096, BlockAccess::ReadWrite, &kScenario, BlockCase::Document},
    {"huge_name_valid", L"valid", 65536, BlockAccess::ReadWrite, &kHugeName, BlockCase::ZeroFilled},
    {"huge_name_hello", L"hello", 65536, BlockAccess::ReadWrite, &kHugeName, BlockCase::ZeroFilled},
    {"huge_name_fits_a_larger_block", L"hello", 4 << 20, BlockAccess::ReadWrite, &kHugeName,
     BlockCase::Document},
};

class BadBlock : public testing::TestWithParam<BlockCase> {};

TEST_P(BadBlock, WritesOnlyWithinTheRegionAndNeverLeavesStaleInput) {
  const BlockCase& c = GetParam();
  std::wstring name;
  // The block starts out filled with 'x', so that bytes the run did not write can be told from
  // zeros it did.
  client::ParentBlock block = harness::MakeBlock(name, c.size, c.access, 'x');
  simrun::Options options;
  options.scenario = *c.scenario;
  const simrun::Result result = simrun::RunWithSim(
      {c.command, L"pwd=" + win::FromUtf8(kPassword), L"memory=" + name}, block, options);

  ASSERT_EQ(result.run.response.outcome, client::Outcome::Finished);
  EXPECT_EQ(result.run.response.exitCode, 0u);
  const std::string& region = result.run.region;
  // Stops here on a size mismatch, because the comparisons below build their expected text from
  // c.size.
  ASSERT_EQ(region.size(), c.size);
  Json::Value document;
  std::string why;
  switch (c.expect) {
    case BlockCase::Untouched: EXPECT_EQ(region, std::string(c.size, 'x')); break;
    case BlockCase::Document:
      // Fills `document` as well, so the next line reads a parsed answer; these rows expect
      // success, so a well-formed failure document fails there.
      EXPECT_TRUE(HoldsOneDocument(region, document, why)) << why;
      EXPECT_TRUE(document["suc"].asBool());
      break;
    case BlockCase::ZeroFilled: EXPECT_EQ(region, std::string(c.size, '\0')); break;
  }
  // Holds for every outcome: the password is passed on the command line and in the scenario, and
  // must not turn up in the region.
  EXPECT_EQ(region.find(kPassword), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, BadBlock, testing::ValuesIn(kCases), harness::CaseName());

}  // namespace
