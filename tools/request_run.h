#pragma once

#include <optional>

#include "client/sorvi_client.h"
#include "tools/exit_codes.h"
#include "tools/options.h"

// What the commands that start Sorvi.exe with a request do alike: a
// request, and a replay of a recorded one.
namespace tools {

// The failure of a run that did not end with Sorvi's exit code 0, said on
// standard error; nothing for one that did.
std::optional<Exit> FailedRun(const client::Response& response, const Options& options);

}  // namespace tools
