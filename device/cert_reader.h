#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "device/cert_device.h"
#include "exchange/device_result.h"

namespace device {

// The taxpayer data of the certificate on a key that was just opened: only
// nsrmc, nsrsh and swjg are filled. Opens, closes and releases nothing; a
// failing call raises the COM error and the partial result is dropped.
exchange::DeviceResult ReadCertificateInfo(ICertDevice* device);

// Cuts `text` at every comma into `pieces`. Without a comma it returns 0 and
// leaves `pieces` as it was; otherwise the number of pieces, empty ones too.
std::size_t SplitByComma(std::string_view text, std::vector<std::string>& pieces);

}  // namespace device
