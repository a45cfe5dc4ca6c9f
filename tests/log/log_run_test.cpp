// The real Sorvi.exe, copied into a fresh folder that is also its current
// directory, with and without the marker beside it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/log/log_test_support.h"
#include "tests/support/harness.h"
#include "tests/support/table_case.h"

namespace {

using harness::PrintTo;

namespace fs = std::filesystem;

// Starts copied programs as real child processes and judges them by their answer and by the log
// folder they leave. CopiedRun::Place puts the executable, and if asked the marker test.ini, into
// a scratch folder; Run starts it there unless given another working directory, and expects it to
// finish with code 0. The log is read only after that, through LogFiles or OnlyLogLines. Derived
// fixtures run the same steps over tables of marker kinds, folders and command words, while
// log_marker_probe.exe covers a marker that changes during the run.
enum class Marker { None, File, Directory };

// Matches the start of a line up to the level name, such as "2024-03-05 10:20:30.250 [0468] ".
// Thread ids have at least four digits.
const std::string kHead = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d{4,}\] )";
// 18 bytes, the write size that MarkedRun looks for in the log. The response text is expected to
// hold one more newline.
const std::string kSucAlone = "{\n\t\"suc\" : true\n}\n";

class CopiedRun : public testing::Test {
 protected:
  logtest::TempDir dir_;

  // CopyFileW gets TRUE and so fails if the copy already exists: place a program once per test.
  // The checks are EXPECT because gtest's ASSERT macros need a function that returns void.
  fs::path Place(const std::wstring& program, Marker marker) {
    fs::path copy = dir_.Path() / program;
    EXPECT_TRUE(CopyFileW((harness::BinDir() + program).c_str(), copy.c_str(), TRUE));
    if (marker == Marker::File) logtest::WriteBytes(dir_.Path() / "test.ini", "");
    if (marker == Marker::Directory) fs::create_directory(dir_.Path() / "test.ini");
    return copy;
  }

  // Without `cwd` the program runs in its own folder, so marker and log folder end up side by
  // side. Callers that ignore the response still have outcome and exit code checked here.
  client::Response Run(const fs::path& exe, std::vector<std::wstring> arguments,
                       client::ParentBlock* block = nullptr, const fs::path& cwd = {}) {
    client::Request request;
    request.exe = exe.wstring();
    request.arguments = std::move(arguments);
    request.block = block;
    request.workingDirectory = (cwd.empty() ? dir_.Path() : cwd).wstring();
    client::Response response = harness::Start(request);
    EXPECT_EQ(response.outcome, client::Outcome::Finished);
    EXPECT_EQ(response.exitCode, 0u);
    return response;
  }

  // Empty for a missing folder as well as for an empty one, so tests that expect no folder also
  // ask fs::exists.
  std::vector<std::string> LogFiles() { return logtest::FileNames(dir_.Path() / "log"); }

  // The one log file's lines; fails the test when there is not exactly one.
  std::vector<std::string> OnlyLogLines() {
    const auto files = LogFiles();
    EXPECT_EQ(files.size(), 1u);
    // Keeps files[0] from being read when there is none; callers then fail on their own line
    // count.
    if (files.size() != 1) return {};
    return logtest::SplitLines(logtest::ReadBytes(dir_.Path() / "log" / files[0]));
  }
};

// Pads with zeros and does not cut: 468 gives "000468", 1234567 stays as it is.
std::string SixDigits(unsigned long processId) {
  char text[16];
  std::snprintf(text, sizeof text, "%06lu", processId);
  return text;
}

bool Contains(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& line : lines) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

// The marker counts beside the executable only, and the log folder is made
// under the working directory, not beside the executable.
struct ElsewhereCase {
  const char* name;
  bool markerBesideExe;
  bool markerInWorkingDirectory;
};

const ElsewhereCase kElsewhereCases[] = {
    {"marker_beside_exe_logs_under_cwd", true, false},
    {"marker_in_cwd_only_switches_nothing", false, true},
};

class WorkingElsewhere : public CopiedRun, public testing::WithParamInterface<ElsewhereCase> {};

TEST_P(WorkingElsewhere, MarkerBesideExeLogUnderCwd) {
  const fs::path exe =
      Place(L"Sorvi.exe", GetParam().markerBesideExe ? Marker::File : Marker::None);
  logtest::TempDir cwd;
  if (GetParam().markerInWorkingDirectory) logtest::WriteBytes(cwd.Path() / "test.ini", "");
  std::wstring name;
  // Has to come before the arguments are built, because `name` is passed on in memory=.
  client::ParentBlock block = harness::MakeBlock(name);
  const client::Response response = Run(exe, {L"status", L"memory=" + name}, &block, cwd.Path());
  EXPECT_EQ(response.text, kSucAlone + "\n");
  // Holds in both cases: even with the marker beside the executable, the log goes to the working
  // directory.
  EXPECT_FALSE(fs::exists(dir_.Path() / "log"));
  const std::vector<std::string> files = logtest::FileNames(cwd.Path() / "log");
  EXPECT_EQ(files.size(), GetParam().markerBesideExe ? 1u : 0u);
  EXPECT_EQ(fs::exists(cwd.Path() / "log"), GetParam().markerBesideExe);
}

INSTANTIATE_TEST_SUITE_P(Table, WorkingElsewhere, testing::ValuesIn(kElsewhereCases),
                         harness::CaseName());

TEST_F(CopiedRun, WithoutMarkerMakesNoLogFolder) {
  const fs::path exe = Place(L"Sorvi.exe", Marker::None);
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name);
  const client::Response response = Run(exe, {L"status", L"memory=" + name}, &block);
  EXPECT_EQ(response.text, kSucAlone + "\n");
  EXPECT_FALSE(fs::exists(dir_.Path() / "log"));
  // The whole folder is compared, so a file left under some other name fails the test too.
  EXPECT_EQ(logtest::FileNames(dir_.Path()), (std::vector<std::string>{"Sorvi.exe"}));
}

struct MarkerCase {
  const char* name;
  Marker marker;
};

// A directory named test.ini switches logging on just as a file does.
const MarkerCase kMarkers[] = {
    {"marker_file", Marker::File},
    {"marker_directory", Marker::Directory},
};

class MarkedRun : public CopiedRun, public testing::WithParamInterface<MarkerCase> {};

TEST_P(MarkedRun, WritesOneFileFromBannerToTheResultWriter) {
  const fs::path exe = Place(L"Sorvi.exe", GetParam().marker);
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name);
  const client::Response response = Run(exe, {L"status", L"memory=" + name}, &block);
  EXPECT_EQ(response.text, kSucAlone + "\n");

  // Kept in a named variable because `parts` holds iterators into files[0] until the minute is
  // compared below.
  const auto files = LogFiles();
  ASSERT_EQ(files.size(), 1u);
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(
      files[0], parts,
      std::regex("Sorvi_Main_(\\d{12})_" + SixDigits(response.processId) + "_000\\.log")))
      << files[0];

  const auto lines = OnlyLogLines();
  // Three banner lines and the two closing lines of the result writer; others may stand between
  // them.
  ASSERT_GE(lines.size(), 5u);
  const std::string banner[] = {
      "-----------------  log4z thread started!   ----------------------------",
      "logger id=0 key=Main name=Main path=./log/ level=1 display=true",
      "logger id=1 key=./Sorvi name=./Sorvi path=./log/ level=1 display=true",
  };
  for (std::size_t i = 0; i < 3; ++i) {
    // Only the dots are escaped, turning "./log/" into "\./log/"; banner text with other regex
    // characters would need more.
    EXPECT_TRUE(std::regex_match(
        lines[i], std::regex(kHead + "LOG_ALARM " +
                             std::regex_replace(banner[i], std::regex(R"([.])"), R"(\$&)") +
                             R"( log_kit\.cpp:\d+\r\n)")))
        << lines[i];
  }
  // The banner's record opened the file: its minute names it.
  const std::string& opened = lines[0];
  // Cuts the digits out of the line's date and time: "2024-03-05 10:20" becomes "202403051020".
  EXPECT_EQ(parts[1].str(), opened.substr(0, 4) + opened.substr(5, 2) + opened.substr(8, 2) +
                                opened.substr(11, 2) + opened.substr(14, 2));

  for (const auto& line : lines) {
    // Excluding CR and LF inside the line also catches a lone one, which SplitLines does not split
    // at.
    EXPECT_TRUE(std::regex_match(line, std::regex(kHead + "LOG_(TRACE|ALARM) [^\r\n]*\r\n")))
        << line;
  }
  EXPECT_TRUE(std::regex_match(
      lines[lines.size() - 2],
      std::regex(kHead +
                 R"(LOG_TRACE SharedMemory size 65536 write size 18 result_writer\.cpp:\d+\r\n)")))
      << lines[lines.size() - 2];
  // Two blanks in a row: the logged text itself ends in one, and the suffix begins with another.
  EXPECT_TRUE(std::regex_match(
      lines.back(), std::regex(kHead + R"(LOG_TRACE return  result_writer\.cpp:\d+\r\n)")))
      << lines.back();
}

INSTANTIATE_TEST_SUITE_P(Table, MarkedRun, testing::ValuesIn(kMarkers), harness::CaseName());

struct CommandCase {
  const char* name;
  const wchar_t* word;
};

const CommandCase kCommands[] = {
    {"check", L"check"}, {"valid", L"valid"}, {"hello", L"hello"}, {"auth", L"auth"}};

class PasswordRun : public CopiedRun, public testing::WithParamInterface<CommandCase> {};

TEST_P(PasswordRun, NeverLogsThePassword) {
  const fs::path exe = Place(L"Sorvi.exe", Marker::File);
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name);
  // Puts zero-terminated input at the start of the block before the program starts; the same text
  // is there for each command word.
  std::snprintf(reinterpret_cast<char*>(block.Bytes().data()), 64, "data to sign");
  Run(exe, {GetParam().word, L"pwd=Secret-Pw-123", L"memory=" + name}, &block);
  const auto lines = OnlyLogLines();
  // Shows that the run logged something beyond the banner; without it, the search below would also
  // pass on an empty log.
  EXPECT_GE(lines.size(), 5u);
  EXPECT_TRUE(Contains(lines, "SharedMemory size 65536 write size "));
  for (const auto& line : lines) EXPECT_EQ(line.find("Secret-Pw-123"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Table, PasswordRun, testing::ValuesIn(kCommands), harness::CaseName());

TEST_F(CopiedRun, MarkerRemovedDuringTheRunStopsFurtherLines) {
  const fs::path exe = Place(L"log_marker_probe.exe", Marker::File);
  Run(exe, {L"delete"});
  EXPECT_FALSE(fs::exists(dir_.Path() / "test.ini"));
  const auto lines = OnlyLogLines();
  // Three banner lines, the short text and the long one; the line logged after the removal would
  // be a sixth.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(std::regex_match(
      lines[3],
      std::regex(kHead + R"(LOG_TRACE before the marker goes marker_probe\.cpp:\d+\r\n)")))
      << lines[3];
  // A text longer than the record fills it: 8189 bytes, CR LF, no suffix.
  ASSERT_EQ(lines[4].size(), 8191u);
  // The cut text still ends in CR LF, so a following record would start on its own line.
  EXPECT_EQ(lines[4].substr(8189), "\r\n");
  EXPECT_EQ(lines[4].find_first_not_of('x', 41), 8189u);
  EXPECT_FALSE(Contains(lines, "after the marker went"));
}

// The line in the suffix is the caller's, which the probe also writes into the text.
TEST_F(CopiedRun, NamedVariableAloneIsLoggedWithTheCallersLine) {
  const fs::path exe = Place(L"log_marker_probe.exe", Marker::File);
  Run(exe, {L"named"});
  const auto lines = OnlyLogLines();
  ASSERT_EQ(lines.size(), 4u);
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(
      lines[3], parts, std::regex(kHead + R"(LOG_TRACE named (\d+) marker_probe\.cpp:(\d+)\r\n)")))
      << lines[3];
  // The regex accepts any two numbers, so equality is checked here. The probe writes __LINE__ + 1,
  // which holds only while its DebugTrace call stands on the very next line.
  EXPECT_EQ(parts[1].str(), parts[2].str());
}

TEST_F(CopiedRun, MarkerCreatedDuringTheRunLogsNothing) {
  const fs::path exe = Place(L"log_marker_probe.exe", Marker::None);
  Run(exe, {L"create"});
  // Proves that the probe did create the marker; otherwise the missing log folder would say
  // nothing.
  EXPECT_TRUE(fs::exists(dir_.Path() / "test.ini"));
  EXPECT_FALSE(fs::exists(dir_.Path() / "log"));
}

}  // namespace
