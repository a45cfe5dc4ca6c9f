#pragma once

#include <chrono>
#include <source_location>
#include <sstream>

// The diagnostic log is on only while a file or directory "test.ini" stands
// beside the executable; the test runs on every call.
bool DebugMarkerPresent();

// Starts the logging kit when the marker is present; otherwise does nothing.
void InitDebugLog();

// One log line: the text at the lowest level, with the caller's source file
// and line as suffix. Never blocks on the disk and never fails visibly.
void DebugLog(const char* file, int line, const std::ostringstream& text);

// Waits, at most `bound`, until every line logged so far is written and
// flushed. The process ends by terminating itself, so nothing else would.
void DrainDebugLog(std::chrono::milliseconds bound);

// The call-site form: DebugTrace("size ", size) logs with the caller's own
// file and line. DebugLog makes the one marker test of the call.
template <typename... Parts>
struct DebugTrace {
  explicit DebugTrace(const Parts&... parts,
                      std::source_location where = std::source_location::current()) {
    std::ostringstream text;
    (text << ... << parts);
    DebugLog(where.file_name(), static_cast<int>(where.line()), text);
  }
};

template <typename... Parts>
DebugTrace(const Parts&...) -> DebugTrace<Parts...>;
