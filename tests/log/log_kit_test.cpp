// The kit with a fake clock, thread id and standard output: banner,
// admission, ordering, drain, printing and a file that cannot be opened.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <string>

#include "log/log_kit.h"
#include "tests/log/log_test_support.h"
#include "tests/support/table_case.h"

namespace {

using harness::PrintTo;

using namespace std::chrono_literals;

// Drives logkit::LogManager inside the test process and compares the bytes it writes and prints
// with expected ones. FakeSeam gives the manager a clock, thread id, process id and print sink
// under the test's control, so Head and ExpectedFileName can work out the expected lines and
// names. The Kit fixture moves into a scratch folder first, because the kit logs to the relative
// path ./log/. Tests start the kit, submit records, drain it and only then read the file or the
// printed text. The last test takes the system seam instead and silences just its printing.
constexpr std::int64_t kSeconds = 1709622489;  // 2024-03-05, any zone

struct FakeSystem {
  // Atomic because a test moves the clock while a started kit may be reading it. `console` is a
  // plain bool, so tests set it before the kit starts.
  std::atomic<std::int64_t> seconds{kSeconds};
  bool console = false;
  std::mutex lock;
  std::string printed;

  std::string Printed() {
    std::lock_guard guard(lock);
    return printed;
  }
};

// The lambdas hold `system` by reference, so it must outlive the seam and a manager built from it.
logkit::LogSeam FakeSeam(FakeSystem& system) {
  logkit::LogSeam seam;
  seam.now = [&system] { return logkit::LogTime{system.seconds.load(), 250}; };
  seam.threadId = [] { return 468u; };
  seam.processId = 4242;
  seam.sizeLimit = 100ull << 20;
  seam.print = [&system](std::string_view bytes) {
    std::lock_guard guard(system.lock);
    system.printed += bytes;
  };
  seam.printIsConsole = [&system] { return system.console; };
  return seam;
}

// Repeats the time and thread id of FakeSeam, so it fits only records made before a test moves the
// clock.
std::string Head(int level) {
  return logkit::FormatHead(logkit::ToLocalStamp({kSeconds, 250}), 468, level);
}

std::string ExpectedFileName() {
  return logkit::LogFileName("log_unit_tests", "Main", logkit::ToLocalStamp({kSeconds, 250}), 4242,
                             0);
}

// The text between head and suffix of the banner lines, in file order. Main shows level=1 because
// StartKit lowers its level only after Start.
const std::string kBanner[] = {
    std::string(logkit::kBannerStartText),
    "logger id=0 key=Main name=Main path=./log/ level=1 display=true",
    "logger id=1 key=./Sorvi name=./Sorvi path=./log/ level=1 display=true",
};

class Kit : public testing::Test {
 protected:
  logtest::TempDir dir_;
  // Declared after dir_ because it needs the path, and therefore destroyed before it: the old
  // current directory is restored before the folder is removed, since Windows does not delete a
  // process's current directory. kit_ is declared last and goes first, while the system_ its seam
  // refers to still exists.
  logtest::CurrentDirectory inDir_{dir_.Path()};
  FakeSystem system_;
  std::unique_ptr<logkit::LogManager> kit_;

  // The second logger is created before Start so that the banner lists it. A failed ASSERT_TRUE
  // leaves only this helper, not the test that called it.
  void StartKit() {
    kit_ = std::make_unique<logkit::LogManager>(FakeSeam(system_));
    kit_->CreateLogger("./Sorvi");
    ASSERT_TRUE(kit_->Start());
    kit_->SetLevel(logkit::kMainLogger, logkit::kLevelTrace);
  }
  // Only the base name of the path reaches the line: Log("printed") ends it with "printed
  // branches.cpp:7" and CR LF.
  void Log(const std::string& text, int line = 7) {
    auto record = kit_->MakeRecord(logkit::kMainLogger, logkit::kLevelTrace);
    record->content += text;
    kit_->Submit(std::move(record), "C:\\src\\device\\branches.cpp", line);
  }
  std::vector<std::string> FileLines() {
    return logtest::SplitLines(logtest::ReadBytes(dir_.Path() / "log" / ExpectedFileName()));
  }
};

TEST_F(Kit, BannerLinesOpenTheRunsFile) {
  StartKit();
  ASSERT_TRUE(kit_->Drain(1000ms));
  EXPECT_EQ(logtest::FileNames(dir_.Path() / "log"), std::vector<std::string>{ExpectedFileName()});
  const auto lines = FileLines();
  ASSERT_EQ(lines.size(), 3u);
  const std::regex suffix(R"( log_kit\.cpp:[1-9][0-9]*\r\n)");
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string start = Head(logkit::kLevelAlarm) + kBanner[i];
    // Being fatal, this check also guarantees that the line is at least as long as `start`; with a
    // shorter one the substr below could throw.
    ASSERT_EQ(lines[i].substr(0, start.size()), start);
    EXPECT_TRUE(std::regex_match(lines[i].substr(start.size()), suffix)) << lines[i];
  }
}

// The main logger and the entry's one fill the kit; a third is refused and
// never reaches the banner.
TEST_F(Kit, NoLoggerBeyondTheSecond) {
  kit_ = std::make_unique<logkit::LogManager>(FakeSeam(system_));
  EXPECT_EQ(kit_->CreateLogger("./Sorvi"), 1);
  EXPECT_EQ(kit_->CreateLogger("./Third"), -1);
  ASSERT_TRUE(kit_->Start());
  ASSERT_TRUE(kit_->Drain(1000ms));
  const auto lines = FileLines();
  // The start text, Main and ./Sorvi make three lines; a listed third logger would make a fourth.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find(kBanner[2]), std::string::npos) << lines[2];
  EXPECT_FALSE(kit_->Admits(2, logkit::kLevelFatal));
}

TEST_F(Kit, DrainWritesEveryRecordInSubmissionOrder) {
  StartKit();
  // The index doubles as the source line, so text and suffix both show the order. Record 0 follows
  // the three banner lines and is found at index 3.
  for (int i = 0; i < 2000; ++i) Log("record " + std::to_string(i), i);
  ASSERT_TRUE(kit_->Drain(1000ms));
  const auto lines = FileLines();
  ASSERT_EQ(lines.size(), 2003u);
  for (int i = 0; i < 2000; ++i) {
    EXPECT_EQ(lines[static_cast<std::size_t>(i) + 3],
              Head(logkit::kLevelTrace) + "record " + std::to_string(i) +
                  " branches.cpp:" + std::to_string(i) + "\r\n");
  }
}

TEST_F(Kit, DrainWithoutAWriterReturnsAtOnce) {
  // This manager is never started, so there is nothing to wait for, and no folder may appear
  // either.
  logkit::LogManager kit(FakeSeam(system_));
  EXPECT_TRUE(kit.Drain(1000ms));
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "log"));
}

TEST_F(Kit, AdmitsOnlyRunningKnownLoggersAtTheirLevel) {
  kit_ = std::make_unique<logkit::LogManager>(FakeSeam(system_));
  kit_->CreateLogger("./Sorvi");
  EXPECT_FALSE(kit_->Admits(0, logkit::kLevelFatal)) << "before start";
  ASSERT_TRUE(kit_->Start());
  EXPECT_FALSE(kit_->Admits(0, logkit::kLevelTrace)) << "main logger starts at level 1";
  EXPECT_TRUE(kit_->Admits(0, logkit::kLevelDebug));
  kit_->SetLevel(0, logkit::kLevelTrace);
  EXPECT_TRUE(kit_->Admits(0, logkit::kLevelTrace));
  EXPECT_FALSE(kit_->Admits(1, logkit::kLevelTrace));
  EXPECT_TRUE(kit_->Admits(1, logkit::kLevelAlarm));
  // Asked at the fatal level, so that only the id can be the reason for the refusal; the valid ids
  // here are 0 and 1.
  EXPECT_FALSE(kit_->Admits(2, logkit::kLevelFatal)) << "no such logger";
  EXPECT_FALSE(kit_->Admits(-1, logkit::kLevelFatal));
}

struct PrintCase {
  const char* name;
  bool console;
  bool bannerPrinted;
};

const PrintCase kPrints[] = {
    {"not_a_console", false, false},
    {"console", true, true},
};

// Kit already derives from testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class KitPrinting : public Kit, public testing::WithParamInterface<PrintCase> {};

// Trace lines always reach standard output; the banner's alarm level only
// a console.
TEST_P(KitPrinting, PrintsTheLinesItsLevelsAllow) {
  // Must precede StartKit, because the banner is already subject to this answer.
  system_.console = GetParam().console;
  StartKit();
  Log("printed");
  ASSERT_TRUE(kit_->Drain(1000ms));
  const auto lines = FileLines();
  ASSERT_EQ(lines.size(), 4u);
  // Built from the file's own lines, so the printed bytes must equal the written ones, CR LF
  // included.
  const std::string expected =
      GetParam().bannerPrinted ? lines[0] + lines[1] + lines[2] + lines[3] : lines[3];
  EXPECT_EQ(system_.Printed(), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, KitPrinting, testing::ValuesIn(kPrints), harness::CaseName());

TEST_F(Kit, FileThatCannotBeOpenedIsReportedOnTheConsoleOnce) {
  logtest::WriteBytes(dir_.Path() / "log", "a file where the folder belongs");
  system_.console = true;
  StartKit();
  Log("still printed");
  ASSERT_TRUE(kit_->Drain(1000ms));
  const std::string printed = system_.Printed();
  const auto lines = logtest::SplitLines(printed);
  // Three banner lines, three report lines and one record. The report comes right after the first
  // banner line and is not repeated for the three records that follow.
  ASSERT_EQ(lines.size(), 7u) << printed;
  const std::string rule = "!!!!!!!!!!!!!!!!!!!!!!!!!! \r\n";
  EXPECT_EQ(lines[1], rule);
  EXPECT_EQ(lines[2], "log4z: can not open log file ./log/" + ExpectedFileName() + ". \r\n");
  EXPECT_EQ(lines[3], rule);
  EXPECT_EQ(lines[6], Head(logkit::kLevelTrace) + "still printed branches.cpp:7\r\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.Path() / "log"));
}

TEST_F(Kit, FileThatCannotBeOpenedIsNotReportedWithoutAConsole) {
  logtest::WriteBytes(dir_.Path() / "log", "a file where the folder belongs");
  StartKit();
  Log("still printed");
  ASSERT_TRUE(kit_->Drain(1000ms));
  EXPECT_EQ(system_.Printed(), Head(logkit::kLevelTrace) + "still printed branches.cpp:7\r\n");
}

TEST_F(Kit, RecordAfterMidnightGoesToANewFile) {
  StartKit();
  ASSERT_TRUE(kit_->Drain(1000ms));
  // One day in seconds. The drain above has put the banner into the first file before the clock
  // moves.
  system_.seconds += 86400;
  Log("next day");
  ASSERT_TRUE(kit_->Drain(1000ms));
  const std::string next = logkit::LogFileName(
      "log_unit_tests", "Main", logkit::ToLocalStamp({kSeconds + 86400, 250}), 4242, 0);
  EXPECT_EQ(logtest::FileNames(dir_.Path() / "log"),
            (std::vector<std::string>{ExpectedFileName(), next}));
  EXPECT_EQ(FileLines().size(), 3u);
}

}  // namespace

// The real limit, once: a file of the run's name already past 100 MiB (sparse)
// takes the line that opens it, and the next line goes to index 001.
TEST(KitSizeLimit, FilePastHundredMebibytesRollsOverToIndexOne) {
  logtest::TempDir dir;
  logtest::CurrentDirectory inDir(dir.Path());
  logkit::LogSeam seam = logkit::SystemSeam();
  seam.print = [](std::string_view) {};
  // 104857601 bytes, one more than 100 MiB.
  const std::uint64_t past = (100ull << 20) + 1;
  const logkit::LogTime now = seam.now();
  std::filesystem::create_directory(dir.Path() / "log");
  // The file is opened within the minute of now or the next one.
  for (const std::int64_t shift : {0, 60}) {
    const logkit::LocalStamp stamp = logkit::ToLocalStamp({now.seconds + shift, 0});
    const auto file = dir.Path() / "log" /
                      logkit::LogFileName("log_unit_tests", "Main", stamp, seam.processId, 0);
    logtest::WriteBytes(file, "");
    // Sets the size without writing the content; the file must exist, hence the empty write before
    // it.
    std::filesystem::resize_file(file, past);
  }
  logkit::LogManager kit(seam);
  ASSERT_TRUE(kit.Start());
  kit.SetLevel(logkit::kMainLogger, logkit::kLevelTrace);
  auto record = kit.MakeRecord(logkit::kMainLogger, logkit::kLevelTrace);
  record->content += "after the limit";
  kit.Submit(std::move(record), "x.cpp", 1);
  ASSERT_TRUE(kit.Drain(std::chrono::milliseconds(3000)));

  const std::vector<std::string> files = logtest::FileNames(dir.Path() / "log");
  // The two prepared files, of which only one is used, and the rolled one.
  ASSERT_EQ(files.size(), 3u) << testing::PrintToString(files);
  std::string rolled;
  for (const std::string& name : files) {
    if (name.ends_with("_001.log")) rolled = name;
  }
  ASSERT_FALSE(rolled.empty());
  const std::string opened = rolled.substr(0, rolled.size() - 8) + "_000.log";
  // The opening file took exactly the first banner line.
  const auto openedSize = std::filesystem::file_size(dir.Path() / "log" / opened);
  EXPECT_GT(openedSize, past);
  // A banner line takes about 130 bytes and two would take about 250, so this bound tells one from
  // two.
  EXPECT_LT(openedSize, past + 200);
  const std::vector<std::string> lines =
      logtest::SplitLines(logtest::ReadBytes(dir.Path() / "log" / rolled));
  // Without a ./Sorvi logger the banner has two lines; its second one and the record land here.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("logger id=0 key=Main"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("after the limit x.cpp:1\r\n"), std::string::npos) << lines[1];
}
