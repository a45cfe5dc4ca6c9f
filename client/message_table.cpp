#include "client/message_table.h"

#include "client/parent_request.h"
#include "win/code_page.h"

namespace client {

using win::ToUtf8;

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
