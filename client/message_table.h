#pragma once

#include <string>
#include <string_view>

#include "client/parent_request.h"
#include "device/messages.h"

// Sorvi's own msg texts as support staff read them.
namespace client {

// The row for a document's msg (UTF-8), or kOtherMessage.
const device::MessageRow& FindMessageRowUtf8(std::string_view msg);

// The table as markdown, UTF-8, each line ended by LF; the last row stands
// for every text the table does not hold.
std::string MessageTableMarkdown();

}  // namespace client
