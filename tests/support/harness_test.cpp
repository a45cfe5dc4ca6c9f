// What a failed block check says: the outcome, the exit code, or the byte
// that differs with the hex around it on both sides. Which starts are made
// again, and what each retry says.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/start_retry.h"
#include "tests/support/table_case.h"

namespace {

using harness::PrintTo;

struct AnswerCase {
  const char* name;
  client::Outcome outcome;
  unsigned long exitCode;
  unsigned long error;
  std::string region;
  std::string blockText;
  std::string message;  // empty: the check passes
};

using client::Outcome;
const std::string kZeros(4, '\0');

const AnswerCase kAnswerCases[] = {
    {"text_then_zeros", Outcome::Finished, 0, 0, "ab\n\n" + kZeros, "ab\n\n", ""},
    {"text_fills_the_region", Outcome::Finished, 0, 0, "ab\n\n", "ab\n\n", ""},
    {"timed_out", Outcome::TimedOut, 0, 0, "ab\n\n", "ab\n\n", "the run timed out (error 0)"},
    {"not_started", Outcome::StartFailed, 0, 1359, "", "ab\n\n",
     "the run did not start (error 1359)"},
    {"exit_code", Outcome::Finished, 3, 0, "ab\n\n", "ab\n\n", "exit code 3, not 0"},
    {"byte_differs", Outcome::Finished, 0, 0, "{\"a\"}\n\n" + kZeros, "{\"b\"}\n\n",
     "the text differs at byte 2 of 7 (region 11 bytes)\n"
     "  got:  @0: 7B 22 [61] 22 7D 0A 0A 00 00 00 00\n"
     "  want: @0: 7B 22 [62] 22 7D 0A 0A"},
    {"difference_far_in", Outcome::Finished, 0, 0, std::string(20, 'a') + "b" + std::string(9, 'a'),
     std::string(30, 'a'),
     "the text differs at byte 20 of 30 (region 30 bytes)\n"
     "  got:  @8: 61 61 61 61 61 61 61 61 61 61 61 61 [62] 61 61 61 61 61 61 61 61 61\n"
     "  want: @8: 61 61 61 61 61 61 61 61 61 61 61 61 [61] 61 61 61 61 61 61 61 61 61"},
    {"region_ends_inside_the_text", Outcome::Finished, 0, 0, "ab", "abc",
     "the text differs at byte 2 of 3 (region 2 bytes)\n"
     "  got:  @0: 61 62 [end]\n"
     "  want: @0: 61 62 [63]"},
    {"byte_after_the_text", Outcome::Finished, 0, 0, std::string("ab\0\0x\0", 6), "ab",
     "byte 4 after the text of 2 bytes is 78, not zero\n"
     "  got:  @0: 61 62 00 00 [78] 00"},
};

class AnsweredWithCases : public testing::TestWithParam<AnswerCase> {};

TEST_P(AnsweredWithCases, NamesWhatDiffered) {
  const AnswerCase& c = GetParam();
  harness::Run run;
  run.response.outcome = c.outcome;
  run.response.exitCode = c.exitCode;
  run.response.error = c.error;
  run.region = c.region;
  const testing::AssertionResult answered = harness::AnsweredWith(run, c.blockText);
  EXPECT_EQ(static_cast<bool>(answered), c.message.empty());
  EXPECT_EQ(answered.message(), c.message);
}

INSTANTIATE_TEST_SUITE_P(Table, AnsweredWithCases, testing::ValuesIn(kAnswerCases),
                         harness::CaseName());

struct RetryCase {
  const char* name;
  std::vector<unsigned long> errors;  // each try's, in turn
  int tries;
  std::string said;
};

std::string Retry(int nextTry) {
  return "[retry] Sorvi.exe check: Wine refused its start (error 1359), try " +
         std::to_string(nextTry) + " of 5\n";
}

constexpr unsigned long kRefused = harness::kStartRefused;

const RetryCase kRetryCases[] = {
    {"started", {0}, 1, ""},
    {"refused_twice_then_started", {kRefused, kRefused, 0}, 3, Retry(2) + Retry(3)},
    {"another_error", {2, 0}, 1, ""},                               // ERROR_FILE_NOT_FOUND
    {"refused_then_another_error", {kRefused, 5, 0}, 2, Retry(2)},  // ERROR_ACCESS_DENIED
    // Given up after five, the last result kept: the sixth start is not made.
    {"refused_every_time",
     {kRefused, kRefused, kRefused, kRefused, kRefused, 0},
     5,
     Retry(2) + Retry(3) + Retry(4) + Retry(5)},
};

class RetryRefusedStartCases : public testing::TestWithParam<RetryCase> {};

TEST_P(RetryRefusedStartCases, TriesAgainOnlyARefusedStart) {
  const RetryCase& c = GetParam();
  std::ostringstream said;
  std::size_t made = 0;
  const int tries = harness::RetryRefusedStart(
      "Sorvi.exe check", [&] { return c.errors.at(made++); }, said);
  EXPECT_EQ(tries, c.tries);
  EXPECT_EQ(made, static_cast<std::size_t>(c.tries));
  EXPECT_EQ(said.str(), c.said);
}

INSTANTIATE_TEST_SUITE_P(Table, RetryRefusedStartCases, testing::ValuesIn(kRetryCases),
                         harness::CaseName());

}  // namespace
