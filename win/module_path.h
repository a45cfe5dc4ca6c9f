#pragma once

#include <windows.h>

#include <string>

namespace win {

// GetModuleFileNameW's shape, so the reading can be tried on any lengths.
using ModuleFileNameReader = DWORD(WINAPI*)(HMODULE module, LPWSTR buffer, DWORD size);

// The full path of `module` (null: the executable), however long; empty when
// the system gives none.
std::wstring ModulePath(HMODULE module = nullptr, ModuleFileNameReader read = ::GetModuleFileNameW);

// The same read into a buffer of `limit` characters only: a path that fills
// it is taken as no path and reads as empty.
std::wstring ModulePathWithin(DWORD limit, HMODULE module = nullptr,
                              ModuleFileNameReader read = ::GetModuleFileNameW);

// The folder of the running program, ending in a backslash: where a parent
// usually keeps Sorvi.exe, and the tools the programs beside them.
std::wstring ProgramDirectory();

// The module that holds `address`, its reference count unchanged.
HMODULE ModuleOf(const void* address);

// `path` made full as the system makes it (against the current folder when
// relative), "." and ".." folded; as it was when the system cannot.
std::wstring FullPath(const std::wstring& path);

}  // namespace win
