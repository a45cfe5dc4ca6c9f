#include "client/parent_request.h"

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

#include "protocol/request.h"
#include "win/checks.h"
#include "win/code_page.h"
#include "win/module_path.h"
#include "win/unique_resource.h"

namespace client {
namespace {

std::wstring CommandTail(const std::wstring& commandLine, const std::wstring& exeArgument) {
  return commandLine.size() > exeArgument.size() + 1 ? commandLine.substr(exeArgument.size() + 1)
                                                     : std::wstring();
}

void SampleMemory(HANDLE process, Response& response) {
  PROCESS_MEMORY_COUNTERS memory{};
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
    digest.hash = (digest.hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  return digest;
}

// Whether Sorvi runs auth for this command line: split and read as Sorvi
// splits and reads its own.
bool AsksForAuth(const std::wstring& commandLine) {
  int count = 0;
  const win::UniqueLocal<wchar_t**> list(CommandLineToArgvW(commandLine.c_str(), &count));
  if (!list || count <= 0) return false;
  const std::vector<std::wstring> arguments(list.Get(), list.Get() + count);
  return protocol::CommandWordOf(arguments) == protocol::kAuthCommand;
}

// Some systems report nothing for a process that has ended, so the peak is
// read while the child still runs.
DWORD WaitForChild(HANDLE process, const Request& request, Response& response) {
  if (!request.sampleMemory) return WaitForSingleObject(process, request.timeoutMs);
  const ULONGLONG deadline = GetTickCount64() + request.timeoutMs;
  for (;;) {
    SampleMemory(process, response);
    const DWORD waited = WaitForSingleObject(process, 2);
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
  const auto wide = static_cast<unsigned long long>(size);
  ParentBlock block;
  block.block_ = win::MappedView(CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes,
                                                    PAGE_READWRITE, static_cast<DWORD>(wide >> 32),
                                                    static_cast<DWORD>(wide), name.c_str()));
  win::CheckLastError(block.block_.HasMapping(), "CreateFileMappingW");
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    throw std::system_error(ERROR_ALREADY_EXISTS, std::system_category(), "block name in use");
  }
  win::CheckLastError(block.block_.Map(FILE_MAP_READ | FILE_MAP_WRITE), "MapViewOfFile");
  return block;
}

std::string_view ParentBlock::TextView() const {
  const auto bytes = Bytes();
  return win::UpToFirstZero(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::wstring UniqueBlockName() {
  unsigned char bits[16];
  const NTSTATUS status =
      BCryptGenRandom(nullptr, bits, sizeof bits, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(status)) {
    throw std::system_error(static_cast<int>(status), std::system_category(), "BCryptGenRandom");
  }
  std::wstring name = L"sorvi-";
  for (const unsigned char byte : bits) {
    name += L"0123456789abcdef"[byte >> 4];
    name += L"0123456789abcdef"[byte & 0xF];
  }
  return name;
}

std::wstring QuoteArgument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a quote: double them there.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

std::wstring BuildCommandLine(std::span<const std::wstring> arguments) {
  std::wstring line;
  for (const std::wstring& argument : arguments) {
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
  for (; at < text.size(); at += length) {
    const bool pair =
        at + 1 < text.size() && IS_HIGH_SURROGATE(text[at]) && IS_LOW_SURROGATE(text[at + 1]);
    length = pair ? 2 : 1;
    if (!win::WideToNarrowExact(text.substr(at, length), codePage)) break;
  }
  std::string which = "it";
  if (at < text.size()) {
    const std::wstring_view character = text.substr(at, length);
    const unsigned long point =
        length == 2 ? 0x10000 + ((character[0] - 0xD800UL) << 10) + (character[1] - 0xDC00UL)
                    : character[0];
    char code[16];
    std::snprintf(code, sizeof code, "U+%04lX", point);
    const bool lone = length == 1 && (IS_HIGH_SURROGATE(point) || IS_LOW_SURROGATE(point));
    which = "character " + std::to_string(at + 1) + " of it, " + code;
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
  std::wstring mutableLine = commandLine;
  const win::UniqueFileHandle nul = OpenNulForChild();
  if (!nul) return Started{nullptr, GetLastError()};
  // The child inherits NUL and nothing else the parent may have left
  // inheritable.
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    return Started{nullptr, GetLastError()};
  }
  HANDLE inherited = nul.Get();
  const bool listed = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                &inherited, sizeof inherited, nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul.Get();
  startup.StartupInfo.hStdOutput = nul.Get();
  startup.StartupInfo.hStdError = nul.Get();
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION info{};
  // Suspended, so that it starts nothing before it is in its job.
  const BOOL created =
      listed && CreateProcessW(exe.c_str(), mutableLine.data(), nullptr, nullptr, TRUE,
                               EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED, nullptr, directory,
                               &startup.StartupInfo, &info);
  const DWORD error = created ? 0 : GetLastError();
  DeleteProcThreadAttributeList(attributes);
  if (!created) return Started{nullptr, error};
  return Started{info.hProcess, 0, info.dwProcessId, info.hThread};
}

// Refusals of the program, each with what it is.
[[noreturn]] void RefuseProgram(const std::wstring& path, const std::string& what) {
  throw RefusedRequest(
      RefusedRequest::Why::NotAnExecutable, ERROR_BAD_EXE_FORMAT,
      "not starting " + win::ToUtf8(path) + ": " + what + ", not a Windows executable");
}

// CreateProcess and ShellExecuteEx run a program named so through cmd.exe,
// which would read the password in the command line as commands. The
// system drops trailing dots and blanks from a name.
void RefuseBatchName(const std::wstring& path) {
  std::wstring_view name = path;
  name = name.substr(0, name.find_last_not_of(L". ") + 1);
  name = name.substr(name.find_last_of(L"\\/:") + 1);
  const std::size_t dot = name.find_last_of(L'.');
  if (dot == std::wstring_view::npos) return;
  for (const wchar_t* script : {L".bat", L".cmd"}) {
    if (CompareStringOrdinal(name.data() + dot, static_cast<int>(name.size() - dot), script, -1,
                             TRUE) == CSTR_EQUAL) {
      RefuseProgram(path, "a " + win::ToUtf8(script) +
                              " file is a batch script, which the system hands to cmd.exe");
    }
  }
}

bool ReadAt(HANDLE file, DWORD offset, void* into, DWORD size) {
  OVERLAPPED at{};
  at.Offset = offset;
  DWORD got = 0;
  return ReadFile(file, into, size, &got, &at) && got == size;
}

// What the PE headers say, or why they are no executable's.
void CheckImage(HANDLE file, const std::wstring& path) {
  IMAGE_DOS_HEADER dos{};
  if (!ReadAt(file, 0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) {
    RefuseProgram(path, "it holds no PE image (no MZ header)");
  }
  DWORD signature = 0;
  IMAGE_FILE_HEADER header{};
  const auto at = static_cast<DWORD>(dos.e_lfanew);
  if (dos.e_lfanew < 0 || !ReadAt(file, at, &signature, sizeof signature) ||
      signature != IMAGE_NT_SIGNATURE || !ReadAt(file, at + 4, &header, sizeof header)) {
    RefuseProgram(path, "it holds no PE image (an MZ header without a PE signature)");
  }
  if (header.Characteristics & IMAGE_FILE_DLL) RefuseProgram(path, "it is a DLL");
  if (!(header.Characteristics & IMAGE_FILE_EXECUTABLE_IMAGE)) {
    RefuseProgram(path, "its PE image is not marked executable");
  }
}

// The program, open as the loader will read it: others may read it while
// the start runs, nobody may write, rename or delete it, so what starts is
// what was checked. Empty, with `error`, when it cannot be opened.
struct HeldProgram {
  win::UniqueFileHandle file;
  unsigned long error = 0;
};

HeldProgram HoldProgram(const std::wstring& path) {
  RefuseBatchName(path);
  HeldProgram held;
  // Backup semantics open a folder too, to be named as one.
  held.file.Reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!held.file) {
    held.error = GetLastError();
    return held;
  }
  // A device (CON, a pipe) could keep a read waiting for ever.
  if (GetFileType(held.file.Get()) != FILE_TYPE_DISK) RefuseProgram(path, "it is a device");
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(held.file.Get(), &information)) {
    held.error = GetLastError();
    held.file.Reset();
    return held;
  }
  if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    RefuseProgram(path, "it is a folder");
  CheckImage(held.file.Get(), path);
  return held;
}

[[noreturn]] void RefuseLength(std::size_t length, std::size_t most, const char* passer) {
  throw RefusedRequest(RefusedRequest::Why::CommandLineTooLong, ERROR_FILENAME_EXCED_RANGE,
                       "the command line is " + std::to_string(length) + " characters long, and " +
                           passer + " passes at most " + std::to_string(most) +
                           " on whole: Sorvi would get it cut");
}

// A job that ends every process in it when its last handle closes, also
// when the parent dies; null when the system gives none.
win::UniqueHandle KillOnCloseJob() {
  win::UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job && !SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits,
                                      sizeof limits)) {
    job.Reset();
  }
  return job;
}

// How long ending a child (and its job) may take before Run gives up
// waiting: only a process stuck in the system outlasts it.
constexpr DWORD kEndWaitMs = 5000;

// Ends every process of the job and waits until none lives: their handles,
// the block's among them, are closed by then.
void EndJob(HANDLE job) {
  TerminateJobObject(job, 1);
  const ULONGLONG deadline = GetTickCount64() + kEndWaitMs;
  for (;;) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                   sizeof accounting, nullptr) ||
        accounting.ActiveProcesses == 0 || GetTickCount64() >= deadline) {
      return;
    }
    Sleep(1);
  }
}

std::wstring CurrentDirectory() {
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  return folder;
}

}  // namespace

Launchers SystemLaunchers(const std::wstring& workingDirectory) {
  Launchers launchers;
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
    execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    execute.lpVerb = L"runas";
    execute.lpFile = exe.c_str();
    execute.lpParameters = parameters.c_str();
    execute.lpDirectory = directory.c_str();
    execute.nShow = SW_HIDE;
    // ERROR_CANCELLED when the user says no at the prompt.
    // It runs by the time its handle is known: Run puts it in the job only
    // then, and whatever it started before that runs outside the job.
    if (!ShellExecuteExW(&execute) || execute.hProcess == nullptr) {
      return Started{nullptr, GetLastError()};
    }
    return Started{execute.hProcess, 0, GetProcessId(execute.hProcess)};
  };
  return launchers;
}

bool IsSorviCommand(std::wstring_view word) {
  for (const std::wstring_view command : protocol::kCommandWords) {
    if (word == command) return true;
  }
  return false;
}

std::vector<std::wstring> RequestArguments(std::wstring_view command,
                                           const std::optional<std::wstring>& pwd,
                                           const std::optional<std::wstring>& memory) {
  std::vector<std::wstring> arguments{std::wstring(command)};
  if (pwd) arguments.push_back(protocol::JoinArgument(protocol::kPasswordKey, *pwd));
  if (memory) arguments.push_back(protocol::JoinArgument(protocol::kMemoryKey, *memory));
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

  if (!request.allowEmptyAuthInput && request.block != nullptr &&
      request.block->TextView().empty() && AsksForAuth(commandLine)) {
    throw EmptyAuthInput(
        "the auth input is empty: Sorvi would sign zero bytes and answer with that signature");
  }
  if (commandLine.size() > kMaxCommandLine) {
    RefuseLength(commandLine.size(), kMaxCommandLine, "the system");
  }

  Response response;
  // The start resolves a relative path as this does: what is checked is
  // what starts.
  const std::wstring program = win::FullPath(request.exe);
  HeldProgram held = HoldProgram(program);
  const bool missing = held.error == ERROR_FILE_NOT_FOUND || held.error == ERROR_PATH_NOT_FOUND;
  const win::UniqueHandle job = KillOnCloseJob();
  if ((held.error != 0 && !missing) || !job) {
    response.outcome = Outcome::StartFailed;
    response.error = held.error != 0 ? held.error : GetLastError();
    return response;
  }
  const Digest placed = request.block != nullptr ? DigestOf(request.block->TextView()) : Digest{};
  Started started = launchers.create(program, commandLine);
  if (started.process == nullptr && started.error == kElevationRequired && launchers.runAs) {
    const std::wstring tail = CommandTail(commandLine, exeArgument);
    // What ShellExecuteEx builds: the quoted path, a blank, the parameters.
    const std::size_t elevated = program.size() + 3 + tail.size();
    if (elevated > kMaxElevatedCommandLine) {
      RefuseLength(elevated, kMaxElevatedCommandLine, "the elevation prompt (ShellExecuteEx)");
    }
    response.elevated = true;
    started = launchers.runAs(program, tail);
  }
  held.file.Reset();
  if (started.process == nullptr) {
    response.outcome = Outcome::StartFailed;
    response.error = started.error;
    return response;
  }
  const win::UniqueHandle process(started.process);
  const win::UniqueHandle thread(started.thread);
  // Before Windows 8 a process in a job cannot join another: a parent in
  // one of its own then runs its child alone, as without a job.
  const bool inJob = AssignProcessToJobObject(job.Get(), process.Get()) != FALSE;
  if (thread && ResumeThread(thread.Get()) == static_cast<DWORD>(-1)) {
    response.error = GetLastError();
    TerminateProcess(process.Get(), 1);
    response.outcome = Outcome::StartFailed;
    return response;
  }
  response.processId = started.processId;
  if (WaitForChild(process.Get(), request, response) != WAIT_OBJECT_0) {
    if (inJob) {
      EndJob(job.Get());
    } else {
      TerminateProcess(process.Get(), 1);
      WaitForSingleObject(process.Get(), kEndWaitMs);
    }
    response.outcome = Outcome::TimedOut;
    return response;
  }
  DWORD exitCode = 0;
  GetExitCodeProcess(process.Get(), &exitCode);
  // Sorvi.exe starts nothing; whatever another child left running must not
  // write the block after it is read.
  if (inJob) EndJob(job.Get());
  response.outcome = Outcome::Finished;
  response.exitCode = exitCode;
  if (request.block == nullptr) return response;
  response.text = request.block->Text();
  response.unchanged = placed.length != 0 && DigestOf(response.text) == placed;
  response.answered = exitCode == 0 && !response.text.empty() && !response.unchanged;
  return response;
}

}  // namespace client
