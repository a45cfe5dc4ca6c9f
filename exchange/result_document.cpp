#include "exchange/result_document.h"

#include <json/json.h>

#include "protocol/document_keys.h"
#include "win/code_page.h"

namespace exchange {

namespace {

std::string MemberText(const std::wstring& field) {
  return win::WideToNarrow(win::UpToFirstZero(field), win::CodePage::Utf8);
}

// jsoncpp writes the hex digits of \u escapes in lower case; the document
// wants upper case. Every backslash in the styled text starts an escape, so
// walking escape by escape never touches a literal backslash.
void UpperCaseUnicodeEscapes(std::string& text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') continue;
    if (text[i + 1] == 'u') {
      for (std::size_t k = i + 2; k < i + 6 && k < text.size(); ++k) {
        if (text[k] >= 'a' && text[k] <= 'f') text[k] = static_cast<char>(text[k] - 'a' + 'A');
      }
      i += 5;
    } else {
      ++i;
    }
  }
}

}  // namespace

std::string FormatResultDocument(const DeviceResult& result) {
  Json::Value document(Json::objectValue);
  if (!result.msg.empty()) {
    document[std::string(protocol::kSucKey)] = false;
    document[std::string(protocol::kMsgKey)] = MemberText(result.msg);
  } else {
    document[std::string(protocol::kSucKey)] = true;
    const std::pair<std::string_view, const std::wstring*> data[] = {
        {protocol::kNsrshKey, &result.nsrsh}, {protocol::kNsrmcKey, &result.nsrmc},
        {protocol::kHelloKey, &result.hello}, {protocol::kAuthKey, &result.auth},
        {protocol::kSwjgKey, &result.swjg},
    };
    for (const auto& [key, field] : data) {
      // Presence goes by the text the member would carry: never an empty
      // string made from a text of zeros.
      if (!win::UpToFirstZero(*field).empty()) document[std::string(key)] = MemberText(*field);
    }
  }

  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  std::string text = Json::writeString(builder, document);
  UpperCaseUnicodeEscapes(text);
  text += '\n';
  return text;
}

}  // namespace exchange
