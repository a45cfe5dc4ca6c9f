#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace win {

// Owns one value of a resource and frees it exactly once. Traits give the
// value type, the value that means "nothing held" and how to free one.
// Reset frees; Release gives the value up unfreed.
template <typename Traits>
class UniqueResource {
 public:
  using Value = typename Traits::Value;

  UniqueResource() noexcept = default;
  explicit UniqueResource(Value value) noexcept : value_(value) {}
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& other) noexcept : value_(other.Release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~UniqueResource() { Reset(); }

  Value Get() const noexcept { return value_; }
  explicit operator bool() const noexcept { return value_ != Traits::Invalid(); }

  // For an out parameter: frees what was held first.
  Value* Receive() noexcept {
    Reset();
    return &value_;
  }
  // The same, for calls that take the out parameter as void**.
  void** ReceiveAsVoid() noexcept { return reinterpret_cast<void**>(Receive()); }

  void Reset(Value value = Traits::Invalid()) noexcept {
    const Value held = std::exchange(value_, value);
    if (held != Traits::Invalid()) Traits::Free(held);
  }
  [[nodiscard]] Value Release() noexcept { return std::exchange(value_, Traits::Invalid()); }

 private:
  Value value_ = Traits::Invalid();
};

// A kernel handle whose failure value is null (mappings, processes, tokens).
struct HandleTraits {
  using Value = HANDLE;
  static Value Invalid() noexcept { return nullptr; }
  static void Free(Value value) noexcept { CloseHandle(value); }
};
using UniqueHandle = UniqueResource<HandleTraits>;

// A handle from CreateFileW, whose failure value is INVALID_HANDLE_VALUE.
struct FileHandleTraits {
  using Value = HANDLE;
  static Value Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Free(Value value) noexcept { CloseHandle(value); }
};
using UniqueFileHandle = UniqueResource<FileHandleTraits>;

// A search handle from FindFirstFileW.
struct FindHandleTraits {
  using Value = HANDLE;
  static Value Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Free(Value value) noexcept { FindClose(value); }
};
using UniqueFindHandle = UniqueResource<FindHandleTraits>;

// A view from MapViewOfFile.
struct ViewTraits {
  using Value = void*;
  static Value Invalid() noexcept { return nullptr; }
  static void Free(Value value) noexcept { UnmapViewOfFile(value); }
};
using UniqueView = UniqueResource<ViewTraits>;

struct BstrTraits {
  using Value = BSTR;
  static Value Invalid() noexcept { return nullptr; }
  static void Free(Value value) noexcept { SysFreeString(value); }
};
using UniqueBstr = UniqueResource<BstrTraits>;

// Memory the system allocated with LocalAlloc for the caller.
template <typename Pointer>
struct LocalTraits {
  using Value = Pointer;
  static Value Invalid() noexcept { return nullptr; }
  static void Free(Value value) noexcept { LocalFree(value); }
};
template <typename Pointer>
using UniqueLocal = UniqueResource<LocalTraits<Pointer>>;

struct RegistryKeyTraits {
  using Value = HKEY;
  static Value Invalid() noexcept { return nullptr; }
  static void Free(Value value) noexcept { RegCloseKey(value); }
};
using UniqueRegistryKey = UniqueResource<RegistryKeyTraits>;

struct FileTraits {
  using Value = std::FILE*;
  static Value Invalid() noexcept { return nullptr; }
  static void Free(Value value) noexcept { std::fclose(value); }
};
using UniqueFile = UniqueResource<FileTraits>;

// A copy of `text`, zeros inside included; throws std::bad_alloc.
UniqueBstr MakeBstr(std::wstring_view text);
// The text held; a null BSTR reads as empty.
std::wstring BstrText(BSTR value);
inline std::wstring BstrText(const UniqueBstr& value) { return BstrText(value.Get()); }

}  // namespace win
