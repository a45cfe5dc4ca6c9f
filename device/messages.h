#pragma once

#include <array>
#include <string_view>

#include "device/cert_contract.h"

namespace device {

// The fixed texts the device operations and their branches report in msg;
// the key's own texts that Sorvi passes on are in cert_contract.h.
inline constexpr std::wstring_view kDriverMissing = L"请先安装驱动组件";
inline constexpr std::wstring_view kNoKeyFound =
    L"未检测到usbkey设备，请检查usbkey设备、驱动是否插入和安装。";
inline constexpr std::wstring_view kComponentCallFailed = L"调用组件接口异常";
inline constexpr std::wstring_view kComponentUnavailable = L"组件获取失败";
inline constexpr std::wstring_view kPasswordMissing = L"缺少证书密码";
inline constexpr std::wstring_view kBlockUnavailable = L"共享内存异常";
inline constexpr std::wstring_view kBlockSizeWrong = L"共享内存容量错误";

// What each of them tells the person at the PC, for support staff.
// `inDoctor` is the action where doctor itself reports the message, when
// `action` sends support staff to doctor for what doctor's other lines say
// already; empty: `action`.
struct MessageRow {
  std::wstring_view text;
  std::string_view when;
  std::string_view action;
  std::string_view inDoctor;
};

inline constexpr std::array kMessageTable{
    MessageRow{kDriverMissing,
               "check could not create the key's component: it is not registered for "
               "Sorvi.exe's bitness, or its file is missing.",
               "Install the key's driver package; run sorvi-call doctor to see whether the "
               "component is registered for the other bitness only.",
               "Install the key's driver package; the component line above says whether the "
               "component is registered for the other bitness only."},
    MessageRow{kNoKeyFound,
               "check found the component but the key did not open.",
               "Plug the USB key in (another port, another cable), then check that its "
               "driver is installed.",
               {}},
    MessageRow{kComponentCallFailed,
               "A call into the component failed: in check or valid any call once the "
               "component exists, in hello or auth setting the password or opening the key. "
               "Or the key refused the password without giving a reason, or reported success "
               "without handing out its token or signature; or the request ran out of memory.",
               "For valid, hello or auth, check the password first: some keys refuse a "
               "wrong one without a reason. Then unplug and replug the key and try again; if "
               "it persists, reinstall the driver package.",
               {}},
    MessageRow{kComponentUnavailable, "valid, hello or auth could not create the key's component.",
               "Install the key's driver package for Sorvi.exe's bitness; sorvi-call doctor "
               "shows which bitness the component is registered for.",
               "Install the key's driver package for Sorvi.exe's bitness; the component line "
               "above says which bitness the component is registered for."},
    MessageRow{kPasswordMissing,
               "valid, hello or auth was started without a certificate password.",
               "The parent application must pass the password; enter it there.",
               {}},
    MessageRow{kBlockUnavailable,
               "auth could not open the shared-memory block named by the parent. The text "
               "never reaches the parent: the block cannot be written either, so the parent "
               "finds it as it left it.",
               "A fault of the parent application (no block, wrong name, no write access): "
               "report it to its vendor.",
               {}},
    MessageRow{kBlockSizeWrong,
               "auth opened the block but could not map it or learn its size. The text never "
               "reaches the parent: the block cannot be written either, so the parent finds "
               "it as it left it.",
               "A fault of the parent application or a lack of memory: restart the "
               "parent and try again.",
               {}},
    MessageRow{kKeyNotFoundText,
               "valid, hello or auth: the key's own text, passed on: its driver found no key "
               "plugged in. The password is not at fault.",
               "Plug the USB key in (another port, another cable), then check that its "
               "driver is installed.",
               {}},
    MessageRow{kKeyOpenFailedText,
               "valid, hello or auth: the key's own text, passed on: the key is plugged in but "
               "did not open. The password is not at fault.",
               "Unplug and replug the key and try again; if it persists, reinstall the key's "
               "driver package.",
               {}},
    MessageRow{kKeyWrongPasswordText,
               "valid, hello or auth: the key's own text, passed on: the key refused the "
               "certificate password.",
               "Enter the key's right certificate password in the parent application.",
               {}},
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
    "to whoever supports the key.",
    {}};

// What doctor's own line advises for the row's text.
constexpr std::string_view ActionInDoctor(const MessageRow& row) {
  return row.inDoctor.empty() ? row.action : row.inDoctor;
}

// The row for `text`, or kOtherMessage.
constexpr const MessageRow& FindMessageRow(std::wstring_view text) {
  for (const MessageRow& row : kMessageTable) {
    if (row.text == text) return row;
  }
  return kOtherMessage;
}

}  // namespace device
