#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "client/sorvi_client.h"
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

}  // namespace tools
