/*
 * Writes what sorvi-call says and reads whole files for it. WriteReadable asks whether the handle
 * is a console and picks wide text or UTF-8 bytes. Fail writes through it and returns the code it
 * was given, so a caller can report and return in one statement.
 */
#include "tools/call_io.h"

#include <cstdio>

#include "win/code_page.h"
#include "win/unique_resource.h"

namespace tools {
namespace {

void WriteBytes(DWORD handle, const std::string& bytes) {
  DWORD written = 0;
  if (!bytes.empty()) {
    WriteFile(GetStdHandle(handle), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
              nullptr);
  }
}

}  // namespace

void WriteStdout(const std::string& bytes) { WriteBytes(STD_OUTPUT_HANDLE, bytes); }

void WriteReadable(DWORD handle, const std::wstring& text) {
  DWORD mode = 0;
  // GetConsoleMode fails for a file or a pipe, which is how they are told from a console.
  if (!GetConsoleMode(GetStdHandle(handle), &mode)) return WriteBytes(handle, win::ToUtf8(text));
  DWORD written = 0;
  WriteConsoleW(GetStdHandle(handle), text.data(), static_cast<DWORD>(text.size()), &written,
                nullptr);
}
void WriteReadable(const std::string& utf8) {
  WriteReadable(STD_OUTPUT_HANDLE, win::FromUtf8(utf8));
}

Exit Fail(Exit code, const std::wstring& message) {
  WriteReadable(STD_ERROR_HANDLE, L"sorvi-call: " + message + L"\n");
  return code;
}

std::optional<std::string> ReadFileBytes(const std::wstring& path) {
  const win::UniqueFile file(_wfopen(path.c_str(), L"rb"));
  // nullopt means the file could not be opened; an empty file gives an empty string.
  if (!file) return std::nullopt;
  std::string bytes;
  char chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file.Get())) > 0;) {
    bytes.append(chunk, n);
  }
  return bytes;
}

}  // namespace tools
