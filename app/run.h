#pragma once

namespace app {

// One request from start to end: arguments, log, COM, the command's branch,
// the result document into the parent's block, then the process terminates
// itself with exit code 0. Never returns.
[[noreturn]] void RunRequestAndTerminate();

}  // namespace app
