#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "client/parent_request.h"
#include "tools/exit_codes.h"
#include "tools/options.h"

// What the commands that start Sorvi.exe with a request do alike: a
// request, and a replay of a recorded one.
namespace tools {

// Makes `block` with that name, size and access, fills it with `fill` when
// given, and places `input` at its start; when it cannot, says why on
// standard error and gives the exit code.
std::optional<Exit> MakeBlock(client::ParentBlock& block, const std::wstring& name,
                              std::size_t size, client::BlockAccess access,
                              std::optional<char> fill, std::string_view input);

// The failure of a run that did not end with Sorvi's exit code 0, said on
// standard error; nothing for one that did.
std::optional<Exit> FailedRun(const client::Response& response, const Options& options);

// A request client::Run refused before anything started, said on standard
// error: a program that is not a Windows executable could not be started
// (CannotStart), a command line too long for the system is the caller's to
// shorten (Usage).
Exit Refused(const client::RefusedRequest& refused);

// client::Run, with a refusal said on standard error and given back as a
// start that failed with the refusal's system code: for the callers that
// report a start failure in their own words (doctor's requests and probe).
client::Response RunOrSayRefused(const client::Request& request);

}  // namespace tools
