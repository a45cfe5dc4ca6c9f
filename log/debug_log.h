#pragma once

#include <chrono>
#include <source_location>
#include <sstream>

namespace logkit {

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

// The first part of a trace line and the place of the call: the default
// argument of this converting constructor is taken where the call is.
struct TraceFirst {
  template <typename Part>
  TraceFirst(const Part& part, std::source_location where = std::source_location::current())
      : location(where) {
    text << part;
  }

  std::ostringstream text;
  std::source_location location;
};

// The call-site form: DebugTrace("size ", size) logs with the caller's own
// file and line. A function, not a type, so DebugTrace(name) with one named
// variable logs too. DebugLog makes the one marker test of the call.
template <typename... Rest>
void DebugTrace(TraceFirst first, const Rest&... rest) {
  ((first.text << rest), ...);
  DebugLog(first.location.file_name(), static_cast<int>(first.location.line()), first.text);
}

}  // namespace logkit
