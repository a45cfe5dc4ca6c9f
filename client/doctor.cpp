#include "client/doctor.h"

#include <windows.h>

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/argument_table.h"
#include "client/message_table.h"
#include "client/result_view.h"
#include "device/cert_contract.h"
#include "exchange/document_keys.h"
#include "win/code_page.h"
#include "win/unique_resource.h"

namespace client {

using win::ToUtf8;
namespace {

std::wstring ServerKey() {
  return std::wstring(L"CLSID\\") + device::kCertDeviceClsidText.data() + L"\\InprocServer32";
}

std::string Decimal(unsigned long long value) { return std::to_string(value); }
std::string YesNo(bool value) { return value ? "yes" : "no"; }

int Bits(RegistryView view) { return view == RegistryView::Bits32 ? 32 : 64; }
std::string BitsText(RegistryView view) { return std::to_string(Bits(view)) + "-bit"; }
RegistryView Other(RegistryView view) {
  return view == RegistryView::Bits32 ? RegistryView::Bits64 : RegistryView::Bits32;
}

std::optional<RegistryView> ViewFor(unsigned short machine) {
  if (machine == kMachineX86) return RegistryView::Bits32;
  if (machine == kMachineX64) return RegistryView::Bits64;
  return std::nullopt;
}

std::string MachineText(unsigned short machine) {
  if (machine == kMachineX86) return "x86, 32-bit";
  if (machine == kMachineX64) return "x64, 64-bit";
  char text[32];
  std::snprintf(text, sizeof text, "machine 0x%04X", machine);
  return text;
}

std::wstring Folder(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring CurrentFolder() {
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  return folder;
}

bool IsThis64Bit() { return sizeof(void*) == 8; }

bool RunsUnderWow64() {
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() &&
         CompareStringOrdinal(text.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                              static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

// The file a process of the view's bitness would load: a bare name is
// searched for, and the system folder is the one that bitness sees.
std::wstring FileOnDisk(const std::wstring& server, RegistryView view) {
  std::wstring path = server;
  if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"') {
    path = path.substr(1, path.size() - 2);
  }
  if (path.find_first_of(L"\\/") == std::wstring::npos && !path.empty()) {
    wchar_t found[MAX_PATH];
    if (SearchPathW(nullptr, path.c_str(), nullptr, MAX_PATH, found, nullptr) != 0) path = found;
  }
  wchar_t windows[MAX_PATH];
  const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return path;
  const std::wstring system32 = std::wstring(windows) + L"\\system32\\";
  if (!StartsWithNoCase(path, system32)) return path;
  const std::wstring rest = path.substr(system32.size());
  if (view == RegistryView::Bits32 && IsThis64Bit()) {
    return std::wstring(windows) + L"\\SysWOW64\\" + rest;
  }
  if (view == RegistryView::Bits64 && RunsUnderWow64()) {
    return std::wstring(windows) + L"\\Sysnative\\" + rest;
  }
  return path;
}

std::optional<std::wstring> ReadText(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  text.resize(std::min<std::size_t>(text.size(), bytes / sizeof(wchar_t)));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  if (type == REG_EXPAND_SZ) {
    std::wstring expanded(ExpandEnvironmentStringsW(text.c_str(), nullptr, 0), L'\0');
    ExpandEnvironmentStringsW(text.c_str(), expanded.data(), static_cast<DWORD>(expanded.size()));
    while (!expanded.empty() && expanded.back() == L'\0') expanded.pop_back();
    text = expanded;
  }
  return text;
}

Registration ReadRegistration(RegistryView view) {
  Registration registration;
  win::UniqueRegistryKey key;
  const REGSAM access =
      KEY_QUERY_VALUE | (view == RegistryView::Bits32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY);
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, ServerKey().c_str(), 0, access, key.Receive()) !=
      ERROR_SUCCESS) {
    return registration;
  }
  registration.found = true;
  registration.server = ReadText(key.Get(), nullptr).value_or(L"");
  registration.threadingModel = ReadText(key.Get(), L"ThreadingModel").value_or(L"");
  return registration;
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

struct ExeFacts {
  PeFacts pe;
  std::string version;                        // empty without a version resource
  std::optional<bool> requiresAdministrator;  // nullopt without a manifest
};

// One resource of the module, or an empty view.
std::string_view ResourceBytes(HMODULE module, LPCWSTR name, LPCWSTR type) {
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
  facts.pe = InspectPe(path);
  if (!facts.pe.isPe) return facts;
  const win::UniqueModule module(LoadLibraryExW(
      path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  if (!module) return facts;
  facts.version = FileVersion(ResourceBytes(module.Get(), MAKEINTRESOURCEW(1), RT_VERSION));
  const std::string_view manifest = ResourceBytes(module.Get(), MAKEINTRESOURCEW(1), RT_MANIFEST);
  if (!manifest.empty()) {
    facts.requiresAdministrator = manifest.find("requireAdministrator") != std::string_view::npos;
  }
  return facts;
}

Finding ExeFinding(const std::wstring& exe, const ExeFacts& facts) {
  Finding finding{"exe", Status::Ok, {}, {}};
  const std::string path = ToUtf8(exe);
  finding.details = {{"path", path},
                     {"exists", YesNo(facts.pe.exists)},
                     {"pe", YesNo(facts.pe.isPe)},
                     {"machine", facts.pe.isPe ? MachineText(facts.pe.machine) : ""},
                     {"version", facts.version}};
  if (!facts.pe.exists) {
    finding.status = Status::Problem;
    finding.text = "Sorvi.exe is not at " + path + ": copy it there, or name it with --exe.";
  } else if (!facts.pe.isPe) {
    finding.status = Status::Problem;
    finding.text = path + " is not a program file: copy Sorvi.exe there again from its package.";
  } else if (!ViewFor(facts.pe.machine)) {
    finding.status = Status::Problem;
    finding.text = path + " is built for " + MachineText(facts.pe.machine) +
                   ", neither x86 nor x64: use the x86 or x64 Sorvi.exe.";
  } else {
    finding.text = "Sorvi.exe at " + path + " is " + MachineText(facts.pe.machine) + ", version " +
                   (facts.version.empty() ? "unknown" : facts.version) + ".";
    if (facts.version.empty()) {
      finding.status = Status::Warning;
      finding.text += " It carries no version resource: it may not be a Sorvi.exe of ours.";
    }
  }
  return finding;
}

struct ViewState {
  Registration registration;
  PeFacts file;
  std::optional<RegistryView> needs;  // the view Sorvi.exe's bitness uses
  bool Usable(RegistryView view) const {
    const std::optional<RegistryView> fileView = ViewFor(file.machine);
    return registration.found && file.isPe && fileView == view;
  }
};

Finding ViewFinding(RegistryView view, const ViewState& state) {
  Finding finding{"registry-" + std::to_string(Bits(view)), Status::Ok, {}, {}};
  const Registration& registration = state.registration;
  const std::string label = "The " + BitsText(view) + " registry view";
  const std::string server = ToUtf8(registration.server);
  finding.details = {{"view", BitsText(view)},
                     {"registered", YesNo(registration.found)},
                     {"server", server},
                     {"threading_model", ToUtf8(registration.threadingModel)},
                     {"file_exists", YesNo(state.file.exists)},
                     {"machine", state.file.isPe ? MachineText(state.file.machine) : ""}};
  if (!registration.found) {
    finding.text = label + " has no registration of the component.";
    if (state.needs == view) finding.status = Status::Warning;
    return finding;
  }
  if (!state.file.exists) {
    finding.status = Status::Warning;
    finding.text = label + " names the component file " + server + ", which does not exist.";
    return finding;
  }
  if (!state.file.isPe) {
    finding.status = Status::Warning;
    finding.text = label + " names " + server + ", which is not a program file.";
    return finding;
  }
  finding.text =
      label + " registers the component as " + server + " (" + MachineText(state.file.machine) +
      "), threading model " +
      (registration.threadingModel.empty() ? "none" : ToUtf8(registration.threadingModel)) + ".";
  if (!state.Usable(view)) {
    finding.status = Status::Warning;
    finding.text += " That file does not suit " + BitsText(view) + " programs.";
  } else if (CompareStringOrdinal(registration.threadingModel.c_str(), -1, L"Free", -1, TRUE) ==
             CSTR_EQUAL) {
    finding.status = Status::Warning;
    finding.text +=
        " Sorvi calls it from a single-threaded apartment, which works for a free-threaded "
        "component only when its driver package installs the interface's proxy.";
  }
  return finding;
}

Finding ComponentFinding(const std::optional<RegistryView>& needs, const ViewState& need,
                         const ViewState& other) {
  Finding finding{"component", Status::Ok, {}, {}};
  if (!needs) {
    finding.status = Status::Warning;
    finding.text =
        "Which registration matters cannot be told, since Sorvi.exe is not usable: see its "
        "line.";
    return finding;
  }
  const RegistryView view = *needs;
  const std::string bits = BitsText(view);
  const std::string otherBits = BitsText(Other(view));
  finding.details = {{"needed_view", bits}};
  const std::string server = ToUtf8(need.registration.server);
  if (need.Usable(view)) {
    finding.text = "The component is registered for " + bits + " programs, as this " + bits +
                   " Sorvi.exe needs: " + server + ".";
    return finding;
  }
  finding.status = Status::Problem;
  const bool otherUsable = other.Usable(Other(view));
  const std::string otherHint = otherUsable ? " For " + otherBits +
                                                  " programs it is registered well: the " +
                                                  otherBits + " Sorvi.exe would work."
                                            : "";
  if (!need.registration.found) {
    finding.text = otherUsable ? "The component is registered for " + otherBits +
                                     " programs only and this Sorvi.exe is " + bits + ": use the " +
                                     otherBits + " Sorvi.exe."
                               : "The component is not registered for " + bits +
                                     " programs: install the USB key's driver package.";
  } else if (!need.file.exists) {
    finding.text = "The component is registered for " + bits + " programs, but its file " + server +
                   " does not exist: reinstall the USB key's driver package." + otherHint;
  } else if (!need.file.isPe) {
    finding.text = "The component registered for " + bits + " programs, " + server +
                   ", is not a program file: reinstall the USB key's driver package." + otherHint;
  } else {
    finding.text = "The component registered for " + bits + " programs, " + server + ", is " +
                   MachineText(need.file.machine) + ", which this " + bits +
                   " Sorvi.exe cannot load: reinstall the USB key's driver package." + otherHint;
  }
  return finding;
}

Finding ElevationFinding(const std::optional<bool>& elevated,
                         const std::optional<bool>& requiresAdministrator) {
  Finding finding{"elevation", Status::Ok, {}, {}};
  const std::string asks =
      requiresAdministrator.value_or(true)
          ? "Sorvi.exe asks for administrator rights"
          : "This Sorvi.exe does not ask for administrator rights, unlike a released one";
  finding.details = {{"elevated", elevated ? YesNo(*elevated) : "unknown"},
                     {"requires_administrator",
                      requiresAdministrator ? YesNo(*requiresAdministrator) : "unknown"}};
  if (elevated.value_or(false)) {
    finding.text = "This program runs elevated. " + asks +
                   ", so a parent running like this starts it without a prompt.";
  } else {
    finding.status = Status::Warning;
    finding.text = std::string(elevated ? "This program does not run elevated. "
                                        : "Whether this program runs elevated is unknown. ") +
                   asks +
                   ": a parent that is not elevated gets a consent prompt for every request. "
                   "Run the parent application as administrator.";
  }
  return finding;
}

unsigned ThreadAnsiCodePage() {
  DWORD codePage = 0;
  if (GetLocaleInfoW(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                     reinterpret_cast<wchar_t*>(&codePage),
                     sizeof codePage / sizeof(wchar_t)) == 0) {
    return 0;
  }
  return codePage;
}

Finding CodePageFinding() {
  const unsigned ansi = GetACP();
  const unsigned thread = ThreadAnsiCodePage();
  Finding finding{
      "codepages", Status::Ok, {}, {{"ansi", Decimal(ansi)}, {"thread_ansi", Decimal(thread)}}};
  if (ansi == thread) {
    finding.text = "The ANSI code page and the thread's ANSI code page are both " + Decimal(ansi) +
                   ": a parent must place auth input in code page " + Decimal(ansi) + ".";
  } else {
    finding.status = Status::Warning;
    finding.text = "The ANSI code page is " + Decimal(ansi) + " but the thread's is " +
                   Decimal(thread) + ": Sorvi reads auth input in code page " + Decimal(thread) +
                   ", so a parent must encode it so, not in " + Decimal(ansi) + ".";
  }
  return finding;
}

std::string Summary(const ResultView& view) {
  std::string text;
  const auto add = [&text](std::string_view key, const std::optional<std::string>& value) {
    if (value) text.append(" ").append(key).append("=").append(*value);
  };
  add(exchange::kNsrshKey, view.nsrsh);
  add(exchange::kNsrmcKey, view.nsrmc);
  add(exchange::kSwjgKey, view.swjg);
  return text;
}

Finding LiveFinding(std::wstring_view command, const DoctorOptions& options,
                    const DoctorSystem& system) {
  const std::string word = ToUtf8(command);
  Finding finding{word, Status::Problem, {}, {}};
  ParentBlock block;
  const std::wstring name = UniqueBlockName();
  try {
    block = ParentBlock::Create(name, kDefaultBlockSize, BlockAccess::ReadWrite);
  } catch (const std::exception& e) {
    finding.text = "No block for the " + word + " request could be made (" + e.what() +
                   "): close other programs and try again.";
    return finding;
  }
  Request request;
  request.exe = options.exe;
  request.arguments =
      RequestArguments(command, command == app::kCheckCommand ? std::nullopt : options.pwd, name);
  request.block = &block;
  request.timeoutMs = options.timeoutMs;
  LARGE_INTEGER frequency{}, start{}, end{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  const Response response = system.run(request);
  QueryPerformanceCounter(&end);
  const auto elapsed =
      static_cast<unsigned long long>((end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart);
  const std::string took = " in " + Decimal(elapsed) + " ms";
  finding.details = {{"elapsed_ms", Decimal(elapsed)},
                     {"started_through_consent", YesNo(response.elevated)},
                     {"document", response.text}};

  switch (response.outcome) {
    case Outcome::StartFailed:
      finding.text = word + ": Sorvi.exe could not be started (system error " +
                     Decimal(response.error) + "): see the Sorvi.exe and elevation lines.";
      return finding;
    case Outcome::TimedOut:
      finding.text = word + ": Sorvi.exe gave no answer within " + Decimal(options.timeoutMs) +
                     " ms: unplug the key, plug it in again and retry.";
      return finding;
    case Outcome::Finished: break;
  }
  if (response.exitCode != 0) {
    finding.text = word + ": Sorvi.exe ended with exit code " + Decimal(response.exitCode) +
                   " instead of 0, so it broke down: reinstall Sorvi.exe.";
    return finding;
  }
  const ParsedResult parsed = ParseBlockText(response.text);
  if (!parsed.view) {
    finding.text = word + ": the answer in the block is not a well-formed result (" + parsed.error +
                   "): reinstall Sorvi.exe.";
    return finding;
  }
  const ResultView& view = *parsed.view;
  if (view.suc) {
    finding.status = Status::Ok;
    finding.text = word + " succeeded" + took + ":" + Summary(view) + ".";
    return finding;
  }
  const device::MessageRow& row = FindMessageRowUtf8(*view.msg);
  finding.details.emplace_back(exchange::kMsgKey, *view.msg);
  finding.text = word + " failed" + took + " with \"" + *view.msg + "\". " + std::string(row.when) +
                 " " + std::string(row.action);
  return finding;
}

struct LogFile {
  std::wstring name;
  unsigned long long size = 0;
};

std::optional<LogFile> NewestLog(const std::wstring& folder) {
  WIN32_FIND_DATAW data{};
  const win::UniqueFindHandle find(FindFirstFileW((folder + L"*.log").c_str(), &data));
  if (!find) return std::nullopt;
  std::optional<LogFile> newest;
  FILETIME newestTime{};
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (!newest || CompareFileTime(&data.ftLastWriteTime, &newestTime) > 0) {
      newestTime = data.ftLastWriteTime;
      newest = LogFile{data.cFileName, (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) |
                                           data.nFileSizeLow};
    }
  } while (FindNextFileW(find.Get(), &data));
  return newest;
}

bool CanWriteIn(const std::wstring& folder) {
  const std::wstring probe = folder + L"sorvi-doctor-" + UniqueBlockName() + L".tmp";
  const win::UniqueFileHandle file(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                               nullptr));
  return static_cast<bool>(file);
}

Finding LoggingFinding(const std::wstring& exe) {
  const std::wstring marker = Folder(exe) + L"test.ini";
  const bool present = GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES;
  const std::wstring logFolder = CurrentFolder() + L"log\\";
  const bool folderExists = GetFileAttributesW(logFolder.c_str()) != INVALID_FILE_ATTRIBUTES;
  const bool writable = CanWriteIn(folderExists ? logFolder : CurrentFolder());
  const std::optional<LogFile> newest = NewestLog(logFolder);
  Finding finding{"logging", Status::Ok, {}, {}};
  finding.details = {{"marker", ToUtf8(marker)},
                     {"marker_present", YesNo(present)},
                     {"log_folder", ToUtf8(logFolder)},
                     {"writable", YesNo(writable)},
                     {"newest_log", newest ? ToUtf8(newest->name) : ""},
                     {"newest_log_size", newest ? Decimal(newest->size) : ""}};
  const std::string newestText = newest ? " The newest log there is " + ToUtf8(newest->name) +
                                              ", " + Decimal(newest->size) + " bytes."
                                        : " No log is there yet.";
  if (!present) {
    finding.text = "No test.ini stands beside Sorvi.exe: requests write no log.";
    return finding;
  }
  finding.status = Status::Warning;
  finding.text = "test.ini stands beside Sorvi.exe (" + ToUtf8(marker) +
                 "): every request writes a log into " + ToUtf8(logFolder) +
                 " under the caller's working folder. Remove test.ini unless a log is wanted.";
  finding.text += writable ? " That folder is writable." + newestText
                           : " That folder is not writable, so the log is lost.";
  return finding;
}

const char* StatusWord(Status status) {
  switch (status) {
    case Status::Ok: return "ok";
    case Status::Warning: return "warning";
    case Status::Problem: return "problem";
  }
  return "problem";
}

std::string JsonEscaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"') escaped += "\\\"";
    else if (c == '\\') escaped += "\\\\";
    else if (c == '\n') escaped += "\\n";
    else if (c == '\r') escaped += "\\r";
    else if (c == '\t') escaped += "\\t";
    else if (c == '\b') escaped += "\\b";
    else if (c == '\f') escaped += "\\f";
    else if (byte < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04X", byte);
      escaped += hex;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

void ReplaceAll(std::string& text, const std::string& part) {
  if (part.empty()) return;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 3)) {
    text.replace(at, part.size(), "***");
  }
}

}  // namespace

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

DoctorSystem SystemDoctor() {
  DoctorSystem system;
  system.readRegistration = ReadRegistration;
  system.isElevated = QueryElevation;
  system.run = [](const Request& request) { return Run(request); };
  return system;
}

Report Diagnose(const DoctorOptions& options, const DoctorSystem& system) {
  Report report;
  const ExeFacts exe = ReadExeFacts(options.exe);
  report.findings.push_back(ExeFinding(options.exe, exe));

  const std::optional<RegistryView> needs = exe.pe.isPe ? ViewFor(exe.pe.machine) : std::nullopt;
  ViewState views[2];
  for (const RegistryView view : {RegistryView::Bits32, RegistryView::Bits64}) {
    ViewState& state = views[view == RegistryView::Bits64];
    state.registration = system.readRegistration(view);
    state.needs = needs;
    if (state.registration.found)
      state.file = InspectPe(FileOnDisk(state.registration.server, view));
    report.findings.push_back(ViewFinding(view, state));
  }
  if (needs) {
    report.findings.push_back(ComponentFinding(needs, views[*needs == RegistryView::Bits64],
                                               views[*needs != RegistryView::Bits64]));
  } else {
    report.findings.push_back(ComponentFinding(needs, views[0], views[1]));
  }

  report.findings.push_back(ElevationFinding(system.isElevated(), exe.requiresAdministrator));
  report.findings.push_back(CodePageFinding());
  if (exe.pe.isPe) {
    report.findings.push_back(LiveFinding(app::kCheckCommand, options, system));
    if (options.pwd) report.findings.push_back(LiveFinding(app::kValidCommand, options, system));
  }
  report.findings.push_back(LoggingFinding(options.exe));

  if (options.pwd) {
    const std::string secret = ToUtf8(*options.pwd);
    for (Finding& finding : report.findings) {
      finding.text = MaskSecret(finding.text, secret);
      for (auto& [key, value] : finding.details) value = MaskSecret(value, secret);
    }
  }
  const auto problems = std::count_if(report.findings.begin(), report.findings.end(),
                                      [](const Finding& f) { return f.status == Status::Problem; });
  const auto warnings = std::count_if(report.findings.begin(), report.findings.end(),
                                      [](const Finding& f) { return f.status == Status::Warning; });
  report.exitCode = problems > 0 ? 1 : 0;
  if (problems > 0) {
    report.verdict = "Verdict: requests fail here (" + Decimal(problems) + " problem" +
                     (problems == 1 ? "" : "s") +
                     "): mend the problem lines above, the first one first.";
  } else {
    report.verdict = "Verdict: nothing blocks a request" +
                     (warnings > 0 ? " (" + Decimal(warnings) + " warning" +
                                         (warnings == 1 ? "" : "s") + " above)."
                                   : std::string("."));
  }
  return report;
}

std::string FormatReportText(const Report& report) {
  std::string text;
  for (const Finding& finding : report.findings) {
    std::string word = StatusWord(finding.status);
    word.resize(8, ' ');
    text.append(word).append(finding.text).append("\n");
  }
  return text.append(report.verdict).append("\n");
}

std::string FormatReportJson(const Report& report) {
  Json::Value root(Json::objectValue);
  Json::Value& findings = root["findings"] = Json::Value(Json::arrayValue);
  for (const Finding& finding : report.findings) {
    Json::Value item(Json::objectValue);
    item["id"] = finding.id;
    item["status"] = StatusWord(finding.status);
    item["text"] = finding.text;
    Json::Value& details = item["details"] = Json::Value(Json::objectValue);
    for (const auto& [key, value] : finding.details) details[key] = value;
    findings.append(item);
  }
  root["verdict"] = report.verdict;
  root["exit_code"] = report.exitCode;
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  builder["indentation"] = "  ";
  return Json::writeString(builder, root) + "\n";
}

std::string MaskSecret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  ReplaceAll(text, std::string(secret));
  ReplaceAll(text, JsonEscaped(secret));
  return text;
}

}  // namespace client
