#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The pure text pieces of the log: record head, line ending with its
// source-position suffix, file name and start banner. No clock, no I/O.
namespace logkit {

inline constexpr int kLevelTrace = 0;
inline constexpr int kLevelDebug = 1;
inline constexpr int kLevelInfo = 2;
inline constexpr int kLevelWarn = 3;
inline constexpr int kLevelError = 4;
inline constexpr int kLevelAlarm = 5;
inline constexpr int kLevelFatal = 6;

// "LOG_TRACE" .. "LOG_FATAL"; empty for a level outside 0..6.
std::string_view LevelName(int level);

// Room for a record's head and text; the line end and a zero follow it.
inline constexpr std::size_t kContentCapacity = 8192;
// Head and text are cut here before the line end, so a line stays within
// 8191 bytes.
inline constexpr std::size_t kLineContentLimit = 8189;

// A moment as the system clock gives it.
struct LogTime {
  std::int64_t seconds = 0;  // since the Unix epoch
  int milliseconds = 0;      // 0..999
};

// The same moment in local time, as the head and the file name show it.
struct LocalStamp {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

LocalStamp ToLocalStamp(LogTime time);

// Seconds since the epoch of the local midnight that began `time`'s day.
std::int64_t LocalDayStart(LogTime time, const LocalStamp& local);

// "2024-03-05 07:08:09.010 [0468] LOG_TRACE ": the thread id is padded to
// four digits and written in full when longer.
std::string FormatHead(const LocalStamp& stamp, std::uint32_t threadId, int level);

// Appends the suffix " name:line" as far as room remains in the record,
// applies the line limit and the CR LF end. `content` is head and text.
std::string FinishLine(std::string content, std::string_view file, int line);

// The part of `path` after its last backslash or slash.
std::string_view BaseName(std::string_view path);

// The module file name cut after its last backslash and before its last
// dot; "process" when it is empty.
std::string ProgramName(std::string_view moduleFileName);

// "<program>_<logger>_<yyyymmddhhmm>_<pid, 6 digits>_<index, 3 digits>.log"
std::string LogFileName(std::string_view program, std::string_view loggerName,
                        const LocalStamp& opened, std::uint32_t processId, unsigned index);

// The banner's texts are the kit's own and stay byte for byte as they are:
// the start line with its spacing, and a logger line that still shows the
// name as key= and display=true, though the kit keeps neither apart.
inline constexpr std::string_view kBannerStartText =
    "-----------------  log4z thread started!   ----------------------------";

// "logger id=0 key=Main name=Main path=./log/ level=1 display=true"
std::string BannerLoggerText(int id, std::string_view name, std::string_view path, int level);

}  // namespace logkit
