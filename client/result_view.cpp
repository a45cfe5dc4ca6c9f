#include "client/result_view.h"

#include <windows.h>

#include <json/json.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "protocol/document_keys.h"
#include "protocol/request.h"
#include "win/code_page.h"

namespace client {
namespace {

using Member = std::optional<std::string> ResultView::*;

struct DataMember {
  std::string_view key;
  Member field;
};

// In the document's own order.
constexpr DataMember kDataMembers[] = {
    {protocol::kAuthKey, &ResultView::auth},   {protocol::kHelloKey, &ResultView::hello},
    {protocol::kNsrmcKey, &ResultView::nsrmc}, {protocol::kNsrshKey, &ResultView::nsrsh},
    {protocol::kSwjgKey, &ResultView::swjg},
};
static_assert(std::size(kDataMembers) == protocol::kDataKeys.size());

std::string Quoted(std::string_view key) {
  std::string quoted(1, '"');
  return quoted.append(key).append(1, '"');
}

bool IsUtf8(std::string_view text) { return win::IsWellFormed(text, win::CodePage::Utf8); }

ParsedResult Reject(std::string why) { return {std::nullopt, std::move(why)}; }

// The strict reader still lets some comments through.
bool HasComment(std::string_view text) {
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (inString) {
      // Skips the escaped character, so the quote in "a\"/b" does not end the string and the slash
      // after it still counts as text.
      if (text[i] == '\\') ++i;
      else if (text[i] == '"') inString = false;
    } else if (text[i] == '"') {
      inString = true;
    } else if (text[i] == '/') {
      return true;
    }
  }
  return false;
}

// A result document is one object of texts and a boolean: one level. The
// reader recurses once per level and throws past its own limit, and a
// parent's thread may have a small stack; deeper text is no answer.
constexpr std::size_t kMaxNesting = 64;

// How deep objects and arrays nest, outside strings.
std::size_t Nesting(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (inString) {
      if (text[i] == '\\') ++i;
      else if (text[i] == '"') inString = false;
    } else if (text[i] == '"') {
      inString = true;
    } else if (text[i] == '{' || text[i] == '[') {
      deepest = std::max(deepest, ++depth);
    } else if ((text[i] == '}' || text[i] == ']') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

ParsedResult ParseBlockText(std::string_view blockText) {
  if (blockText.empty()) return Reject("the block text is empty");
  // The system's conversions take an int's length, and no document is near it.
  if (blockText.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return Reject("the block text is " + std::to_string(blockText.size()) +
                  " bytes long, more than the " + std::to_string(std::numeric_limits<int>::max()) +
                  " read here");
  }
  if (blockText.front() != '{') return Reject("the block text does not start with {");
  if (!blockText.ends_with("}\n\n")) {
    return Reject("the block text does not end with }, LF and one more LF");
  }
  if (!IsUtf8(blockText)) return Reject("the block text is not UTF-8");
  const std::string_view document = blockText.substr(0, blockText.size() - 1);
  if (HasComment(document)) return Reject("not one well-formed JSON document: it holds a comment");
  if (const std::size_t levels = Nesting(document); levels > kMaxNesting) {
    return Reject("the document nests " + std::to_string(levels) + " levels deep, past the " +
                  std::to_string(kMaxNesting) + " read here: a result document has one");
  }

  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder["rejectDupKeys"] = true;
  builder["skipBom"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  bool parsed = false;
  try {
    parsed = reader->parse(document.data(), document.data() + document.size(), &root, &errors);
  } catch (const Json::Exception& e) {
    // The reader throws for what it will not hold (a key of a gigabyte).
    return Reject(std::string("not one well-formed JSON document: ") + e.what());
  }
  if (!parsed) {
    while (!errors.empty() && (errors.back() == '\n' || errors.back() == ' ')) errors.pop_back();
    return Reject("not one well-formed JSON document: " + errors);
  }
  if (!root.isObject()) return Reject("the document is not an object");

  ResultView view;
  const std::string suc(protocol::kSucKey);
  if (!root.isMember(suc)) return Reject("the member " + Quoted(suc) + " is missing");
  if (!root[suc].isBool()) return Reject(Quoted(suc) + " is not a boolean");
  view.suc = root[suc].asBool();
  for (const std::string& key : root.getMemberNames()) {
    if (key == suc) continue;
    Member field = nullptr;
    if (key == protocol::kMsgKey) field = &ResultView::msg;
    for (const DataMember& data : kDataMembers) {
      if (key == data.key) field = data.field;
    }
    if (field == nullptr) return Reject("unknown member \"" + key + "\"");
    if (!root[key].isString()) return Reject("\"" + key + "\" is not a string");
    view.*field = root[key].asString();
  }
  if (view.suc) {
    if (view.msg) return Reject("a success document carries " + Quoted(protocol::kMsgKey));
  } else {
    if (!view.msg) return Reject("a failure document has no " + Quoted(protocol::kMsgKey));
    if (view.msg->empty()) {
      return Reject("a failure document has an empty " + Quoted(protocol::kMsgKey));
    }
    for (const DataMember& data : kDataMembers) {
      if (view.*data.field) return Reject("a failure document carries " + Quoted(data.key));
    }
  }
  return {std::move(view), {}};
}

ParsedResult ParseAnswer(std::wstring_view command, std::string_view blockText) {
  ParsedResult parsed = ParseBlockText(blockText);
  if (!parsed.view || !parsed.view->suc) return parsed;
  const struct {
    std::wstring_view command;
    Member needed;
    std::string_view key;
  } kNeeds[] = {
      {protocol::kCheckCommand, &ResultView::nsrsh, protocol::kNsrshKey},
      {protocol::kValidCommand, &ResultView::nsrsh, protocol::kNsrshKey},
      {protocol::kHelloCommand, &ResultView::hello, protocol::kHelloKey},
      {protocol::kAuthCommand, &ResultView::auth, protocol::kAuthKey},
  };
  for (const auto& need : kNeeds) {
    if (need.command == command && !(*parsed.view.*need.needed)) {
      return Reject("a success of " + win::ToUtf8(command) + " without " + Quoted(need.key) +
                    " is no answer: an unknown command word is answered with " +
                    Quoted(protocol::kSucKey) + " alone");
    }
  }
  return parsed;
}

std::string FormatFields(const ResultView& view) {
  std::string lines;
  const auto add = [&lines](std::string_view key, const std::optional<std::string>& value) {
    if (!value) return;
    lines.append(key).append("=");
    for (const char c : *value) {
      if (c == '\\') lines += "\\\\";
      else if (c == '\r') lines += "\\r";
      else if (c == '\n') lines += "\\n";
      else lines += c;
    }
    lines += '\n';
  };
  // In the document's own order, the byte order of the keys.
  std::vector<std::pair<std::string_view, std::optional<std::string>>> members;
  for (const DataMember& data : kDataMembers) members.emplace_back(data.key, view.*data.field);
  members.emplace_back(protocol::kMsgKey, view.msg);
  members.emplace_back(protocol::kSucKey, view.suc ? "true" : "false");
  std::sort(members.begin(), members.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, value] : members) add(key, value);
  return lines;
}

}  // namespace client
