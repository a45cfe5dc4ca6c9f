#include "win/folder.h"

#include <windows.h>

#include "win/links.h"
#include "win/unique_resource.h"

namespace win {

std::wstring FolderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring WithSlash(std::wstring folder) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return folder;
}

std::optional<std::vector<FolderEntry>> ListFolder(const std::wstring& folder,
                                                   const std::wstring& pattern) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::nullopt;
  }
  std::vector<FolderEntry> entries;
  WIN32_FIND_DATAW data{};
  const UniqueFindHandle find(FindFirstFileW((WithSlash(folder) + pattern).c_str(), &data));
  if (!find) return entries;
  do {
    FolderEntry entry;
    entry.name = data.cFileName;
    if (entry.name == L"." || entry.name == L"..") continue;
    entry.size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    entry.lastWrite = (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                      data.ftLastWriteTime.dwLowDateTime;
    entry.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
                 IsLink(WithSlash(folder) + entry.name);
    entries.push_back(std::move(entry));
  } while (FindNextFileW(find.Get(), &data));
  return entries;
}

}  // namespace win
