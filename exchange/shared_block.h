#pragma once

#include <cstddef>
#include <string_view>

// One opened named file mapping of the parent's and at most one view of it.
// Release unmaps the view before it closes the handle, on every path.
class SharedBlock {
 public:
  SharedBlock() = default;
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;
  SharedBlock(SharedBlock&& other) noexcept;
  SharedBlock& operator=(SharedBlock&& other) noexcept;
  ~SharedBlock();

  // Read and write access, the name exactly as given, not inheritable.
  bool Open(std::wstring_view name);
  // The whole mapping, read and write.
  bool Map();
  // Bytes of the view's region as the system reports it; 0 without a view.
  std::size_t Size() const;
  unsigned char* View() const { return static_cast<unsigned char*>(view_); }
  void Release();

 private:
  void* handle_ = nullptr;
  void* view_ = nullptr;
};
