// The component's IDs in registry text, as the simulated key registers and
// the doctor looks them up.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "device/cert_contract.h"

namespace {

TEST(CertContract, IdsReadAsTheirRegistryText) {
  EXPECT_EQ(std::wstring(device::kCertDeviceClsidText.data()),
            L"{3C474273-7F8B-4690-8C34-855C4528658D}");
  EXPECT_EQ(std::wstring(device::FormatGuid(device::kCertDeviceIid).data()),
            L"{B28666A1-EB13-4CE8-9BCD-C83BE40A1BDF}");
}

// Leading zeros, every digit and the byte order of each group, against the
// system's own formatting.
TEST(CertContract, FormatsAsTheSystemDoes) {
  const GUID cases[] = {
      device::kCertDeviceClsid,
      device::kCertDeviceIid,
      GUID{},
      GUID{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      GUID{0x00000001, 0x0020, 0x0300, {0x04, 0x50, 0x06, 0x70, 0x08, 0x90, 0x0A, 0xB0}},
      GUID{0x01234567, 0x89AB, 0xCDEF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    const GUID& guid = cases[i];
    wchar_t expected[39] = {};
    ASSERT_EQ(StringFromGUID2(guid, expected, 39), 39);
    EXPECT_EQ(std::wstring(device::FormatGuid(guid).data()), expected);
  }
}

}  // namespace
