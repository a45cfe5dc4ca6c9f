#include "machine/machine_facts.h"

#include <windows.h>

#include "win/unique_resource.h"

namespace machine {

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

}  // namespace machine
