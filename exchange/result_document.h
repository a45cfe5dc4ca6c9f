#pragma once

#include <string>

#include "exchange/device_result.h"

namespace exchange {

// The result document as UTF-8 bytes, ending "}" LF. The parent parses these
// bytes, so they are fixed whatever JSON library writes them.
std::string FormatResultDocument(const DeviceResult& result);

}  // namespace exchange
