#pragma once

#include <windows.h>
#include <comdef.h>

#include <string>

#include "win/checks.h"

// The one way a failing component call is turned into the COM error.
using win::ThrowIfFailed;

// The message a COM error gives, from its HRESULT alone.
std::wstring ComErrorText(const _com_error& error);
