#include "machine/machine_facts.h"

#include <windows.h>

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

PeFacts InspectPe(const std::wstring& path) {
  PeFacts facts;
  const win::UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    facts.exists = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    return facts;
  }
  facts.exists = true;
  const auto readAt = [handle = file.Get()](LONG offset, void* into, DWORD size) {
    DWORD got = 0;
    return SetFilePointer(handle, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
           ReadFile(handle, into, size, &got, nullptr) && got == size;
  };
  IMAGE_DOS_HEADER dos{};
  DWORD signature = 0;
  WORD machine = 0;
  if (readAt(0, &dos, sizeof dos) && dos.e_magic == IMAGE_DOS_SIGNATURE && dos.e_lfanew > 0 &&
      readAt(dos.e_lfanew, &signature, sizeof signature) && signature == IMAGE_NT_SIGNATURE &&
      readAt(dos.e_lfanew + 4, &machine, sizeof machine)) {
    facts.isPe = true;
    facts.machine = machine;
  }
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
