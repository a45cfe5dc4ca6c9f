#include "tests/support/start_retry.h"

#include <windows.h>

namespace harness {

int RetryRefusedStart(const std::string& what, const std::function<unsigned long()>& start,
                      std::ostream& out) {
  int tries = 1;
  for (; start() == kStartRefused && tries < kStartTries; ++tries) {
    // One write for the whole line: starts on other threads say theirs too.
    out << (std::string(kRetryMark) + what + ": Wine refused its start (error " +
            std::to_string(kStartRefused) + "), try " + std::to_string(tries + 1) + " of " +
            std::to_string(kStartTries) + "\n")
        << std::flush;
    Sleep(200);
  }
  return tries;
}

}  // namespace harness
