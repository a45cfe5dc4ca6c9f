#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "tools/exit_codes.h"

// What sorvi-call writes and reads itself: its standard output and error,
// and whole files.
namespace tools {

// Bytes as they are.
void WriteStdout(const std::string& bytes);
// Text for a person: a console gets it as wide text, so that its code page
// does not garble it; a file or pipe gets UTF-8.
void WriteReadable(DWORD handle, const std::wstring& text);
void WriteReadable(const std::string& utf8);  // on standard output

// "sorvi-call: " and the message on standard error; gives `code` back.
Exit Fail(Exit code, const std::wstring& message);

std::optional<std::string> ReadFileBytes(const std::wstring& path);

}  // namespace tools
