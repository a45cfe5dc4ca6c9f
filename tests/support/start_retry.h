#pragma once

#include <functional>
#include <iostream>
#include <string>
#include <string_view>

// The one retry the tests allow: a process start the system refused before
// any code of the child ran.
namespace harness {

// What Wine's CreateProcess fails with when the new process's loader dies
// before the child runs at all: ERROR_INTERNAL_ERROR.
inline constexpr unsigned long kStartRefused = 1359;
inline constexpr int kStartTries = 5;
// How each line that says a retry begins.
inline constexpr std::string_view kRetryMark = "[retry] ";

// Calls `start`, which makes one start of `what` and returns the system's
// error when that start failed, 0 otherwise, and calls it again, 200 ms
// later, while the error is kStartRefused, kStartTries times at most. Each
// retry says so at once in one line on `out`:
//   [retry] WHAT: Wine refused its start (error 1359), try 2 of 5
// Returns the number of tries; what `start` kept of the last is the result.
int RetryRefusedStart(const std::string& what, const std::function<unsigned long()>& start,
                      std::ostream& out = std::cout);

}  // namespace harness
