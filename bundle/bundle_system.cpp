// The files, the registry and the clock behind the bundle.
#include <windows.h>

#include <algorithm>

#include "bundle/bundle.h"
#include "capturectl/capture_control.h"
#include "win/links.h"
#include "win/module_path.h"
#include "win/unique_resource.h"

namespace bundle {
namespace {

// Opened as the link itself where the system has links, so that a link
// made after the listing is not followed either; read while others write.
FileRead ReadFileBounded(const std::wstring& path, unsigned long long most) {
  FileRead read;
  if (win::IsLink(path)) {
    read.error = ERROR_CANT_ACCESS_FILE;
    return read;
  }
  const win::UniqueFileHandle file(CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) {
    read.error = GetLastError();
    return read;
  }
  std::string bytes;
  char chunk[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.Get(), chunk, sizeof chunk, &got, nullptr)) {
      read.error = GetLastError();
      return read;
    }
    if (got == 0) break;
    bytes.append(chunk, got);
    if (bytes.size() > most) {
      read.tooLarge = true;
      return read;
    }
  }
  read.bytes = std::move(bytes);
  return read;
}

ZipTime Now() {
  SYSTEMTIME t{};
  GetSystemTime(&t);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

std::wstring ParentOf(const std::wstring& file) {
  std::wstring full = win::FullPath(file);
  const std::size_t slash = full.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : full.substr(0, slash + 1);
}

}  // namespace

BundleSystem SystemBundle() {
  BundleSystem system;
  const doctor::DoctorSystem doctor = doctor::SystemDoctor();
  system.readExe = doctor.readExe;
  system.readSignature = machine::ReadSignature;
  system.pathForView = doctor.pathForView;
  system.readCaptureState = [](machine::RegistryView view) {
    return capturectl::ReadCaptureState(view, capturectl::SystemCapture());
  };
  system.defaultCaptureFolder = [] { return capturectl::CaptureFolder(std::nullopt); };
  system.isLink = win::IsLink;
  system.listFiles = win::ListFolder;
  system.readFile = ReadFileBounded;
  system.sorviCall = [] { return win::ModulePath(); };
  system.now = Now;
  return system;
}

std::optional<TargetRefusal> RefuseTarget(const std::wstring& file) {
  const std::wstring parent = ParentOf(file);
  if (!parent.empty() && win::IsLink(parent)) return TargetRefusal::FolderLink;
  const DWORD folder =
      parent.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(parent.c_str());
  if (folder == INVALID_FILE_ATTRIBUTES || (folder & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return TargetRefusal::NoFolder;
  }
  if (win::IsLink(file)) return TargetRefusal::Link;
  if (GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES) return TargetRefusal::Exists;
  return std::nullopt;
}

unsigned long WriteNewFile(const std::wstring& file, const std::string& bytes) {
  win::UniqueFileHandle handle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return GetLastError();
  std::size_t written = 0;
  unsigned long error = 0;
  while (written < bytes.size()) {
    const DWORD part = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 20));
    DWORD wrote = 0;
    if (!WriteFile(handle.Get(), bytes.data() + written, part, &wrote, nullptr) || wrote == 0) {
      error = GetLastError();
      if (error == 0) error = ERROR_WRITE_FAULT;
      break;
    }
    written += wrote;
  }
  if (error == 0 && !FlushFileBuffers(handle.Get())) error = GetLastError();
  handle.Reset();
  if (error != 0) DeleteFileW(file.c_str());
  return error;
}

}  // namespace bundle
