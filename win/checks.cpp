#include "win/checks.h"

#include <system_error>

namespace win {

void ThrowIfFailed(HRESULT hr, std::source_location where) {
  if (FAILED(hr)) throw CallFailure(hr, where);
}

void ThrowLastError(const char* context) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), context);
}

}  // namespace win
