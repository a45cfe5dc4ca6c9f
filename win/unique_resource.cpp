#include "win/unique_resource.h"

#include <new>

namespace win {

UniqueBstr MakeBstr(std::wstring_view text) {
  UniqueBstr value(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
  if (!value) throw std::bad_alloc();
  return value;
}

std::wstring BstrText(BSTR value) {
  if (value == nullptr) return {};
  return std::wstring(value, SysStringLen(value));
}

}  // namespace win
