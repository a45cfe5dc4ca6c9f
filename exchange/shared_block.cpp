#include "exchange/shared_block.h"

#include <windows.h>

#include <string>
#include <utility>

SharedBlock::SharedBlock(SharedBlock&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), view_(std::exchange(other.view_, nullptr)) {}

SharedBlock& SharedBlock::operator=(SharedBlock&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = std::exchange(other.handle_, nullptr);
    view_ = std::exchange(other.view_, nullptr);
  }
  return *this;
}

SharedBlock::~SharedBlock() { Release(); }

bool SharedBlock::Open(std::wstring_view name) {
  Release();
  if (name.empty()) return false;
  const std::wstring terminated(name);
  handle_ = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, terminated.c_str());
  return handle_ != nullptr;
}

bool SharedBlock::Map() {
  if (handle_ == nullptr || view_ != nullptr) return view_ != nullptr;
  view_ = MapViewOfFile(handle_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
  return view_ != nullptr;
}

std::size_t SharedBlock::Size() const {
  if (view_ == nullptr) return 0;
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(view_, &info, sizeof info) == 0) return 0;
  return info.RegionSize;
}

void SharedBlock::Release() {
  if (view_ != nullptr) {
    UnmapViewOfFile(view_);
    view_ = nullptr;
  }
  if (handle_ != nullptr) {
    CloseHandle(handle_);
    handle_ = nullptr;
  }
}
