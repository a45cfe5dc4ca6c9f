#pragma once

#include <cstddef>
#include <string_view>

#include "win/unique_resource.h"

namespace exchange {

// One opened named file mapping of the parent's and at most one view of it.
// Reset unmaps the view before it closes the handle, on every path.
class SharedBlock {
 public:
  SharedBlock() = default;
  SharedBlock(SharedBlock&& other) noexcept = default;
  SharedBlock& operator=(SharedBlock&& other) noexcept;
  // Members go in reverse order: the view before the mapping.
  ~SharedBlock() = default;

  // Read and write access, the name exactly as given, not inheritable.
  bool Open(std::wstring_view name);
  // The whole mapping, read and write.
  bool Map();
  // Bytes of the view's region as the system reports it; 0 without a view.
  std::size_t Size() const;
  unsigned char* View() const { return static_cast<unsigned char*>(view_.Get()); }
  void Reset();

 private:
  win::UniqueHandle mapping_;
  win::UniqueView view_;
};

}  // namespace exchange
