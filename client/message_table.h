#pragma once

#include <array>
#include <string>
#include <string_view>

#include "client/parent_request.h"
#include "protocol/messages.h"

// Sorvi's msg texts as support staff read them: what happened and what to
// do at the PC. The parent-side client and sorvi-call messages show it.
namespace client {

struct MessageRow {
  std::wstring_view text;
  std::string_view when;
  std::string_view action;
};

inline constexpr std::array kMessageTable{
    MessageRow{protocol::kDriverMissing,
               "check could not create the key's component: it is not registered for "
               "Sorvi.exe's bitness, or its file is missing.",
               "Install the key's driver package; run sorvi-call doctor to see whether the "
               "component is registered for the other bitness only."},
    MessageRow{protocol::kNoKeyFound, "check found the component but the key did not open.",
               "Plug the USB key in (another port, another cable), then check that its "
               "driver is installed."},
    MessageRow{protocol::kComponentCallFailed,
               "A call into the component failed: in check or valid any call once the "
               "component exists, in hello or auth setting the password or opening the key. "
               "Or the key refused the password without giving a reason, or reported success "
               "without handing out its token or signature; or the request ran out of memory.",
               "For valid, hello or auth, check the password first: some keys refuse a "
               "wrong one without a reason. Then unplug and replug the key and try again; if "
               "it persists, reinstall the driver package."},
    MessageRow{protocol::kComponentUnavailable,
               "valid, hello or auth could not create the key's component.",
               "Install the key's driver package for Sorvi.exe's bitness; sorvi-call doctor "
               "shows which bitness the component is registered for."},
    MessageRow{protocol::kPasswordMissing,
               "valid, hello or auth was started without a certificate password.",
               "The parent application must pass the password; enter it there."},
    MessageRow{protocol::kBlockUnavailable,
               "auth could not open the shared-memory block named by the parent. The text "
               "never reaches the parent: the block cannot be written either, so the parent "
               "finds it as it left it.",
               "A fault of the parent application (no block, wrong name, no write access): "
               "report it to its vendor."},
    MessageRow{protocol::kBlockSizeWrong,
               "auth opened the block but could not map it or learn its size. The text never "
               "reaches the parent: the block cannot be written either, so the parent finds "
               "it as it left it.",
               "A fault of the parent application or a lack of memory: restart the "
               "parent and try again."},
    MessageRow{protocol::kKeyNotFoundText,
               "valid, hello or auth: the key's own text, passed on: its driver found no key "
               "plugged in. The password is not at fault.",
               "Plug the USB key in (another port, another cable), then check that its "
               "driver is installed."},
    MessageRow{protocol::kKeyOpenFailedText,
               "valid, hello or auth: the key's own text, passed on: the key is plugged in but "
               "did not open. The password is not at fault.",
               "Unplug and replug the key and try again; if it persists, reinstall the key's "
               "driver package."},
    MessageRow{protocol::kKeyWrongPasswordText,
               "valid, hello or auth: the key's own text, passed on: the key refused the "
               "certificate password.",
               "Enter the key's right certificate password in the parent application."},
};

// Every other msg text comes from the key itself (a reason the table does
// not hold) or is the system's text of a COM error.
inline constexpr MessageRow kOtherMessage{
    {},
    "The key refused the password and gave a reason of its own that this table does not "
    "hold (a locked key, say). Or, in hello or auth, a call other than setting the password and "
    "opening the "
    "key failed (the open-state test, making the token or the signature, reading the "
    "certificate, closing the key): then the text is the system's for the call's error "
    "code, in the system's language, such as Unspecified error, Unknown error 0x80010108 "
    "or IDispatch error #1.",
    "Read the text: for a refused password, enter the right one. A system text is a failed "
    "call too: unplug and replug the key and try again; if it persists, pass the text on "
    "to whoever supports the key."};

// The row for `text`, or kOtherMessage.
constexpr const MessageRow& FindMessageRow(std::wstring_view text) {
  for (const MessageRow& row : kMessageTable) {
    if (row.text == text) return row;
  }
  return kOtherMessage;
}

// The row for a document's msg (UTF-8), or kOtherMessage.
const MessageRow& FindMessageRowUtf8(std::string_view msg);

// The table as markdown, UTF-8, each line ended by LF; the last row stands
// for every text the table does not hold.
std::string MessageTableMarkdown();

}  // namespace client
