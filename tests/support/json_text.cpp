#include "tests/support/json_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace harness {

std::optional<Json::Value> ParseJson(std::string_view text, std::string* errors, bool strict) {
  Json::CharReaderBuilder builder;
  if (strict) Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, errors)) return std::nullopt;
  return value;
}

std::vector<Json::Value> JsonLines(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<Json::Value> lines;
  for (std::string line; std::getline(in, line);) {
    std::string errors;
    std::optional<Json::Value> value = ParseJson(line, &errors);
    EXPECT_TRUE(value) << errors << line;
    if (value) lines.push_back(std::move(*value));
  }
  return lines;
}

}  // namespace harness
