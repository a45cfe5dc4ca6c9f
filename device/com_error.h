#pragma once

#include <windows.h>
#include <comdef.h>

#include <string>

namespace device {

// The message a COM error gives, from its HRESULT alone.
std::wstring ComErrorText(const _com_error& error);

}  // namespace device
