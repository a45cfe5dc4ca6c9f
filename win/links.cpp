#include "win/links.h"

#include <windows.h>

#include "win/module_path.h"
#include "win/unique_resource.h"

namespace win {
namespace {

// Where the system ends up when it opens `path`, links followed; empty when
// it cannot open it.
std::wstring FinalPath(const std::wstring& path) {
  const UniqueFileHandle file(
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return {};
  std::wstring final(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(file.Get(), final.data(), static_cast<DWORD>(final.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return {};
    if (length < final.size()) {
      final.resize(length);
      return final;
    }
    final.resize(length + 1);
  }
}

bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

bool IsLink(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return true;
  // Some systems (Wine among them) show a link to a file by no attribute:
  // then the file the system opens is not the one its folder names.
  std::wstring full = FullPath(path);
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  const std::size_t slash = full.find_last_of(L"\\/");
  if (slash == std::wstring::npos || slash + 1 >= full.size()) return false;
  const std::wstring parent = FinalPath(full.substr(0, slash + 1));
  const std::wstring final = FinalPath(full);
  if (parent.empty() || final.empty()) return false;
  std::wstring expected = parent;
  if (expected.back() != L'\\') expected += L'\\';
  expected += full.substr(slash + 1);
  return !SameName(final, expected);
}

}  // namespace win
