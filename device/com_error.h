#pragma once

#include <windows.h>
#include <comdef.h>

#include <string>

// The one way a failing component call is turned into the COM error.
void ThrowIfFailed(HRESULT hr);

// The message a COM error gives, from its HRESULT alone.
std::wstring ComErrorText(const _com_error& error);
