#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "log/log_format.h"
#include "win/unique_resource.h"

// The writer's file side: which file a line goes to, opening it (directory
// included) and appending. Used only on the writer thread.
namespace logkit {

// One log file opened for appending, bytes unchanged; closes on every path.
using LogFile = win::UniqueFile;

LogFile OpenForAppend(const std::string& path);
// 0 without a file.
std::uint64_t FileLength(const LogFile& file);
// True only when every byte was stored.
bool WriteToFile(const LogFile& file, std::string_view bytes);
void FlushFile(const LogFile& file);

// What the writer keeps per logger between records.
struct FileTarget {
  LogFile file;
  bool dayKnown = false;      // false until the first file is opened
  std::int64_t dayStart = 0;  // local midnight that began the open file's day
  unsigned index = 0;         // file index within the day
  std::uint64_t counted = 0;  // bytes counted for the size rule
  bool written = false;       // received lines in this pass
};

struct FileSettings {
  std::string path;  // directory, ending in a slash
  std::string loggerName;
  std::string program;
  std::uint32_t processId = 0;
  std::uint64_t sizeLimit = 0;  // bytes before the next file is started
};

enum class FileWrite { Written, OpenFailed, ShortWrite };

// Chooses the file by the day and size rules, opens one when none is open
// and appends the line. On OpenFailed, `failedPath` holds the full path.
FileWrite WriteToLogFile(FileTarget& target, const FileSettings& settings, LogTime time,
                         const LocalStamp& local, std::string_view line, std::string& failedPath);

// Creates `path` level by level when it is not a directory yet; backslashes
// count as slashes. Stops at the first level that cannot be made.
void CreateDirectoryLevels(std::string path);

}  // namespace logkit
