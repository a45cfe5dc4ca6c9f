#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/device/sim_run.h"

// A folder holding a copy of Sorvi.exe and the marker test.ini; the child
// runs in it, so its log lands in the folder's log/.
class LoggedRun : public testing::Test {
 protected:
  struct LogLine {
    std::string text;  // between the level name and the source suffix
    std::string file;  // the suffix's file name
  };

  void SetUp() override;
  void TearDown() override;

  simrun::Result Run(const std::vector<std::wstring>& arguments, client::ParentBlock& block,
                     simrun::Options options);

  // Every trace line of the folder's log files, in file order.
  std::vector<LogLine> TraceLines() const;
  std::string AllLogBytes() const;

  static std::vector<std::string> Texts(const std::vector<LogLine>& lines);
  // The writer's size line for a block of 4096 bytes holding `blockText`.
  static std::string WriterLine(const std::string& blockText);

  std::filesystem::path folder_;
};
