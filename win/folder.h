#pragma once

#include <optional>
#include <string>
#include <vector>

namespace win {

// The folder part of `path`, with its backslash; empty when it has none.
std::wstring FolderOf(const std::wstring& path);

// `folder` ending in a backslash (or a slash it ends in already).
std::wstring WithSlash(std::wstring folder);

struct FolderEntry {
  std::wstring name;
  unsigned long long size = 0;
  unsigned long long lastWrite = 0;  // in the system's file time units, UTC
  bool folder = false;
  bool link = false;  // a link or another reparse point (IsLink): never to be followed
};

// The entries of `folder` whose names match `pattern` ("*.log"), in the
// system's order; nullopt: no folder stands at `folder`.
std::optional<std::vector<FolderEntry>> ListFolder(const std::wstring& folder,
                                                   const std::wstring& pattern);

}  // namespace win
