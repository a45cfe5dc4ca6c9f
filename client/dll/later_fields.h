#pragma once

#include "client/dll/sorvi_client.h"

// What the fields a release appends to the structures do. The first release
// appends none. A later one reads each of its request fields from `request`
// only where the caller's size covers it whole (elsewhere the field takes
// its default), and sets its result fields in `result`, which reach the
// caller as far as the caller's size covers them. The DLL's tests build a
// release that appends one field to each, with a header of this name of
// their own.
namespace dll {

inline void CarryLaterFields(const SorviRequest& /*request*/, SorviResult& /*result*/) {}

}  // namespace dll
