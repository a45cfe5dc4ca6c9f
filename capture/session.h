#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_file.h"
#include "win/unique_resource.h"

// One process's capture: its file, written line by line as the calls
// happen, and what it needs to number and filter them.
namespace capture {

// What `capture on` chose, as the component reads it.
struct Settings {
  std::wstring folder;
  bool redactTexts = false;
};

// What the header says of the process; tests give their own.
struct ProcessFacts {
  std::wstring program;                 // the program file's name, without its folder
  std::vector<std::wstring> arguments;  // as the system splits the command line, program first
  unsigned long pid = 0;
  int bits = 0;
  SYSTEMTIME time{};  // UTC
};
ProcessFacts ThisProcess();

// How a line goes into the file: WriteFile, or a test's.
using FileWriter = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);

// The file is open once the header is written; without it (a folder that is
// missing, not writable or a link, a disk that is full) nothing is written and
// everything else goes on. Every line is one write straight to the file: a
// process that terminates itself loses none. A line that cannot be written
// whole ends the file there.
struct Session {
  win::UniqueFileHandle file;
  std::wstring path;
  FileWriter write = &WriteFile;
  std::uint64_t written = 0;
  bool truncated = false;
  bool redact = false;
  // The passwords of the command line and of SetCertPassword: masked in
  // every text written, and so are their ANSI forms packed into a text.
  std::vector<std::wstring> secrets;
  std::vector<std::string> packedSecrets;
  int calls = 0;
  int instances = 0;
  std::mutex lock;
};

// The header line of a process: for Sorvi.exe its command and arguments,
// the passwords masked; for any other program its name alone.
Header MakeHeader(const ProcessFacts& facts, bool redacted,
                  const std::optional<std::wstring>& component);
// The values of the pwd arguments: what no line may hold.
std::vector<std::wstring> PasswordsOf(const std::vector<std::wstring>& arguments);

// capture-<UTC time>-<process id>-<bits>.jsonl
std::wstring CaptureFileName(const ProcessFacts& facts);

// Opens the process's file in the folder and writes the header, then
// removes the oldest capture files beyond the folder's bound, however many
// processes do the same at once. A file whose header cannot be written is
// removed again. Never throws; the session it gives may have no file.
std::unique_ptr<Session> OpenSession(const Settings& settings, const ProcessFacts& facts,
                                     const std::optional<std::wstring>& component,
                                     FileWriter write = &WriteFile) noexcept;

// A text the key took or gave, as the file keeps it.
Datum RecordedText(Session& session, const std::optional<std::wstring>& text);
// A text the key gave: a BSTR it made, read by its length.
Datum RecordedOutput(Session& session, BSTR text);
// A text a caller passed: read as the component reads it, up to its first
// zero and at most as long as a file could hold; its length prefix may be
// none (a caller may pass a plain wide string).
Datum RecordedInput(Session& session, const wchar_t* text);
// SetCertPassword's argument, read as an input: remembered as a secret,
// kept as its kind.
Datum RecordedPassword(Session& session, const wchar_t* password);

// The lines. Each numbers what it must under the session's lock and never
// throws: a capture that cannot write changes nothing else. A call that an
// exception ended is recorded as such.
int RecordCreated(Session& session, HRESULT hr, const std::string& error) noexcept;
void RecordCall(Session& session, Call call) noexcept;
void RecordForwarded(Session& session, int instance, std::size_t slot) noexcept;
void RecordEvent(Session& session, const Event& event) noexcept;

}  // namespace capture
