// The registry, folder and clock work behind the capture's switch.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "capture/capture_facts.h"
#include "capturectl/capture_control.h"
#include "machine/machine_facts.h"
#include "win/links.h"
#include "win/module_path.h"
#include "win/unique_resource.h"

namespace capturectl {

using machine::RegistryView;
namespace {

const std::wstring kClasses = L"Software\\Classes\\";

REGSAM ViewFlag(RegistryView view) {
  return view == RegistryView::Bits32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

std::optional<RegistryValues> ReadKey(ClassesRoot root, RegistryView view,
                                      const std::wstring& path) {
  win::UniqueRegistryKey key;
  if (RegOpenKeyExW(root == ClassesRoot::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                    (kClasses + path).c_str(), 0, KEY_QUERY_VALUE | ViewFlag(view),
                    key.Receive()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD count = 0, longestName = 0, longestData = 0;
  if (RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                       &longestName, &longestData, nullptr, nullptr) != ERROR_SUCCESS) {
    return RegistryValues{};
  }
  RegistryValues values;
  std::wstring name(longestName + 1, L'\0');
  std::vector<BYTE> data(longestData + sizeof(wchar_t));
  for (DWORD index = 0; index < count; ++index) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD size = static_cast<DWORD>(data.size() - sizeof(wchar_t));
    DWORD type = 0;
    if (RegEnumValueW(key.Get(), index, name.data(), &nameLength, nullptr, &type, data.data(),
                      &size) != ERROR_SUCCESS) {
      continue;
    }
    const std::wstring valueName(name.data(), nameLength);
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
      std::wstring text(size / sizeof(wchar_t), L'\0');
      std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      values[valueName] = text;
    } else if (type == REG_DWORD && size == sizeof(DWORD)) {
      DWORD number = 0;
      std::memcpy(&number, data.data(), sizeof number);
      values[valueName] = static_cast<unsigned long>(number);
    }
  }
  return values;
}

unsigned long WriteValue(RegistryView view, const std::wstring& path, const std::wstring& name,
                         const RegistryData& data) {
  win::UniqueRegistryKey key;
  const LSTATUS made =
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kClasses + path).c_str(), 0, nullptr, 0,
                      KEY_SET_VALUE | ViewFlag(view), nullptr, key.Receive(), nullptr);
  if (made != ERROR_SUCCESS) return static_cast<unsigned long>(made);
  LSTATUS set = ERROR_SUCCESS;
  if (const std::wstring* text = std::get_if<std::wstring>(&data)) {
    set = RegSetValueExW(key.Get(), name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                         reinterpret_cast<const BYTE*>(text->c_str()),
                         static_cast<DWORD>((text->size() + 1) * sizeof(wchar_t)));
  } else {
    const DWORD number = std::get<unsigned long>(data);
    set = RegSetValueExW(key.Get(), name.empty() ? nullptr : name.c_str(), 0, REG_DWORD,
                         reinterpret_cast<const BYTE*>(&number), sizeof number);
  }
  return static_cast<unsigned long>(set);
}

unsigned long RemoveKey(RegistryView view, const std::wstring& path) {
  const std::wstring full = kClasses + path;
  {
    win::UniqueRegistryKey key;
    const LSTATUS opened = RegOpenKeyExW(
        HKEY_LOCAL_MACHINE, full.c_str(), 0,
        DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE | ViewFlag(view),
        key.Receive());
    if (opened == ERROR_FILE_NOT_FOUND) return 0;
    if (opened != ERROR_SUCCESS) return static_cast<unsigned long>(opened);
    // What lies below the key, then the key itself: RegDeleteTreeW alone
    // would not be told the view of the key it starts from.
    const LSTATUS emptied = RegDeleteTreeW(key.Get(), nullptr);
    if (emptied != ERROR_SUCCESS) return static_cast<unsigned long>(emptied);
  }
  return static_cast<unsigned long>(
      RegDeleteKeyExW(HKEY_LOCAL_MACHINE, full.c_str(), ViewFlag(view), 0));
}

// Full control for Administrators and SYSTEM, inherited by every file
// made in the folder, and nothing from the folder above: capture files
// hold signatures, tokens and taxpayer data.
constexpr wchar_t kAdministratorsAndSystem[] = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

FolderMade MakeFolder(const std::wstring& folder) {
  FolderMade result;
  std::wstring path = folder;
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  // The levels after the root: "C:\\" or "\\\\server\\share\\".
  std::size_t root = path.size() >= 3 && path[1] == L':' ? 2 : 0;
  if (path.starts_with(L"\\\\")) {
    root = path.find_first_of(L"\\/", 2);
    if (root != std::wstring::npos) root = path.find_first_of(L"\\/", root + 1);
    if (root == std::wstring::npos) root = 0;
  }
  std::vector<std::wstring> levels;
  for (std::size_t slash = path.find_first_of(L"\\/", root + 1); slash != std::wstring::npos;
       slash = path.find_first_of(L"\\/", slash + 1)) {
    levels.push_back(path.substr(0, slash));
  }
  if (path.size() > root + 1) levels.push_back(path);
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const std::wstring& level = levels[i];
    const DWORD attributes = GetFileAttributesW(level.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      result.blocker = level;
      return result;
    }
    const bool last = i + 1 == levels.size();
    win::UniqueLocal<PSECURITY_DESCRIPTOR> descriptor;
    if (last && !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                    kAdministratorsAndSystem, SDDL_REVISION_1, descriptor.Receive(), nullptr)) {
      result.error = GetLastError();
      return result;
    }
    SECURITY_ATTRIBUTES attributesToSet{sizeof attributesToSet, descriptor.Get(), FALSE};
    if (!CreateDirectoryW(level.c_str(), last ? &attributesToSet : nullptr)) {
      result.error = GetLastError();
      return result;
    }
    result.made.push_back(level);
  }
  return result;
}

unsigned long RemoveFolder(const std::wstring& folder) {
  return RemoveDirectoryW(folder.c_str()) ? 0 : GetLastError();
}

// The user this program runs as; false when the system would not say.
bool ReadTokenUser(std::vector<BYTE>& user) {
  win::UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return false;
  DWORD size = 0;
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return false;
  user.resize(size);
  return GetTokenInformation(token.Get(), TokenUser, user.data(), size, &size) != 0;
}

// Whether only Administrators, SYSTEM and the user running this are
// granted access: that user started the capture and may read it.
bool GrantsOnlyAdministrators(const std::wstring& folder) {
  PACL dacl = nullptr;
  win::UniqueLocal<PSECURITY_DESCRIPTOR> descriptor;
  if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, descriptor.Receive()) != ERROR_SUCCESS ||
      dacl == nullptr) {
    return false;
  }
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  BYTE system[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof administrators;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size)) {
    return false;
  }
  size = sizeof system;
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size)) return false;
  std::vector<BYTE> user;
  if (!ReadTokenUser(user)) return false;
  const PSID self = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    void* entry = nullptr;
    if (!GetAce(dacl, index, &entry)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
    if (!EqualSid(sid, administrators) && !EqualSid(sid, system) && !EqualSid(sid, self)) {
      return false;
    }
  }
  return true;
}

FolderFacts ReadFolder(const std::wstring& folder) {
  FolderFacts facts;
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  facts.exists = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  facts.link = win::IsLink(folder);
  if (!facts.exists || facts.link) return facts;
  facts.restricted = GrantsOnlyAdministrators(folder);
  std::wstring pattern = folder;
  if (pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += std::wstring(capture::kFilePrefix) + L"*" + std::wstring(capture::kFileSuffix);
  WIN32_FIND_DATAW data{};
  const win::UniqueFindHandle find(FindFirstFileW(pattern.c_str(), &data));
  if (!find) return facts;
  FILETIME newestTime{};
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    ++facts.files;
    facts.bytes += (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (facts.newest.empty() || CompareFileTime(&data.ftLastWriteTime, &newestTime) > 0) {
      newestTime = data.ftLastWriteTime;
      facts.newest = data.cFileName;
    }
  } while (FindNextFileW(find.Get(), &data));
  return facts;
}

std::wstring UtcNow() {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  wchar_t text[32];
  std::swprintf(text, sizeof text / sizeof text[0], L"%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear,
                now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
  return text;
}

std::optional<std::wstring> FullPath(const std::wstring& path) {
  if (path.empty()) return std::nullopt;
  std::wstring full(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return std::nullopt;
    if (length < full.size()) {
      full.resize(length);
      // "C:\\" keeps its backslash; any other folder loses a trailing one.
      while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
      return full;
    }
    full.assign(length, L'\0');
  }
  return std::nullopt;
}

}  // namespace

CaptureSystem SystemCapture() {
  CaptureSystem system;
  system.readKey = ReadKey;
  system.writeValue = WriteValue;
  system.removeKey = RemoveKey;
  system.isElevated = machine::QueryElevation;
  system.inspectPe = machine::InspectPe;
  system.makeFolder = MakeFolder;
  system.removeFolder = RemoveFolder;
  system.readFolder = ReadFolder;
  system.utcNow = UtcNow;
  return system;
}

std::optional<std::wstring> CaptureFolder(const std::optional<std::wstring>& given) {
  if (given) return FullPath(*given);
  wchar_t programData[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT,
                              programData))) {
    return std::nullopt;
  }
  return FullPath(std::wstring(programData) + L"\\" +
                  std::wstring(capture::kDefaultFolderUnderProgramData));
}

std::wstring CaptureServerBeside() {
  return win::ProgramDirectory() + std::wstring(capture::kCaptureDllName);
}

}  // namespace capturectl
