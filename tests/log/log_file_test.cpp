// Which file a line goes to: the day rule, the size rule, appending, the
// directory levels and a file that cannot be opened.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "log/log_file.h"
#include "tests/log/log_test_support.h"
#include "tests/support/table_case.h"

namespace {

using harness::PrintTo;
using logkit::LogTime;

// Local midnight that begins 2024-03-05.
std::int64_t LocalMidnight() {
  // tm_year counts from 1900 and tm_mon from 0, so 2 is March.
  std::tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 5;
  // Negative lets the runtime work out daylight saving for that date; a fixed value could shift
  // the result by an hour in some time zones.
  local.tm_isdst = -1;
  return _mktime64(&local);
}

// The length includes the CR LF, so Line('a', 30) is 28 letters and the line end. It must be at
// least 2, or the unsigned subtraction wraps.
std::string Line(char fill, std::size_t length) { return std::string(length - 2, fill) + "\r\n"; }

class LogFileChoice : public testing::Test {
 protected:
  // Declared before inDir_, which is built from its path; members are destroyed in reverse, so
  // inDir_ also goes first.
  logtest::TempDir dir_;
  logtest::CurrentDirectory inDir_{dir_.Path()};
  // Carries the open file from one Write to the next, which is what lets the day and size rules
  // act across calls. Each test gets a fresh one.
  logkit::FileTarget target_;
  // The names show where these go: "prog" comes before "Main", 468 is padded to 000468, and 100 is
  // the size limit in bytes.
  logkit::FileSettings settings_{"./log/", "Main", "prog", 468, 100};

  logkit::FileWrite Write(std::int64_t seconds, const std::string& line) {
    const LogTime time{seconds, 0};
    std::string failed;
    return logkit::WriteToLogFile(target_, settings_, time, logkit::ToLocalStamp(time), line,
                                  failed);
  }
  // The current file is still open in target_, so its buffered lines must be flushed before the
  // file is read by path.
  std::string Content(const std::string& name) {
    logkit::FlushFile(target_.file);
    return logtest::ReadBytes(dir_.Path() / "log" / name);
  }
};

struct Step {
  // Relative to the start of 5 March, so negative values fall on 4 March: -60 is 23:59.
  std::int64_t fromMidnight;  // seconds
  std::size_t length;
};

struct ChoiceCase {
  const char* name;
  std::vector<Step> steps;
  // File name → the steps whose lines it holds, in order.
  std::map<std::string, std::vector<int>> files;
};

// Size is checked before a write, against what the file already holds: 60 + 40 = 100 still takes
// another line, 60 + 41 = 101 sends the next one to index 001. The time in a name is that of the
// line that opened the file, so a line at 180 seconds gives 0003.
const ChoiceCase kChoices[] = {
    {"same_day_one_file",
     {{-3600, 30}, {-1, 30}},
     {{"prog_Main_202403042300_000468_000.log", {0, 1}}}},
    {"midnight_opens_new_date",
     {{-1, 30}, {0, 30}},
     {{"prog_Main_202403042359_000468_000.log", {0}},
      {"prog_Main_202403050000_000468_000.log", {1}}}},
    {"day_lasts_86400_seconds",
     {{0, 30}, {86399, 30}, {86400, 30}},
     {{"prog_Main_202403050000_000468_000.log", {0, 1}},
      {"prog_Main_202403060000_000468_000.log", {2}}}},
    {"size_at_limit_stays",
     {{60, 60}, {61, 40}, {62, 30}},
     {{"prog_Main_202403050001_000468_000.log", {0, 1, 2}}}},
    {"size_past_limit_goes_to_001_named_from_its_record",
     {{60, 60}, {61, 41}, {180, 30}},
     {{"prog_Main_202403050001_000468_000.log", {0, 1}},
      {"prog_Main_202403050003_000468_001.log", {2}}}},
    {"one_line_may_pass_the_limit",
     {{60, 500}, {61, 30}},
     {{"prog_Main_202403050001_000468_000.log", {0}},
      {"prog_Main_202403050001_000468_001.log", {1}}}},
    {"midnight_returns_index_to_000",
     {{-120, 101}, {-60, 30}, {0, 30}},
     {{"prog_Main_202403042358_000468_000.log", {0}},
      {"prog_Main_202403042359_000468_001.log", {1}},
      {"prog_Main_202403050000_000468_000.log", {2}}}},
};

// Adds only the parameter interface, because LogFileChoice already derives from testing::Test and
// TestWithParam would bring in a second copy of that base.
class LogFileRules : public LogFileChoice, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(LogFileRules, PutsEachLineInItsFile) {
  const ChoiceCase& c = GetParam();
  const std::int64_t midnight = LocalMidnight();
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    // A different letter for each step, so a line in the wrong file or order shows up in the
    // content.
    lines.push_back(Line(static_cast<char>('a' + i), c.steps[i].length));
    ASSERT_EQ(Write(midnight + c.steps[i].fromMidnight, lines.back()), logkit::FileWrite::Written);
  }
  std::vector<std::string> expectedNames;
  for (const auto& [name, steps] : c.files) {
    expectedNames.push_back(name);
    std::string expected;
    for (const int step : steps) expected += lines[static_cast<std::size_t>(step)];
    EXPECT_EQ(Content(name), expected) << name;
  }
  // Comparing the whole listing also catches a surplus file, which the content checks above would
  // miss.
  EXPECT_EQ(logtest::FileNames(dir_.Path() / "log"), expectedNames);
}

INSTANTIATE_TEST_SUITE_P(Table, LogFileRules, testing::ValuesIn(kChoices), harness::CaseName());

// The old file holds exactly 100 bytes, so the first line still fits and makes it 130; the second
// then moves to 001. Were the old length not counted, the file would seem to hold 30 bytes and
// both lines would stay in 000.
TEST_F(LogFileChoice, AppendsToAnExistingFileAndCountsItsLength) {
  std::filesystem::create_directory(dir_.Path() / "log");
  const std::string name = "prog_Main_202403050001_000468_000.log";
  const std::string old = Line('o', 100);
  logtest::WriteBytes(dir_.Path() / "log" / name, old);

  const std::int64_t midnight = LocalMidnight();
  ASSERT_EQ(Write(midnight + 60, Line('a', 30)), logkit::FileWrite::Written);
  ASSERT_EQ(Write(midnight + 61, Line('b', 30)), logkit::FileWrite::Written);

  EXPECT_EQ(Content(name), old + Line('a', 30));
  EXPECT_EQ(Content("prog_Main_202403050001_000468_001.log"), Line('b', 30));
}

// A regular file named "log" blocks the folder, so the open must fail. The path reported keeps the
// configured "./log/" prefix and is not made absolute.
TEST_F(LogFileChoice, ReportsTheFullPathWhenTheFileCannotBeOpened) {
  logtest::WriteBytes(dir_.Path() / "log", "a file where the folder belongs");
  const LogTime time{LocalMidnight() + 60, 0};
  std::string failed;
  EXPECT_EQ(logkit::WriteToLogFile(target_, settings_, time, logkit::ToLocalStamp(time),
                                   Line('a', 30), failed),
            logkit::FileWrite::OpenFailed);
  EXPECT_EQ(failed, "./log/prog_Main_202403050001_000468_000.log");
}

// Mixes both separators and ends with one, so each has to be accepted as a level boundary.
TEST_F(LogFileChoice, CreatesTheFolderLevelByLevel) {
  logkit::CreateDirectoryLevels(".\\deep/er\\log/");
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Path() / "deep" / "er" / "log"));
}

TEST_F(LogFileChoice, StopsCreatingAtTheFirstFailure) {
  logtest::WriteBytes(dir_.Path() / "blocked", "");
  logkit::CreateDirectoryLevels("./blocked/inner/log/");
  // The blocking file must survive as a file, not be replaced by a folder.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.Path() / "blocked"));
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "blocked" / "inner"));
}

}  // namespace
