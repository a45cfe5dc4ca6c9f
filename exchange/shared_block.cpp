#include "exchange/shared_block.h"

#include <windows.h>

#include <string>
#include <utility>

namespace exchange {

SharedBlock& SharedBlock::operator=(SharedBlock&& other) noexcept {
  if (this != &other) {
    Reset();
    mapping_ = std::move(other.mapping_);
    view_ = std::move(other.view_);
  }
  return *this;
}

bool SharedBlock::Open(std::wstring_view name) {
  Reset();
  if (name.empty()) return false;
  const std::wstring terminated(name);
  mapping_.Reset(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, terminated.c_str()));
  return static_cast<bool>(mapping_);
}

bool SharedBlock::Map() {
  if (!mapping_ || view_) return static_cast<bool>(view_);
  view_.Reset(MapViewOfFile(mapping_.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  return static_cast<bool>(view_);
}

std::size_t SharedBlock::Size() const {
  if (!view_) return 0;
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(view_.Get(), &info, sizeof info) == 0) return 0;
  return info.RegionSize;
}

void SharedBlock::Reset() {
  view_.Reset();
  mapping_.Reset();
}

}  // namespace exchange
