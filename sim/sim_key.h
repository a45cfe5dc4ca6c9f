#pragma once

#include <windows.h>

// {3C474273-7F8B-4690-8C34-855C4528658D}
inline constexpr CLSID kSimKeyClsid = {
    0x3C474273, 0x7F8B, 0x4690, {0x8C, 0x34, 0x85, 0x5C, 0x45, 0x28, 0x65, 0x8D}};
// {B28666A1-EB13-4CE8-9BCD-C83BE40A1BDF}
inline constexpr IID kSimKeyIid = {
    0xB28666A1, 0xEB13, 0x4CE8, {0x9B, 0xCD, 0xC8, 0x3B, 0xE4, 0x0A, 0x1B, 0xDF}};

// Makes one simulated key from the current scenario and queries it for
// `iid`. A scenario that fails creation returns its HRESULT.
HRESULT CreateSimKey(REFIID iid, void** object);

// Keys alive in this process, for DllCanUnloadNow.
LONG LiveSimKeys();
