#pragma once

#include <windows.h>

#include <cstddef>
#include <span>

#include "win/unique_resource.h"

namespace win {

// A file mapping and at most one view of it.
struct MappingAndView {
  HANDLE mapping = nullptr;
  void* view = nullptr;
  bool operator==(const MappingAndView&) const = default;
};

// Freed view first, then the mapping: as every release of a block must.
struct MappingAndViewTraits {
  using Value = MappingAndView;
  static Value Invalid() noexcept { return {}; }
  static void Free(Value value) noexcept {
    if (value.view != nullptr) UnmapViewOfFile(value.view);
    if (value.mapping != nullptr) CloseHandle(value.mapping);
  }
};

// The holder of one named block, on either side: the parent's mapping it
// created, or the one Sorvi opened by name. Moves hand over both together.
class MappedView {
 public:
  MappedView() = default;
  // Takes a mapping handle (null for none); maps nothing yet.
  explicit MappedView(HANDLE mapping) noexcept : held_(MappingAndView{mapping, nullptr}) {}

  bool HasMapping() const noexcept { return held_.Get().mapping != nullptr; }
  // Maps the whole mapping once, with `access`; true when there is a view.
  // A failure leaves the last error of MapViewOfFile.
  bool Map(DWORD access);
  unsigned char* View() const noexcept { return static_cast<unsigned char*>(held_.Get().view); }
  // The view's region as the system reports it, whole pages; 0 without a
  // view or when the system will not say.
  std::size_t RegionSize() const;
  std::span<unsigned char> Bytes() const { return {View(), RegionSize()}; }
  void Reset() noexcept { held_.Reset(); }

 private:
  UniqueResource<MappingAndViewTraits> held_;
};

}  // namespace win
