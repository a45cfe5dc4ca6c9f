#pragma once

#include <string_view>

#include "exchange/device_result.h"

namespace exchange {

// Writes the result document into the parent's block named `name`: the whole
// region zero-filled, then the document and one more LF from offset 0.
// False when the block cannot be opened or mapped, or the text does not fit.
bool ResultWriter(std::wstring_view name, const DeviceResult& result);

}  // namespace exchange
