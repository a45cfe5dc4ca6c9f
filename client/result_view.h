#pragma once

#include <optional>
#include <string>
#include <string_view>

// The result document as data: what a parent reads out of the block text.
namespace client {

// Texts are UTF-8, as the document holds them; an absent member is nullopt.
struct ResultView {
  bool suc = false;
  std::optional<std::string> msg;
  std::optional<std::string> nsrsh;
  std::optional<std::string> nsrmc;
  std::optional<std::string> swjg;
  std::optional<std::string> hello;
  std::optional<std::string> auth;
};

struct ParsedResult {
  std::optional<ResultView> view;  // set exactly when the text is accepted
  std::string error;               // why it was rejected
};

// Accepts exactly one well-formed result document followed by one LF, as
// Sorvi writes it into the block, and nothing else.
ParsedResult ParseBlockText(std::string_view blockText);

// ParseBlockText, then the data `command` returns: a success of check or
// valid without "nsrsh" (the taxpayer number), of hello without "hello" or
// of auth without "auth" is rejected. Sorvi answers a command word that is
// none of its four (Check, an empty word) with "suc" alone, so a parent that
// took such an answer as its command's success would act on nothing.
ParsedResult ParseAnswer(std::wstring_view command, std::string_view blockText);

// Each present member as key=value, one per line, in the document's key
// order; a backslash, CR or LF inside a value is written \\, \r or \n so
// that every field stays on its line.
std::string FormatFields(const ResultView& view);

}  // namespace client
