#pragma once

#include <string_view>

namespace protocol {

// The fixed texts Sorvi reports in msg.
inline constexpr std::wstring_view kDriverMissing = L"请先安装驱动组件";
inline constexpr std::wstring_view kNoKeyFound =
    L"未检测到usbkey设备，请检查usbkey设备、驱动是否插入和安装。";
inline constexpr std::wstring_view kComponentCallFailed = L"调用组件接口异常";
inline constexpr std::wstring_view kComponentUnavailable = L"组件获取失败";
inline constexpr std::wstring_view kPasswordMissing = L"缺少证书密码";
inline constexpr std::wstring_view kBlockUnavailable = L"共享内存异常";
inline constexpr std::wstring_view kBlockSizeWrong = L"共享内存容量错误";

// The texts the key's component gives (ReadErrorText) for the causes of a
// failed open that it names: none plugged in, the open itself failing, a
// refused password. Sorvi passes them on unchanged in msg.
inline constexpr std::wstring_view kKeyNotFoundText =
    L"\u672a\u627e\u5230USB\u8bc1\u4e66\u8bbe\u5907";  // 未找到USB证书设备
inline constexpr std::wstring_view kKeyOpenFailedText =
    L"\u6253\u5f00\u8bbe\u5907\u5931\u8d25";  // 打开设备失败
inline constexpr std::wstring_view kKeyWrongPasswordText =
    L"\u8bc1\u4e66\u5bc6\u7801\u9519\u8bef";  // 证书密码错误

}  // namespace protocol
