#pragma once

#include <json/json.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

// `text` as one JSON value; strict takes nothing RFC 8259 does not (no
// comments, one value). Nothing, with the reason in `errors`, otherwise.
std::optional<Json::Value> ParseJson(std::string_view text, std::string* errors = nullptr,
                                     bool strict = false);

// Each line of a JSON-lines file as a value; a line that is none fails the
// test that reads it.
std::vector<Json::Value> JsonLines(const std::filesystem::path& file);

}  // namespace harness
