#include "tests/robust/document_check.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string_view>

#include "protocol/document_keys.h"
#include "win/code_page.h"

bool HoldsOneDocument(const std::string& region, Json::Value& document, std::string& why) {
  const std::string text(win::UpToFirstZero(region));
  const std::size_t end = text.size() < region.size() ? text.size() : std::string::npos;
  if (end != std::string::npos && !std::all_of(region.begin() + static_cast<std::ptrdiff_t>(end),
                                               region.end(), [](char c) { return c == 0; })) {
    why = "bytes after the document are not all zero";
    return false;
  }
  if (text.size() < 4 || text.compare(text.size() - 3, 3, "}\n\n") != 0) {
    why = "the block text does not end with }, LF, LF: " + text.substr(0, 80);
    return false;
  }
  Json::CharReaderBuilder builder;
  builder["strictRoot"] = true;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size() - 1, &document, &errors)) {
    why = "not JSON: " + errors;
    return false;
  }
  const std::string suc(protocol::kSucKey);
  const std::string msg(protocol::kMsgKey);
  if (!document.isObject() || !document[suc].isBool()) {
    why = "no boolean \"" + suc + "\"";
    return false;
  }
  const std::set<std::string_view> data(protocol::kDataKeys.begin(), protocol::kDataKeys.end());
  for (const std::string& key : document.getMemberNames()) {
    const bool allowed = key == suc || (key == msg && !document[suc].asBool()) ||
                         (data.count(key) && document[suc].asBool());
    if (!allowed || (key != suc && !document[key].isString())) {
      why = "unexpected member \"" + key + "\"";
      return false;
    }
  }
  if (!document[suc].asBool() && (!document[msg].isString() || document.size() != 2)) {
    why = "a failure document must hold exactly msg and suc";
    return false;
  }
  return true;
}
