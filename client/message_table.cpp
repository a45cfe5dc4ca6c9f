#include "client/message_table.h"

#include <windows.h>

namespace client {

std::string ToUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length,
                      nullptr, nullptr);
  return out;
}

const MessageRow& FindMessageRowUtf8(std::string_view msg) {
  for (const MessageRow& row : kMessageTable) {
    if (ToUtf8(row.text) == msg) return row;
  }
  return kOtherMessage;
}

std::string MessageTableMarkdown() {
  std::string table =
      "| Text in msg | When it happens | What to do at the PC |\n"
      "|---|---|---|\n";
  const auto line = [&table](std::string_view text, const MessageRow& row) {
    table.append("| ").append(text).append(" | ").append(row.when).append(" | ");
    table.append(row.action).append(" |\n");
  };
  for (const MessageRow& row : kMessageTable) line(ToUtf8(row.text), row);
  line("any other text", kOtherMessage);
  return table;
}

}  // namespace client
