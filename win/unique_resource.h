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

  // Keeps the caller's last error: a failure reported just before the
  // holder goes out of scope must still be readable after it.
  void Reset(Value value = Traits::Invalid()) noexcept {
    const Value held = std::exchange(value_, value);
    if (held == Traits::Invalid()) return;
    const DWORD error = GetLastError();
    Traits::Free(held);
    SetLastError(error);
  }
  [[nodiscard]] Value Release() noexcept { return std::exchange(value_, Traits::Invalid()); }

 private:
  Value value_ = Traits::Invalid();
};

// Traits for the two kinds of "nothing held": null, and INVALID_HANDLE_VALUE
// for handles from CreateFileW, FindFirstFileW and the like.
template <typename T, auto FreeFunction>
struct NullIsEmpty {
  using Value = T;
  static Value Invalid() noexcept { return nullptr; }
  static void Free(Value value) noexcept { FreeFunction(value); }
};
template <auto FreeFunction>
struct InvalidHandleIsEmpty {
  using Value = HANDLE;
  static Value Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Free(Value value) noexcept { FreeFunction(value); }
};

inline void CloseFile(std::FILE* file) noexcept { std::fclose(file); }

// Mappings, processes, threads, tokens, jobs.
using UniqueHandle = UniqueResource<NullIsEmpty<HANDLE, &CloseHandle>>;
using UniqueFileHandle = UniqueResource<InvalidHandleIsEmpty<&CloseHandle>>;
using UniqueFindHandle = UniqueResource<InvalidHandleIsEmpty<&FindClose>>;
using UniqueView = UniqueResource<NullIsEmpty<void*, &UnmapViewOfFile>>;
using UniqueBstr = UniqueResource<NullIsEmpty<BSTR, &SysFreeString>>;
// Memory the system allocated with LocalAlloc for the caller.
template <typename Pointer>
using UniqueLocal = UniqueResource<NullIsEmpty<Pointer, &LocalFree>>;
using UniqueRegistryKey = UniqueResource<NullIsEmpty<HKEY, &RegCloseKey>>;
using UniqueModule = UniqueResource<NullIsEmpty<HMODULE, &FreeLibrary>>;
using UniqueFile = UniqueResource<NullIsEmpty<std::FILE*, &CloseFile>>;

// A copy of `text`, zeros inside included; throws std::bad_alloc.
UniqueBstr MakeBstr(std::wstring_view text);
// The text held; a null BSTR reads as empty.
std::wstring BstrText(BSTR value);
inline std::wstring BstrText(const UniqueBstr& value) { return BstrText(value.Get()); }

}  // namespace win
