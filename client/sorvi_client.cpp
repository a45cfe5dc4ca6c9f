/*
 * Runs Sorvi.exe as a child process and takes its answer from a named memory block that the parent
 * created beforehand. The caller creates the block, places any auth input in it, names it among
 * the arguments and hands both to Run. Run builds one command line, takes a digest of the block
 * text, starts the child, through the elevation prompt when the system demands it, and waits. The
 * text found afterwards counts as an answer when the child ended with code 0 and the text is
 * neither empty nor the placed one. A request only points to its block, so the block must outlive
 * the run.
 */
#include "client/sorvi_client.h"

#include <windows.h>
#include <bcrypt.h>
#include <psapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "app/argument_table.h"
#include "win/checks.h"
#include "win/code_page.h"
#include "win/module_path.h"
#include "win/unique_resource.h"

namespace client {
namespace {

// The extra 1 is the space after the program path. With `a.exe check` and `a.exe` the cut is at 6
// and leaves `check`; a line holding the path alone gives an empty tail. The second argument must
// be the quoted form that opens the line, or the cut falls in the wrong place.
std::wstring CommandTail(const std::wstring& commandLine, const std::wstring& exeArgument) {
  return commandLine.size() > exeArgument.size() + 1 ? commandLine.substr(exeArgument.size() + 1)
                                                     : std::wstring();
}

void SampleMemory(HANDLE process, Response& response) {
  PROCESS_MEMORY_COUNTERS memory{};
  // A failed query leaves the peaks of earlier samples standing.
  if (GetProcessMemoryInfo(process, &memory, sizeof memory)) {
    response.peakWorkingSet =
        std::max<std::size_t>(response.peakWorkingSet, memory.PeakWorkingSetSize);
    response.peakCommit = std::max<std::size_t>(response.peakCommit, memory.PeakPagefileUsage);
  }
}

// What the block held, kept small: a copy of a large input would cost as much
// memory as the block itself.
struct Digest {
  std::size_t length = 0;
  unsigned long long hash = 0;
  bool operator==(const Digest&) const = default;
};

Digest DigestOf(std::string_view text) {
  Digest digest{text.size(), 1469598103934665603ull};
  for (const char c : text) {
    // The cast keeps bytes from 0x80 up from being sign-extended into the upper bits of the hash.
    // The product wraps modulo 2^64, which is well defined for an unsigned type.
    digest.hash = (digest.hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  return digest;
}

// Whether Sorvi runs auth for this command line: split and read as Sorvi
// splits and reads its own.
bool AsksForAuth(const std::wstring& commandLine) {
  int count = 0;
  const win::UniqueLocal<wchar_t**> list(CommandLineToArgvW(commandLine.c_str(), &count));
  // A line that cannot be split counts as not asking for auth, so Run goes on to the start.
  if (!list || count <= 0) return false;
  const std::vector<std::wstring> arguments(list.Get(), list.Get() + count);
  return app::IsCommand(app::BuildArgumentTable(arguments), app::kAuthCommand);
}

// Some systems report nothing for a process that has ended, so the peak is
// read while the child still runs.
DWORD WaitForChild(HANDLE process, const Request& request, Response& response) {
  if (!request.sampleMemory) return WaitForSingleObject(process, request.timeoutMs);
  const ULONGLONG deadline = GetTickCount64() + request.timeoutMs;
  for (;;) {
    SampleMemory(process, response);
    const DWORD waited = WaitForSingleObject(process, 2);
    // Any result but a timeout ends the loop at once, a failed wait included. The deadline is
    // tested after the wait, so even a timeout of 0 takes one sample and one wait.
    if (waited != WAIT_TIMEOUT || GetTickCount64() >= deadline) return waited;
  }
}

}  // namespace

ParentBlock ParentBlock::Create(const std::wstring& name, std::size_t size, BlockAccess access) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  win::UniqueLocal<PSECURITY_DESCRIPTOR> descriptor;
  if (access == BlockAccess::ReadOnlyForChild) {
    // Everyone may read; nobody who opens the block by name may write. The
    // creator's own handle keeps full access.
    win::CheckLastError(ConvertStringSecurityDescriptorToSecurityDescriptorW(
                            L"D:P(A;;GR;;;WD)", SDDL_REVISION_1, descriptor.Receive(), nullptr),
                        "ConvertStringSecurityDescriptorToSecurityDescriptorW");
    attributes.lpSecurityDescriptor = descriptor.Get();
  }
  // Widened first: where size_t has 32 bits, shifting it by 32 would be undefined. A size of 65536
  // splits into high 0 and low 65536.
  const auto wide = static_cast<unsigned long long>(size);
  ParentBlock block;
  block.block_ = win::MappedView(CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes,
                                                    PAGE_READWRITE, static_cast<DWORD>(wide >> 32),
                                                    static_cast<DWORD>(wide), name.c_str()));
  win::CheckLastError(block.block_.HasMapping(), "CreateFileMappingW");
  // For a name already in use, CreateFileMappingW still succeeds and hands back the existing
  // object; only the last error tells. It has to be read before a later system call replaces it,
  // and before the block is mapped, or the parent would work in a block it did not create.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    throw std::system_error(ERROR_ALREADY_EXISTS, std::system_category(), "block name in use");
  }
  win::CheckLastError(block.block_.Map(FILE_MAP_READ | FILE_MAP_WRITE), "MapViewOfFile");
  return block;
}

// The view points into the mapping itself: it is valid only while the block lives, and it shows
// whatever the child writes later. Text() takes a copy.
std::string_view ParentBlock::TextView() const {
  const auto bytes = Bytes();
  return win::UpToFirstZero(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::wstring ProgramDirectory() {
  std::wstring path = win::ModulePath();
  // Keeps the last separator: `C:\a\b.exe` becomes `C:\a\`. Without a separator, npos + 1 wraps to
  // 0 and the result is empty.
  path.resize(path.find_last_of(L"\\/") + 1);
  return path;
}

std::wstring UniqueBlockName() {
  unsigned char bits[16];
  const NTSTATUS status =
      BCryptGenRandom(nullptr, bits, sizeof bits, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // Checked before the bits are used: a name built after a failure would not be random.
  if (!BCRYPT_SUCCESS(status)) {
    throw std::system_error(static_cast<int>(status), std::system_category(), "BCryptGenRandom");
  }
  std::wstring name = L"sorvi-";
  for (const unsigned char byte : bits) {
    // High half first, so byte 0xA7 adds `a7`. Sixteen bytes give 32 digits, and the whole name
    // has 38 characters.
    name += L"0123456789abcdef"[byte >> 4];
    name += L"0123456789abcdef"[byte & 0xF];
  }
  return name;
}

std::wstring QuoteArgument(std::wstring_view argument) {
  // An empty argument needs its quotes too; without them it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    // Held back until the next character shows whether the run stands before a quote. In `a\"b`
    // the one backslash becomes three: two for itself and one to escape the quote.
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a quote: double them there.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  // The closing quote follows these, so they are doubled as well: `C:\a b\` becomes `"C:\a b\\"`.
  // Left single, the last one would escape the closing quote and run this argument into the next.
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

std::wstring BuildCommandLine(std::span<const std::wstring> arguments) {
  std::wstring line;
  for (const std::wstring& argument : arguments) {
    // QuoteArgument never returns an empty string, so an empty line here means the first argument.
    if (!line.empty()) line += L' ';
    line += QuoteArgument(argument);
  }
  return line;
}

win::CodePage AuthInputCodePage() { return win::UserAnsiCodePage(); }

std::string EncodeAuthInput(std::wstring_view text) {
  const win::CodePage codePage = AuthInputCodePage();
  if (std::optional<std::string> bytes = win::WideToNarrowExact(text, codePage)) return *bytes;
  // Name the first character that has no form there, a surrogate pair whole.
  std::size_t at = 0;
  std::size_t length = 1;
  // Tries one character at a time and stops at the first that fails. If each converts alone, `at`
  // reaches the end and the message says just "it".
  for (; at < text.size(); at += length) {
    const bool pair =
        at + 1 < text.size() && IS_HIGH_SURROGATE(text[at]) && IS_LOW_SURROGATE(text[at + 1]);
    length = pair ? 2 : 1;
    if (!win::WideToNarrowExact(text.substr(at, length), codePage)) break;
  }
  std::string which = "it";
  if (at < text.size()) {
    const std::wstring_view character = text.substr(at, length);
    // Joins the two halves of a pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    const unsigned long point =
        length == 2 ? 0x10000 + ((character[0] - 0xD800UL) << 10) + (character[1] - 0xDC00UL)
                    : character[0];
    char code[16];
    std::snprintf(code, sizeof code, "U+%04lX", point);
    const bool lone = length == 1 && (IS_HIGH_SURROGATE(point) || IS_LOW_SURROGATE(point));
    // The position starts at 1 and counts UTF-16 units, so a surrogate pair earlier in the text
    // adds two.
    which = "character " + std::to_string(at + 1) + " of it, " + code;
    // Control characters and lone surrogates are given by code alone: the former would garble the
    // message, the latter have no UTF-8 form.
    if (point >= 0x20 && !lone) which += " \"" + win::ToUtf8(character) + "\"";
  }
  throw UnencodableInput("code page " + std::to_string(static_cast<unsigned>(codePage)) +
                         ", in which Sorvi reads the auth input (the ANSI code page of this "
                         "user's locale), cannot hold " +
                         which);
}

namespace {

// NUL, open for the child to inherit as its standard handles.
win::UniqueFileHandle OpenNulForChild() {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  return win::UniqueFileHandle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

Started CreateWithNulHandles(const std::wstring& exe, const std::wstring& commandLine,
                             const wchar_t* directory) {
  // CreateProcessW may write into its command line buffer, so it gets a copy of its own.
  std::wstring mutableLine = commandLine;
  const win::UniqueFileHandle nul = OpenNulForChild();
  if (!nul) return Started{nullptr, GetLastError()};
  // The child inherits NUL and nothing else the parent may have left
  // inheritable.
  SIZE_T size = 0;
  // This call is expected to fail; it only reports how many bytes the list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    return Started{nullptr, GetLastError()};
  }
  // The attribute list keeps a pointer to this variable, not its value, so it must stay in scope
  // until the list is deleted.
  HANDLE inherited = nul.Get();
  const bool listed = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                &inherited, sizeof inherited, nullptr, nullptr);
  STARTUPINFOEXW startup{};
  // The size of the extended structure, as EXTENDED_STARTUPINFO_PRESENT requires.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul.Get();
  startup.StartupInfo.hStdOutput = nul.Get();
  startup.StartupInfo.hStdError = nul.Get();
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION info{};
  // If the handle list could not be set, nothing is started. Handle inheritance must still be TRUE
  // here; the list only narrows what is passed on.
  const BOOL created = listed && CreateProcessW(exe.c_str(), mutableLine.data(), nullptr, nullptr,
                                                TRUE, EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                                directory, &startup.StartupInfo, &info);
  // Read before the cleanup below, which could replace the last error.
  const DWORD error = created ? 0 : GetLastError();
  DeleteProcThreadAttributeList(attributes);
  if (!created) return Started{nullptr, error};
  // The thread handle is closed here; the process handle passes to the caller, who must close it.
  const win::UniqueHandle thread(info.hThread);
  return Started{info.hProcess, 0, info.dwProcessId};
}

std::wstring CurrentDirectory() {
  // The first call counts the terminating NUL, the second does not, so the resize drops it: for
  // `C:\w` they return 5, then 4.
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  return folder;
}

}  // namespace

Launchers SystemLaunchers(const std::wstring& workingDirectory) {
  Launchers launchers;
  // The folder is captured by value, so the launcher can outlive the argument it was made from.
  launchers.create = [workingDirectory](const std::wstring& exe, const std::wstring& commandLine) {
    return CreateWithNulHandles(exe, commandLine,
                                workingDirectory.empty() ? nullptr : workingDirectory.c_str());
  };
  launchers.runAs = [workingDirectory](const std::wstring& exe, const std::wstring& parameters) {
    // An elevated process may start in another folder (system32) unless
    // told; its log goes under its working folder.
    const std::wstring directory = workingDirectory.empty() ? CurrentDirectory() : workingDirectory;
    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof execute;
    // The first flag makes the call return a process handle, without which Run could neither wait
    // nor read the exit code.
    execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    execute.lpVerb = L"runas";
    execute.lpFile = exe.c_str();
    execute.lpParameters = parameters.c_str();
    execute.lpDirectory = directory.c_str();
    execute.nShow = SW_HIDE;
    // ERROR_CANCELLED when the user says no at the prompt.
    if (!ShellExecuteExW(&execute) || execute.hProcess == nullptr) {
      return Started{nullptr, GetLastError()};
    }
    return Started{execute.hProcess, 0, GetProcessId(execute.hProcess)};
  };
  return launchers;
}

bool IsSorviCommand(std::wstring_view word) {
  for (const std::wstring_view command : app::kCommandWords) {
    if (word == command) return true;
  }
  return false;
}

std::vector<std::wstring> RequestArguments(std::wstring_view command,
                                           const std::optional<std::wstring>& pwd,
                                           const std::optional<std::wstring>& memory) {
  std::vector<std::wstring> arguments{std::wstring(command)};
  // A password that is present but empty still adds its key with nothing after the equals sign;
  // nullopt adds no argument. Quoting comes later, in BuildCommandLine, around key and value
  // together.
  if (pwd) arguments.push_back(std::wstring(app::kPasswordKey) + L'=' + *pwd);
  if (memory) arguments.push_back(std::wstring(app::kMemoryKey) + L'=' + *memory);
  return arguments;
}

Response Run(const Request& request) {
  return Run(request, SystemLaunchers(request.workingDirectory));
}

Response Run(const Request& request, const Launchers& launchers) {
  const std::wstring exeArgument = QuoteArgument(request.exe);
  std::wstring commandLine = exeArgument;
  const std::wstring rest = BuildCommandLine(request.arguments);
  if (!rest.empty()) commandLine += L' ' + rest;
  if (!request.rawTail.empty()) commandLine += L' ' + request.rawTail;

  // Tests the finished line rather than request.arguments, so an auth that arrives through rawTail
  // is caught too.
  if (!request.allowEmptyAuthInput && request.block != nullptr &&
      request.block->TextView().empty() && AsksForAuth(commandLine)) {
    throw EmptyAuthInput(
        "the auth input is empty: Sorvi would sign zero bytes and answer with that signature");
  }

  Response response;
  // Taken before the start, since the child may overwrite the block as soon as it runs.
  const Digest placed = request.block != nullptr ? DigestOf(request.block->TextView()) : Digest{};
  Started started = launchers.create(request.exe, commandLine);
  // Only the elevation error leads to the prompt; other failures are reported as they are. If the
  // user declines, the second launcher's error, 1223, ends up in the response.
  if (started.process == nullptr && started.error == kElevationRequired && launchers.runAs) {
    response.elevated = true;
    started = launchers.runAs(request.exe, CommandTail(commandLine, exeArgument));
  }
  if (started.process == nullptr) {
    response.outcome = Outcome::StartFailed;
    response.error = started.error;
    return response;
  }
  // From here on the handle is closed on every return path.
  const win::UniqueHandle process(started.process);
  response.processId = started.processId;
  // A failed wait is treated like a timeout: the child is ended and its block is not read.
  if (WaitForChild(process.Get(), request, response) != WAIT_OBJECT_0) {
    TerminateProcess(process.Get(), 1);
    // TerminateProcess returns before the process is gone. The wait, at most five seconds, gives
    // it time to end before the caller reuses the block.
    WaitForSingleObject(process.Get(), 5000);
    response.outcome = Outcome::TimedOut;
    return response;
  }
  DWORD exitCode = 0;
  GetExitCodeProcess(process.Get(), &exitCode);
  response.outcome = Outcome::Finished;
  response.exitCode = exitCode;
  if (request.block == nullptr) return response;
  response.text = request.block->Text();
  // With nothing placed there is nothing to compare, so the flag stays false. If `abc` was placed
  // and the child exits with 0 without writing, the digests match and the run counts as
  // unanswered.
  response.unchanged = placed.length != 0 && DigestOf(response.text) == placed;
  response.answered = exitCode == 0 && !response.text.empty() && !response.unchanged;
  return response;
}

}  // namespace client
