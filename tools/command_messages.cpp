// sorvi-call messages: the table of Sorvi's own msg texts.
#include "client/message_table.h"
#include "tools/call_io.h"
#include "tools/commands.h"

namespace tools {

OptionRows MessagesOptionRows() { return {}; }

Exit RunMessages(const Options&) {
  WriteReadable(client::MessageTableMarkdown());
  return Exit::Done;
}

}  // namespace tools
