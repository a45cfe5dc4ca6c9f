#pragma once

#include <windows.h>

#include "capture/session.h"

// The object Sorvi gets while a capture is on: it holds the real
// component's object, records the calls Sorvi makes and passes every call on.
namespace capture {

// Takes over one reference to `real`, an object with the component's table
// of methods, and hands out the wrapper queried for `iid`. The creation is
// recorded; should the wrapper not be made, `real` itself is handed out.
HRESULT WrapObject(Session& session, void* real, REFIID iid, void** object) noexcept;

// Wrappers not yet released in this process.
LONG LiveWrappers();

}  // namespace capture
