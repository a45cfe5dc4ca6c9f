#pragma once

#include <string_view>

// The fixed texts the device operations and their branches report in msg.
inline constexpr std::wstring_view kDriverMissing = L"请先安装驱动组件";
inline constexpr std::wstring_view kNoKeyFound =
    L"未检测到usbkey设备，请检查usbkey设备、驱动是否插入和安装。";
inline constexpr std::wstring_view kComponentCallFailed = L"调用组件接口异常";
inline constexpr std::wstring_view kComponentUnavailable = L"组件获取失败";
inline constexpr std::wstring_view kPasswordMissing = L"缺少证书密码";
inline constexpr std::wstring_view kBlockUnavailable = L"共享内存异常";
inline constexpr std::wstring_view kBlockSizeWrong = L"共享内存容量错误";
