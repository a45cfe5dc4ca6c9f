#pragma once

#include <string>

namespace exchange {

// What one request produced. An empty msg means success; the other fields
// are data that only a successful result carries to the parent.
struct DeviceResult {
  std::wstring nsrmc;
  std::wstring nsrsh;
  std::wstring swjg;
  std::wstring hello;
  std::wstring auth;
  std::wstring msg;
};

}  // namespace exchange
