#include "machine/machine_facts.h"

#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <cstddef>
#include <cstdio>

#include "win/unique_resource.h"

namespace machine {

int Bits(RegistryView view) { return view == RegistryView::Bits32 ? 32 : 64; }
std::string BitsText(RegistryView view) { return std::to_string(Bits(view)) + "-bit"; }
std::string ArchitectureText(RegistryView view) {
  return view == RegistryView::Bits32 ? "x86" : "x64";
}

std::optional<RegistryView> ViewFor(unsigned short machine) {
  if (machine == kMachineX86) return RegistryView::Bits32;
  if (machine == kMachineX64) return RegistryView::Bits64;
  return std::nullopt;
}

unsigned short MachineOf(RegistryView view) {
  return view == RegistryView::Bits32 ? kMachineX86 : kMachineX64;
}

std::string MachineText(unsigned short machine) {
  if (const std::optional<RegistryView> view = ViewFor(machine)) {
    return ArchitectureText(*view) + ", " + BitsText(*view);
  }
  char text[32];
  std::snprintf(text, sizeof text, "machine 0x%04X", machine);
  return text;
}

namespace {

win::UniqueFileHandle OpenToRead(const std::wstring& path) {
  return win::UniqueFileHandle(CreateFileW(path.c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool ReadAt(HANDLE file, LONG offset, void* into, DWORD size) {
  DWORD got = 0;
  return SetFilePointer(file, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
         ReadFile(file, into, size, &got, nullptr) && got == size;
}

// Where the NT headers of the image begin; nullopt: no PE image.
std::optional<LONG> NtHeaders(HANDLE file) {
  IMAGE_DOS_HEADER dos{};
  DWORD signature = 0;
  if (ReadAt(file, 0, &dos, sizeof dos) && dos.e_magic == IMAGE_DOS_SIGNATURE && dos.e_lfanew > 0 &&
      ReadAt(file, dos.e_lfanew, &signature, sizeof signature) && signature == IMAGE_NT_SIGNATURE) {
    return dos.e_lfanew;
  }
  return std::nullopt;
}

}  // namespace

PeFacts InspectPe(const std::wstring& path) {
  PeFacts facts;
  const win::UniqueFileHandle file = OpenToRead(path);
  if (!file) {
    facts.exists = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    return facts;
  }
  facts.exists = true;
  WORD machine = 0;
  const std::optional<LONG> nt = NtHeaders(file.Get());
  if (nt && ReadAt(file.Get(), *nt + 4, &machine, sizeof machine)) {
    facts.isPe = true;
    facts.machine = machine;
  }
  return facts;
}

namespace {

// The certificate table's entry of the optional header's data directories,
// read from the file: a signed image has one that is not empty.
bool CarriesSignature(const std::wstring& path) {
  const win::UniqueFileHandle file = OpenToRead(path);
  if (!file) return false;
  const std::optional<LONG> nt = NtHeaders(file.Get());
  if (!nt) return false;
  const auto readAt = [handle = file.Get()](LONG offset, void* into, DWORD size) {
    return ReadAt(handle, offset, into, size);
  };
  const LONG optional = *nt + 4 + static_cast<LONG>(sizeof(IMAGE_FILE_HEADER));
  WORD magic = 0;
  if (!readAt(optional, &magic, sizeof magic)) return false;
  LONG count = 0;
  LONG directories = 0;
  if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    count = optional + static_cast<LONG>(offsetof(IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes));
    directories = optional + static_cast<LONG>(offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory));
  } else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    count = optional + static_cast<LONG>(offsetof(IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes));
    directories = optional + static_cast<LONG>(offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory));
  } else {
    return false;
  }
  DWORD entries = 0;
  IMAGE_DATA_DIRECTORY table{};
  return readAt(count, &entries, sizeof entries) && entries > IMAGE_DIRECTORY_ENTRY_SECURITY &&
         readAt(directories + static_cast<LONG>(IMAGE_DIRECTORY_ENTRY_SECURITY * sizeof table),
                &table, sizeof table) &&
         table.VirtualAddress != 0 && table.Size != 0;
}

// wintrust.dll is loaded from the system folder only when a signature is
// to be checked: nothing else of the support tools needs it.
std::optional<long> VerifyTrust(const std::wstring& path) {
  const win::UniqueModule wintrust(
      LoadLibraryExW(L"wintrust.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!wintrust) return std::nullopt;
  using Verify = LONG(WINAPI*)(HWND, GUID*, LPVOID);
  const auto verify = reinterpret_cast<Verify>(
      reinterpret_cast<void (*)()>(GetProcAddress(wintrust.Get(), "WinVerifyTrust")));
  if (verify == nullptr) return std::nullopt;
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = path.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL | WTD_REVOCATION_CHECK_NONE;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG trust = verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return trust;
}

}  // namespace

SignatureFacts ReadSignature(const std::wstring& path) {
  SignatureFacts facts;
  facts.present = CarriesSignature(path);
  if (facts.present) facts.trust = VerifyTrust(path);
  return facts;
}

std::optional<bool> QueryElevation() {
  win::UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return std::nullopt;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof elevation, &size)) {
    return std::nullopt;
  }
  return elevation.TokenIsElevated != 0;
}

std::wstring ClassKey(std::wstring_view clsid) { return L"CLSID\\" + std::wstring(clsid); }

bool EqualNoCase(std::wstring_view a, std::wstring_view b) {
  // An empty view may hold no pointer at all.
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace machine
