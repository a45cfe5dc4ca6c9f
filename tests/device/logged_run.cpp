/*
 * Gives each test a temporary folder with its own copy of the program, runs that copy there and
 * reads back the log it leaves. SetUp has to come before Run, because Run takes both the program
 * and the working directory from folder_. The two log readers look in the log folder beneath it
 * and return nothing when that folder does not exist.
 */
#include "tests/device/logged_run.h"

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

void LoggedRun::SetUp() {
  folder_ = fs::temp_directory_path() / client::UniqueBlockName();
  fs::create_directories(folder_);
  fs::copy_file(fs::path(harness::SorviExe()), folder_ / "Sorvi.exe");
  // One newline byte is enough for the marker. The temporary stream closes at the end of this
  // statement, so the file is complete before a child starts.
  std::ofstream(folder_ / "test.ini").put('\n');
}

void LoggedRun::TearDown() {
  // With an error_code, a file that cannot be removed does not throw out of the teardown.
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

simrun::Result LoggedRun::Run(const std::vector<std::wstring>& arguments,
                              client::ParentBlock& block, simrun::Options options) {
  options.exe = (folder_ / "Sorvi.exe").wstring();
  options.workingDirectory = folder_.wstring();
  return simrun::RunWithSim(arguments, block, options);
}

std::vector<LoggedRun::LogLine> LoggedRun::TraceLines() const {
  std::vector<LogLine> lines;
  const fs::path logDir = folder_ / "log";
  if (!fs::exists(logDir)) return lines;
  const std::string level = "] LOG_TRACE ";
  for (const auto& entry : fs::directory_iterator(logDir)) {
    std::ifstream file(entry.path(), std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
      // Binary mode keeps the CR of a CRLF line end, so it is taken off before the line is split.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::size_t at = line.find(level);
      if (at == std::string::npos) continue;
      const std::string rest = line.substr(at + level.size());
      // The last blank parts text from suffix, so the text may hold blanks itself: "check start
      // a.cpp:12" gives the text "check start" and the file "a.cpp".
      const std::size_t suffix = rest.rfind(' ');
      const std::string where = rest.substr(suffix + 1);
      lines.push_back({rest.substr(0, suffix), where.substr(0, where.find(':'))});
    }
  }
  return lines;
}

std::string LoggedRun::AllLogBytes() const {
  std::string bytes;
  const fs::path logDir = folder_ / "log";
  if (!fs::exists(logDir)) return bytes;
  for (const auto& entry : fs::directory_iterator(logDir)) {
    std::ifstream file(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    bytes += content.str();
  }
  return bytes;
}

std::vector<std::string> LoggedRun::Texts(const std::vector<LogLine>& lines) {
  std::vector<std::string> texts;
  for (const LogLine& line : lines) texts.push_back(line.text);
  return texts;
}

std::string LoggedRun::WriterLine(const std::string& blockText) {
  // The number is one less than the text's size: a text of 40 bytes gives "write size 39".
  return "SharedMemory size 4096 write size " + std::to_string(blockText.size() - 1);
}
