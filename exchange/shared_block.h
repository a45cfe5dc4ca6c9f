#pragma once

#include <cstddef>
#include <string_view>

#include "win/mapped_view.h"

namespace exchange {

// One opened named file mapping of the parent's and at most one view of it.
// Reset unmaps the view before it closes the handle, on every path.
class SharedBlock {
 public:
  // Read and write access, the name exactly as given, not inheritable.
  bool Open(std::wstring_view name);
  // The whole mapping, read and write.
  bool Map();
  // Bytes of the view's region as the system reports it; 0 without a view.
  std::size_t Size() const { return block_.RegionSize(); }
  unsigned char* View() const { return block_.View(); }
  void Reset() { block_.Reset(); }

 private:
  win::MappedView block_;
};

}  // namespace exchange
