#include "doctor/doctor_probes.h"

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <system_error>

#include "capture/capture_facts.h"
#include "device/cert_contract.h"
#include "doctor/probe_child.h"
#include "machine/machine_facts.h"
#include "sim/simulated_key.h"
#include "win/code_page.h"
#include "win/folder.h"
#include "win/module_path.h"
#include "win/unique_resource.h"

namespace doctor {

using capturectl::CaptureSettings;
using client::BlockAccess;
using client::kDefaultBlockSize;
using client::Outcome;
using client::ParentBlock;
using client::Request;
using client::RequestArguments;
using client::Response;
using client::UniqueBlockName;
using machine::ClassKey;
using machine::Decimal;
using machine::EqualNoCase;
using machine::kOwnView;
using machine::PeFacts;
using machine::RegistryView;
using machine::StartsWithNoCase;
using win::ProgramDirectory;
namespace {

std::wstring CurrentFolder() {
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  return folder;
}

// True for a 32-bit process on 64-bit Windows; a failed query counts as false.
bool RunsUnderWow64() {
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

// Gives the path under which this process reaches the system32 file that programs of the given
// view see. From a 64-bit build, C:\Windows\system32\a.dll becomes C:\Windows\SysWOW64\a.dll for
// the 32-bit view. Paths outside system32 come back unchanged.
std::wstring ForView(const std::wstring& path, RegistryView view) {
  wchar_t windows[MAX_PATH];
  const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return path;
  const std::wstring system32 = std::wstring(windows) + L"\\system32";
  // The prefix has to end at a slash or at the end of the path, or C:\Windows\system32x\a.dll
  // would be rewritten too.
  const bool whole = path.size() == system32.size();
  if (!StartsWithNoCase(path, system32) ||
      !(whole || path[system32.size()] == L'\\' || path[system32.size()] == L'/')) {
    return path;
  }
  const std::wstring rest = path.substr(system32.size());
  if (view == RegistryView::Bits32 && kOwnView == RegistryView::Bits64) {
    return std::wstring(windows) + L"\\SysWOW64" + rest;
  }
  // Windows redirects system32 to SysWOW64 for a 32-bit process, so the 64-bit files are reachable
  // only through the Sysnative alias, which exists just for such processes. When the view is the
  // process's own, plain system32 already leads to the right folder.
  if (view == RegistryView::Bits64 && RunsUnderWow64()) {
    return std::wstring(windows) + L"\\Sysnative" + rest;
  }
  return path;
}

// SearchPathW in one folder. A match longer than the buffer only tells the
// size it needs, so the buffer grows until the answer fits.
std::wstring SearchIn(const std::wstring& folder, const std::wstring& name) {
  std::wstring found(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    // The .dll ending is added only when the name has no extension of its own.
    const DWORD length = SearchPathW(folder.c_str(), name.c_str(), L".dll",
                                     static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (length == 0) return {};
    // A length that fits leaves out the final null and so is smaller than the buffer; a needed
    // size counts the null. The limit of four attempts ends the loop even if the answer keeps
    // growing.
    if (length < found.size()) {
      found.resize(length);
      return found;
    }
    found.assign(length, L'\0');
  }
  return {};
}

std::wstring WindowsFolder() {
  std::wstring folder(MAX_PATH, L'\0');
  const UINT length = GetSystemWindowsDirectoryW(folder.data(), MAX_PATH);
  // A failed or too long answer becomes an empty string, which makes SearchName leave the system
  // folders out.
  folder.resize(length < MAX_PATH ? length : 0);
  return folder;
}

std::vector<std::wstring> PathFolders() {
  std::wstring path(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
  std::vector<std::wstring> folders;
  // The bound includes path.size() so that the last entry, which has no semicolon after it, goes
  // the same way as the others. For "a;b" the position runs 0, 2, 4 and stops. An unset PATH gives
  // one empty entry, which is dropped.
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find(L';', at);
    if (end == std::wstring::npos) end = path.size();
    std::wstring folder = path.substr(at, end - at);
    // Quotes around an entry are not part of the folder's name and would make the search fail.
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
      folder = folder.substr(1, folder.size() - 2);
    }
    if (!folder.empty()) folders.push_back(folder);
    at = end + 1;
  }
  return folders;
}

// The loader's order for a bare name once SetDllDirectoryW(L"") took the
// working folder out: the program's folder, the system folders, PATH.
NameSearch SearchName(const std::wstring& name, RegistryView view, const std::wstring& exeFolder) {
  NameSearch search;
  std::vector<std::wstring> folders{exeFolder};
  const std::wstring windows = WindowsFolder();
  if (!windows.empty()) {
    folders.push_back(ForView(windows + L"\\system32", view));
    folders.push_back(windows + L"\\system");
    folders.push_back(windows);
  }
  for (const std::wstring& folder : PathFolders()) folders.push_back(ForView(folder, view));
  for (const std::wstring& folder : folders) {
    search.found = SearchIn(folder, name);
    if (!search.found.empty()) return search;
  }
  for (const std::wstring& folder : {ProgramDirectory(), CurrentFolder()}) {
    const bool searched = std::any_of(folders.begin(), folders.end(), [&](const std::wstring& f) {
      return EqualNoCase(win::WithSlash(f), win::WithSlash(folder));
    });
    if (searched) continue;
    search.elsewhere = SearchIn(folder, name);
    if (!search.elsewhere.empty()) break;
  }
  return search;
}

// Reads a string value, or the key's default value when name is null. A missing value, another
// type or a failed read gives nullopt, while an empty string is still a value.
std::optional<std::wstring> ReadText(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  // Registry strings may be stored without a final null, so the buffer has one character to spare:
  // 10 bytes give 6 characters. The text is then cut to the bytes really read and its trailing
  // nulls are removed.
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  text.resize(std::min<std::size_t>(text.size(), bytes / sizeof(wchar_t)));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  if (type == REG_EXPAND_SZ) {
    // The first call only returns the size, final null included. Names of unset variables stay in
    // the text as they are, percent signs and all.
    std::wstring expanded(ExpandEnvironmentStringsW(text.c_str(), nullptr, 0), L'\0');
    ExpandEnvironmentStringsW(text.c_str(), expanded.data(), static_cast<DWORD>(expanded.size()));
    while (!expanded.empty() && expanded.back() == L'\0') expanded.pop_back();
    text = expanded;
  }
  return text;
}

// The flag selects the 32-bit or 64-bit registry view whatever the bitness of this process, so one
// build can read both registrations.
REGSAM ViewAccess(RegistryView view) {
  return KEY_QUERY_VALUE | (view == RegistryView::Bits32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY);
}

Registration ReadRegistration(RegistryView view, const std::wstring& clsid) {
  Registration registration;
  win::UniqueRegistryKey key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (ClassKey(clsid) + L"\\InprocServer32").c_str(), 0,
                    ViewAccess(view), key.Receive()) != ERROR_SUCCESS) {
    return registration;
  }
  // Set as soon as the key opens, so a registration with an empty server can be told from no
  // registration at all.
  registration.found = true;
  registration.server = ReadText(key.Get(), nullptr).value_or(L"");
  registration.threadingModel = ReadText(key.Get(), L"ThreadingModel").value_or(L"");
  return registration;
}

// COM follows a TreatAs value that names a class other than the one asked
// for; one it cannot read as a class it leaves aside.
std::optional<std::wstring> ReadTreatAs(RegistryView view, const std::wstring& clsid) {
  win::UniqueRegistryKey key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (ClassKey(clsid) + L"\\TreatAs").c_str(), 0,
                    ViewAccess(view), key.Receive()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  const std::optional<std::wstring> text = ReadText(key.Get(), nullptr);
  CLSID named{};
  if (!text || FAILED(CLSIDFromString(text->c_str(), &named))) return std::nullopt;
  std::wstring form = device::FormatGuid(named).data();
  if (EqualNoCase(form, clsid)) return std::nullopt;
  return form;
}

// The settings as the capture's own switch reads them.
CaptureSettings ReadCaptureSettings(RegistryView view) {
  return capturectl::ReadCaptureState(view, capturectl::SystemCapture())
      .settings.value_or(CaptureSettings{});
}

// One resource of the module, or an empty view.
std::string_view ResourceBytes(HMODULE module, LPCWSTR name, LPCWSTR type) {
  // The returned view points into the mapped module, so it must be used before the module is
  // freed; the callers here hold a UniqueModule meanwhile.
  const HRSRC found = FindResourceW(module, name, type);
  if (found == nullptr) return {};
  const HGLOBAL loaded = LoadResource(module, found);
  const char* bytes = loaded != nullptr ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  return bytes != nullptr ? std::string_view(bytes, SizeofResource(module, found))
                          : std::string_view();
}

// The fixed part of the version resource, found by its signature: read from
// the resource itself, so that no further system library is needed.
std::string FileVersion(std::string_view resource) {
  constexpr DWORD kSignature = 0xFEEF04BD;
  // Version resources align their parts to four bytes, hence the step. An empty resource never
  // enters the loop and gives an empty string.
  for (std::size_t at = 0; at + sizeof(VS_FIXEDFILEINFO) <= resource.size(); at += 4) {
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, resource.data() + at, sizeof info);
    if (info.dwSignature != kSignature) continue;
    return Decimal(HIWORD(info.dwFileVersionMS)) + "." + Decimal(LOWORD(info.dwFileVersionMS)) +
           "." + Decimal(HIWORD(info.dwFileVersionLS)) + "." +
           Decimal(LOWORD(info.dwFileVersionLS));
  }
  return {};
}

ExeFacts ReadExeFacts(const std::wstring& path) {
  ExeFacts facts;
  facts.pe = machine::InspectPe(path);
  if (!facts.pe.isPe) return facts;
  // Loaded as data, the file runs no code and needs no imports, so an executable of either bitness
  // can be read. If this fails, the facts from InspectPe are still returned.
  const win::UniqueModule module(LoadLibraryExW(
      path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  if (!module) return facts;
  facts.version = FileVersion(ResourceBytes(module.Get(), MAKEINTRESOURCEW(1), RT_VERSION));
  const std::string_view manifest = ResourceBytes(module.Get(), MAKEINTRESOURCEW(1), RT_MANIFEST);
  if (!manifest.empty()) {
    // Set only from a manifest that was found; otherwise the field keeps its initial value.
    facts.requiresAdministrator = manifest.find("requireAdministrator") != std::string_view::npos;
  }
  return facts;
}

// Tells the module by a mark in its resources, not by its file name, and without running it. A
// file that cannot be loaded counts as not simulated.
bool IsSimulatedKey(const std::wstring& path) {
  const win::UniqueModule module(LoadLibraryExW(
      path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  return module && ResourceBytes(module.Get(), MAKEINTRESOURCEW(sim::kSimulatedKeyMarkId),
                                 RT_RCDATA) == sim::kSimulatedKeyMark;
}

bool IsWindows64() { return kOwnView == RegistryView::Bits64 || RunsUnderWow64(); }

unsigned LocaleAnsiCodePage(LCID locale) {
  DWORD codePage = 0;
  // LOCALE_RETURN_NUMBER makes the call write a DWORD instead of text, yet the size is still
  // counted in wchar_t, here 2.
  if (GetLocaleInfoW(locale, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                     reinterpret_cast<wchar_t*>(&codePage),
                     sizeof codePage / sizeof(wchar_t)) == 0) {
    return 0;
  }
  return codePage;
}

CodePages ReadCodePages() {
  // Filled by position, so the order must follow the fields of CodePages. The values can differ:
  // GetACP, for one, follows a UTF-8 setting in the program's manifest, while the system locale
  // does not.
  return {LocaleAnsiCodePage(LOCALE_SYSTEM_DEFAULT), static_cast<unsigned>(win::UserAnsiCodePage()),
          GetACP(), LocaleAnsiCodePage(GetThreadLocale())};
}

LiveRun RunRequest(const LiveRequest& live, const std::function<Response(const Request&)>& start) {
  LiveRun run;
  ParentBlock block;
  std::wstring name;
  try {
    name = UniqueBlockName();
    block = ParentBlock::Create(name, kDefaultBlockSize, BlockAccess::ReadWrite);
  } catch (const std::exception& e) {
    run.blockError = e.what();
    return run;
  }
  const std::span<unsigned char> bytes = block.Bytes();
  std::copy_n(live.authInput.begin(), std::min(live.authInput.size(), bytes.size()), bytes.begin());
  Request request;
  request.exe = live.exe;
  request.arguments = RequestArguments(live.command, live.pwd, name);
  request.block = &block;
  request.timeoutMs = live.timeoutMs;
  LARGE_INTEGER frequency{}, begin{}, end{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begin);
  run.response = start(request);
  QueryPerformanceCounter(&end);
  run.elapsedMs =
      static_cast<unsigned long long>((end.QuadPart - begin.QuadPart) * 1000 / frequency.QuadPart);
  return run;
}

bool PathExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::vector<FileEntry>> ListFiles(const std::wstring& folder,
                                                const std::wstring& pattern) {
  std::optional<std::vector<win::FolderEntry>> entries = win::ListFolder(folder, pattern);
  if (!entries) return std::nullopt;
  std::vector<FileEntry> files;
  for (win::FolderEntry& entry : *entries) {
    if (!entry.folder) files.push_back({std::move(entry.name), entry.size, entry.lastWrite});
  }
  return files;
}

// Creates a real file, which tests permissions and the disk together. CREATE_NEW leaves an
// existing file alone, and the file vanishes when the handle closes on return. The folder must end
// in a slash, because the name is simply appended.
bool CanWriteIn(const std::wstring& folder) {
  const std::wstring probe = folder + L"sorvi-doctor-" + UniqueBlockName() + L".tmp";
  const win::UniqueFileHandle file(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                               nullptr));
  return static_cast<bool>(file);
}

// Level by level, as the log kit makes it: a level that stands is passed
// over, a file where a level must be stops it.
LogFolderTest PrepareLogFolder(const std::wstring& folder) {
  LogFolderTest test;
  const std::wstring path = win::WithSlash(folder);
  // The levels after the root: "C:\\" or "\\\\server\\share\\".
  std::size_t root = path.size() >= 3 && path[1] == L':' ? 2 : 0;
  if (path.starts_with(L"\\\\")) {
    root = path.find_first_of(L"\\/", 2);
    if (root != std::wstring::npos) root = path.find_first_of(L"\\/", root + 1);
    if (root == std::wstring::npos) root = 0;
  }
  for (std::size_t slash = path.find_first_of(L"\\/", root + 1); slash != std::wstring::npos;
       slash = path.find_first_of(L"\\/", slash + 1)) {
    const std::wstring level = path.substr(0, slash);
    const DWORD attributes = GetFileAttributesW(level.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      test.blocker = level;
      return test;
    }
    if (!CreateDirectoryW(level.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      test.error = GetLastError();
      return test;
    }
  }
  test.ready = CanWriteIn(path);
  if (!test.ready) test.error = GetLastError();
  return test;
}

// Accepts exactly 0x and eight upper-case hex digits, which always fit in 32 bits. "0x80040154"
// gives -2147221164, the signed form of that HRESULT; lower case or one extra character gives
// nullopt.
std::optional<long> ParseProbeAnswer(const std::string& text) {
  if (text.size() != 10 || !text.starts_with("0x")) return std::nullopt;
  unsigned long value = 0;
  for (const char c : text.substr(2)) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned long>(digit);
  }
  return static_cast<long>(value);
}

// An exit code in the range of the system's exception codes.
bool IsExceptionCode(unsigned long code) { return code >= 0xC0000000ul; }

// The creation is tried in a child process, so a crash or hang there reaches this program only as
// an exit code or a timeout.
CreationProbe ProbeCreation(const std::wstring& prober, unsigned long timeoutMs,
                            const std::function<Response(const Request&)>& start) {
  CreationProbe probe;
  ParentBlock block;
  std::wstring name;
  try {
    name = UniqueBlockName();
    block = ParentBlock::Create(name, 64, BlockAccess::ReadWrite);
  } catch (const std::system_error& e) {
    probe.error = static_cast<unsigned long>(e.code().value());
    return probe;
  }
  Request request;
  request.exe = prober;
  request.arguments = {std::wstring(kProbeWord), L"--memory", name};
  request.block = &block;
  request.timeoutMs = timeoutMs;
  const Response response = start(request);
  switch (response.outcome) {
    // The outcome keeps its initial value here; the error code carries the reason.
    case Outcome::StartFailed: probe.error = response.error; return probe;
    case Outcome::TimedOut: probe.outcome = ProbeOutcome::TimedOut; return probe;
    case Outcome::Finished: break;
  }
  probe.exitCode = response.exitCode;
  const std::optional<long> hr = ParseProbeAnswer(response.text);
  // Zero also stands for an unreadable answer, so hr has to be read together with the outcome.
  probe.hr = hr.value_or(0);
  if (hr && response.exitCode == 0) {
    // Created means that the child ended normally with a readable answer; the HRESULT in it may
    // still be a failure, such as 0x80040154.
    probe.outcome = ProbeOutcome::Created;
  } else {
    // Exit code 0xC0000005 counts as Crashed. Exit code 1, or 0 without a readable answer, counts
    // as Ended.
    probe.outcome =
        IsExceptionCode(response.exitCode) ? ProbeOutcome::Crashed : ProbeOutcome::Ended;
  }
  return probe;
}

}  // namespace

DoctorSystem SystemDoctor(std::function<Response(const Request&)> start) {
  // A caller's own start function replaces both kinds of child launch; an empty one means
  // client::Run.
  if (!start) start = [](const Request& request) { return client::Run(request); };
  DoctorSystem system;
  system.readExe = ReadExeFacts;
  system.inspectPe = machine::InspectPe;
  system.readRegistration = ReadRegistration;
  system.readTreatAs = ReadTreatAs;
  system.pathForView = ForView;
  system.searchName = SearchName;
  system.readCapture = ReadCaptureSettings;
  system.isSimulatedKey = IsSimulatedKey;
  system.isWindows64 = IsWindows64;
  system.isElevated = machine::QueryElevation;
  system.readCodePages = ReadCodePages;
  // The lambdas hold their own copies of start, so the returned DoctorSystem can outlive this
  // call.
  system.request = [start](const LiveRequest& live) { return RunRequest(live, start); };
  system.probeCreation = [start](const std::wstring& prober, unsigned long timeoutMs) {
    return ProbeCreation(prober, timeoutMs, start);
  };
  system.pathExists = PathExists;
  system.workingFolder = CurrentFolder;
  system.prepareLogFolder = PrepareLogFolder;
  system.listFiles = ListFiles;
  return system;
}

}  // namespace doctor
