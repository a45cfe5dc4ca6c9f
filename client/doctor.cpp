/*
 * Examines a machine for what keeps requests to Sorvi.exe from working and words the result as
 * findings with a verdict. Diagnose drives it: the bitness of Sorvi.exe decides which registry
 * view counts, so the program file is read first, then both views, a trial creation of the
 * component in a child process, elevation, code pages, live requests and logging. ReadView gathers
 * a ViewState that the finding functions turn into text, and a cause found by the trial creation
 * flows on into the live requests, so that they blame the component instead of Sorvi.exe.
 * Registry, DLL search, elevation, requests, probe and log folder are reached through
 * DoctorSystem, which SystemDoctor fills with the functions here. ProbeCreation and
 * ProbeCreationHere are the parent's and the child's half of one exchange through a memory block.
 * The password is masked after the last finding is made, so a finding added later than that step
 * would show it.
 */
#include "client/doctor.h"

#include <windows.h>
#include <objbase.h>

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "app/argument_table.h"
#include "client/message_table.h"
#include "client/result_view.h"
#include "device/cert_contract.h"
#include "exchange/document_keys.h"
#include "win/code_page.h"
#include "win/unique_resource.h"

namespace client {

using win::FromUtf8;
using win::ToUtf8;
namespace {

// Built once, on the first call, and handed out by reference, so callers may hold it for the life
// of the program.
const std::wstring& ComponentClass() {
  static const std::wstring text = device::kCertDeviceClsidText.data();
  return text;
}

// Relative to HKEY_CLASSES_ROOT and without an ending backslash: callers append their own subkey,
// such as \InprocServer32.
std::wstring ClassKey(const std::wstring& clsid) { return L"CLSID\\" + clsid; }

std::string Decimal(unsigned long long value) { return std::to_string(value); }
std::string YesNo(bool value) { return value ? "yes" : "no"; }

int Bits(RegistryView view) { return view == RegistryView::Bits32 ? 32 : 64; }
std::string BitsText(RegistryView view) { return std::to_string(Bits(view)) + "-bit"; }
RegistryView Other(RegistryView view) {
  return view == RegistryView::Bits32 ? RegistryView::Bits64 : RegistryView::Bits32;
}

// Nullopt stands for a machine type that uses neither view. Callers rely on it to keep such a
// program from being matched with either registration.
std::optional<RegistryView> ViewFor(unsigned short machine) {
  if (machine == kMachineX86) return RegistryView::Bits32;
  if (machine == kMachineX64) return RegistryView::Bits64;
  return std::nullopt;
}

// Four hex digits hold every unsigned short, so the longest text, such as "machine 0xAA64", fits
// the buffer with its zero.
std::string MachineText(unsigned short machine) {
  if (machine == kMachineX86) return "x86, 32-bit";
  if (machine == kMachineX64) return "x64, 64-bit";
  char text[32];
  std::snprintf(text, sizeof text, "machine 0x%04X", machine);
  return text;
}

// The slash stays on, so a file name can be appended directly: C:\S\Sorvi.exe gives C:\S\. A bare
// name gives an empty text, and what is appended to that is relative to the working folder.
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

// The bitness this program was built for, which can differ from that of Windows and of Sorvi.exe.
bool IsThis64Bit() { return sizeof(void*) == 8; }

// True for a 32-bit process on 64-bit Windows, where system32 is redirected. A failed query counts
// as no.
bool RunsUnderWow64() {
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

// The size test comes first because the comparison reads prefix.size() characters of text. The
// comparison is ordinal, so the user's language does not change which paths match.
bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() &&
         CompareStringOrdinal(text.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                              static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

// The length -1 makes the comparison run to the ending zero of each text.
bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// An empty folder stays empty: a lone backslash would name the root of the current drive.
std::wstring WithSlash(std::wstring folder) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return folder;
}

// `path` as a process of the view's bitness sees it: the system folder is
// the one that bitness is given.
std::wstring ForView(const std::wstring& path, RegistryView view) {
  wchar_t windows[MAX_PATH];
  // The shared Windows folder, not the private one a user may be given on a terminal server.
  const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  // A length of MAX_PATH or more means the buffer was too small and holds no path, so the path is
  // left as it is.
  if (length == 0 || length >= MAX_PATH) return path;
  const std::wstring system32 = std::wstring(windows) + L"\\system32";
  // The match has to end at a folder boundary: C:\Windows\system32 and C:\Windows\system32\a.dll
  // are rewritten, C:\Windows\system32old\a.dll is not.
  const bool whole = path.size() == system32.size();
  if (!StartsWithNoCase(path, system32) ||
      !(whole || path[system32.size()] == L'\\' || path[system32.size()] == L'/')) {
    return path;
  }
  const std::wstring rest = path.substr(system32.size());
  // A 64-bit program sees the real system32, while a 32-bit one is sent to SysWOW64. So
  // C:\Windows\system32\a.dll becomes C:\Windows\SysWOW64\a.dll here.
  if (view == RegistryView::Bits32 && IsThis64Bit()) {
    return std::wstring(windows) + L"\\SysWOW64" + rest;
  }
  // Under WOW64 the name system32 leads to the 32-bit files. Sysnative is the alias that reaches
  // the 64-bit ones, and it exists for 32-bit processes alone, hence the test.
  if (view == RegistryView::Bits64 && RunsUnderWow64()) {
    return std::wstring(windows) + L"\\Sysnative" + rest;
  }
  // The view is the one this program itself is given, so Windows already resolves the name as
  // wanted.
  return path;
}

// SearchPathW in one folder. A match longer than the buffer only tells the
// size it needs, so the buffer grows until the answer fits.
std::wstring SearchIn(const std::wstring& folder, const std::wstring& name) {
  std::wstring found(MAX_PATH, L'\0');
  // The file can change between two calls and ask for a larger buffer again; the bound keeps that
  // from going on without end.
  for (int attempt = 0; attempt < 4; ++attempt) {
    // The extension .dll is added when the name has none, as the loader does.
    const DWORD length = SearchPathW(folder.c_str(), name.c_str(), L".dll",
                                     static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (length == 0) return {};
    // On success the length leaves out the ending zero, so it is less than the buffer size.
    // Otherwise it is the size needed, zero included: a path of 300 characters first gives 301,
    // and then 300 in a buffer of 301.
    if (length < found.size()) {
      found.resize(length);
      return found;
    }
    found.assign(length, L'\0');
  }
  return {};
}

// Empty when the folder cannot be read or does not fit, which makes SearchName leave out the
// system folders.
std::wstring WindowsFolder() {
  std::wstring folder(MAX_PATH, L'\0');
  const UINT length = GetSystemWindowsDirectoryW(folder.data(), MAX_PATH);
  folder.resize(length < MAX_PATH ? length : 0);
  return folder;
}

// Entries keep their order, since the first folder that holds the DLL wins. Empty entries are
// dropped and enclosing quotes removed: C:\A;;"C:\B" gives C:\A and C:\B.
std::vector<std::wstring> PathFolders() {
  // Without a PATH variable the count is 0 and the text empty; the loop then runs once, finds an
  // empty entry and adds nothing.
  std::wstring path(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
  std::vector<std::wstring> folders;
  // The bound includes the size itself, so a last entry without a semicolon after it is handled by
  // the same steps; setting `at` one past `end` then ends the loop.
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find(L';', at);
    if (end == std::wstring::npos) end = path.size();
    std::wstring folder = path.substr(at, end - at);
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
  // The folder is that of the Sorvi.exe under test, not of this program, because the search stands
  // for Sorvi's own.
  std::vector<std::wstring> folders{exeFolder};
  const std::wstring windows = WindowsFolder();
  if (!windows.empty()) {
    folders.push_back(ForView(windows + L"\\system32", view));
    // The old 16-bit system folder is the same for both bitnesses, as is the Windows folder after
    // it, so neither goes through ForView.
    folders.push_back(windows + L"\\system");
    folders.push_back(windows);
  }
  // PATH normally lists system32 too, which has to be turned into the folder of the wanted bitness
  // like the one above.
  for (const std::wstring& folder : PathFolders()) folders.push_back(ForView(folder, view));
  for (const std::wstring& folder : folders) {
    search.found = SearchIn(folder, name);
    // A hit returns before `elsewhere` is looked for, so at most one of the two is filled.
    if (!search.found.empty()) return search;
  }
  // These two places can make the name work for another program while Sorvi.exe fails. Finding it
  // there explains the difference, but does not count as found.
  for (const std::wstring& folder : {ProgramDirectory(), CurrentFolder()}) {
    const bool searched = std::any_of(folders.begin(), folders.end(), [&](const std::wstring& f) {
      return EqualNoCase(WithSlash(f), WithSlash(folder));
    });
    if (searched) continue;
    search.elsewhere = SearchIn(folder, name);
    if (!search.elsewhere.empty()) break;
  }
  return search;
}

// Takes off one pair of quotes around the whole value. The size test keeps a lone quote from
// counting as both the first and the last.
std::wstring Unquoted(const std::wstring& server) {
  if (server.size() >= 2 && server.front() == L'"' && server.back() == L'"') {
    return server.substr(1, server.size() - 2);
  }
  return server;
}

// An empty text is not a bare name: a registration without a server then skips the folder search
// and keeps an empty path.
bool IsBareName(const std::wstring& path) {
  return !path.empty() && path.find_first_of(L"\\/") == std::wstring::npos;
}

// A null name reads the key's default value. A value that is absent, cannot be read or is not text
// gives nullopt, which callers can tell from an empty text.
std::optional<std::wstring> ReadText(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  // One character more than reported, because the registry may store a text without its ending
  // zero. Stored so, "ab" has 4 bytes: the buffer gets 3 characters, and the resize below cuts it
  // back to 2.
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  // `bytes` now holds what the second call really delivered. Ending zeros, of which there may be
  // several, are taken off next, so that comparisons and appended text work on the plain value.
  text.resize(std::min<std::size_t>(text.size(), bytes / sizeof(wchar_t)));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  if (type == REG_EXPAND_SZ) {
    // The count includes the ending zero, which the loop below removes again.
    std::wstring expanded(ExpandEnvironmentStringsW(text.c_str(), nullptr, 0), L'\0');
    ExpandEnvironmentStringsW(text.c_str(), expanded.data(), static_cast<DWORD>(expanded.size()));
    while (!expanded.empty() && expanded.back() == L'\0') expanded.pop_back();
    text = expanded;
  }
  return text;
}

// The flag picks the view explicitly, so either bitness of this program can read both.
REGSAM ViewAccess(RegistryView view) {
  return KEY_QUERY_VALUE | (view == RegistryView::Bits32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY);
}

// A key that cannot be opened, for whatever reason, counts as no registration. A key that opens
// but lacks its default value counts as found with an empty server, and is later reported as a
// missing file.
Registration ReadRegistration(RegistryView view, const std::wstring& clsid) {
  Registration registration;
  win::UniqueRegistryKey key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (ClassKey(clsid) + L"\\InprocServer32").c_str(), 0,
                    ViewAccess(view), key.Receive()) != ERROR_SUCCESS) {
    return registration;
  }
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
  // Brings the text to the form that FormatGuid gives, which the caller uses to build a registry
  // key and to show the class.
  const std::wstring form = device::FormatGuid(named).data();
  // A class that names itself replaces nothing, so it is treated like no TreatAs at all.
  if (EqualNoCase(form, clsid)) return std::nullopt;
  return form;
}

// Nullopt means the token could not be read; ElevationFinding reports that as unknown and not as a
// plain no.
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

// What the program file tells without being run. For a file that is no program, or cannot be
// mapped, version and requiresAdministrator keep their empty state.
struct ExeFacts {
  PeFacts pe;
  std::string version;                        // empty without a version resource
  std::optional<bool> requiresAdministrator;  // nullopt without a manifest
};

// One resource of the module, or an empty view.
std::string_view ResourceBytes(HMODULE module, LPCWSTR name, LPCWSTR type) {
  // The view returned points into the mapped module, so it must be used, or copied, before the
  // module is released.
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
  // The blocks of a version resource are aligned to 4 bytes, hence the step. The bound leaves room
  // for a whole structure, and a resource smaller than that is not read at all.
  for (std::size_t at = 0; at + sizeof(VS_FIXEDFILEINFO) <= resource.size(); at += 4) {
    VS_FIXEDFILEINFO info;
    // Copied out because the bytes carry no promise of the alignment the structure needs.
    std::memcpy(&info, resource.data() + at, sizeof info);
    if (info.dwSignature != kSignature) continue;
    // Each half holds two 16-bit numbers, the more significant one in the high word: 0x00010002
    // and 0x00030004 give 1.2.3.4.
    return Decimal(HIWORD(info.dwFileVersionMS)) + "." + Decimal(LOWORD(info.dwFileVersionMS)) +
           "." + Decimal(HIWORD(info.dwFileVersionLS)) + "." +
           Decimal(LOWORD(info.dwFileVersionLS));
  }
  return {};
}

// InspectPe goes first, so a missing file or one that is no program is not handed to the loader.
ExeFacts ReadExeFacts(const std::wstring& path) {
  ExeFacts facts;
  facts.pe = InspectPe(path);
  if (!facts.pe.isPe) return facts;
  // Mapped as data, the file runs none of its code and can be of the other bitness. `module` has
  // to outlive the two views read from it below.
  const win::UniqueModule module(LoadLibraryExW(
      path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  if (!module) return facts;
  facts.version = FileVersion(ResourceBytes(module.Get(), MAKEINTRESOURCEW(1), RT_VERSION));
  // Resource 1 is where Windows looks for the manifest of a program.
  const std::string_view manifest = ResourceBytes(module.Get(), MAKEINTRESOURCEW(1), RT_MANIFEST);
  if (!manifest.empty()) {
    // A search for the word, not a reading of the XML. Set only when there is a manifest, so that
    // "no" and "unknown" stay apart.
    facts.requiresAdministrator = manifest.find("requireAdministrator") != std::string_view::npos;
  }
  return facts;
}

// The cases run from coarse to fine, since each test means something only once the one before has
// passed: the machine field says nothing for a file that is no program.
Finding ExeFinding(const std::wstring& exe, const ExeFacts& facts) {
  Finding finding{"exe", Status::Ok, {}, {}};
  const std::string path = ToUtf8(exe);
  // The details are set before the cases are told apart, so each outcome carries the same keys,
  // with an empty machine or version where there is none.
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
    // A missing version does not stop a request, so it is a warning where the cases above are
    // problems.
    if (facts.version.empty()) {
      finding.status = Status::Warning;
      finding.text += " It carries no version resource: it may not be a Sorvi.exe of ours.";
    }
  }
  return finding;
}

// What ReadView learned of one registry view. `needs` is the exception: Diagnose sets it
// afterwards, and ViewFinding reads it. Without a registration, path and file stay unset.
struct ViewState {
  std::optional<std::wstring> treatAs;  // the class COM creates in the component's place
  Registration registration;            // of that class, else of the component's own
  std::wstring path;                    // the file a process of the view's bitness loads
  bool bare = false;                    // registered by a name without a folder
  std::wstring elsewhere;               // bare: found only where Sorvi does not look
  PeFacts file;
  std::optional<RegistryView> needs;  // the view Sorvi.exe's bitness uses
  bool Usable(RegistryView view) const {
    // ViewFor gives nullopt for a machine of neither bitness, and nullopt equals no view, so such
    // a file is not usable in either.
    const std::optional<RegistryView> fileView = ViewFor(file.machine);
    return registration.found && file.isPe && fileView == view;
  }
  // Usable, and for the component's own class.
  bool Sound(RegistryView view) const { return Usable(view) && !treatAs; }
  // The registered file, and where a bare name leads.
  std::string Shown() const {
    // For a bare name the registered text alone would hide which file is meant, so the place where
    // it was found is added, if there is one.
    const std::string server = ToUtf8(registration.server);
    return bare && !path.empty() ? server + ", found at " + ToUtf8(path) : server;
  }
};

// TreatAs is read before the registration because it decides whose registration COM will use. All
// later fields then describe that class.
ViewState ReadView(RegistryView view, const std::wstring& exe, const DoctorSystem& system) {
  ViewState state;
  state.treatAs = system.readTreatAs(view, ComponentClass());
  state.registration = system.readRegistration(view, state.treatAs.value_or(ComponentClass()));
  if (!state.registration.found) return state;
  state.path = Unquoted(state.registration.server);
  state.bare = IsBareName(state.path);
  if (state.bare) {
    // The search starts in the folder of Sorvi.exe, because COM would load the DLL into that
    // process.
    const NameSearch search = system.searchName(state.path, view, Folder(exe));
    // Empty when no searched folder holds the name. `file` then keeps its defaults, and
    // `elsewhere` may tell where the name does stand.
    state.path = search.found;
    state.elsewhere = search.elsewhere;
  } else {
    state.path = ForView(state.path, view);
  }
  if (!state.path.empty()) state.file = InspectPe(state.path);
  return state;
}

Finding ViewFinding(RegistryView view, const ViewState& state) {
  Finding finding{"registry-" + std::to_string(Bits(view)), Status::Ok, {}, {}};
  const Registration& registration = state.registration;
  const std::string label =
      "The " + BitsText(view) + " registry view" +
      (state.treatAs ? " (through TreatAs " + ToUtf8(*state.treatAs) + ")" : std::string());
  const std::string server = ToUtf8(registration.server);
  finding.details = {{"view", BitsText(view)},
                     {"treat_as", state.treatAs ? ToUtf8(*state.treatAs) : ""},
                     {"registered", YesNo(registration.found)},
                     {"server", server},
                     {"threading_model", ToUtf8(registration.threadingModel)},
                     {"file", registration.found ? ToUtf8(state.path) : ""},
                     {"file_exists", YesNo(state.file.exists)},
                     {"found_elsewhere", ToUtf8(state.elsewhere)},
                     {"machine", state.file.isPe ? MachineText(state.file.machine) : ""}};
  // Set ahead of the cases below, none of which puts the status back to Ok, so a TreatAs stays a
  // warning even when the file it leads to is sound.
  if (state.treatAs) finding.status = Status::Warning;
  if (!registration.found) {
    finding.text = label + " has no registration of the component.";
    // A missing registration matters in the view that Sorvi.exe uses. When that view is unknown,
    // `needs` is empty and equals neither, so both stay Ok.
    if (state.needs == view) finding.status = Status::Warning;
    return finding;
  }
  if (!state.file.exists) {
    finding.status = Status::Warning;
    if (!state.bare) {
      finding.text = label + " names the component file " + server + ", which does not exist.";
    } else if (!state.elsewhere.empty()) {
      finding.text = label + " names the component file " + server + ", which a " + BitsText(view) +
                     " Sorvi.exe does not find: it stands only in " + ToUtf8(state.elsewhere) +
                     ", where Sorvi.exe does not look for DLLs.";
    } else {
      finding.text = label + " names the component file " + server +
                     ", which is in none of the folders a " + BitsText(view) +
                     " Sorvi.exe searches.";
    }
    return finding;
  }
  if (!state.file.isPe) {
    finding.status = Status::Warning;
    finding.text = label + " names " + state.Shown() + ", which is not a program file.";
    return finding;
  }
  finding.text =
      label + " registers the component as " + state.Shown() + " (" +
      MachineText(state.file.machine) + "), threading model " +
      (registration.threadingModel.empty() ? "none" : ToUtf8(registration.threadingModel)) + ".";
  // The registration is there and its file is a program by now, so what can still fail is the
  // machine: an x64 file in the 32-bit view, for example.
  if (!state.Usable(view)) {
    finding.status = Status::Warning;
    finding.text += " That file does not suit " + BitsText(view) + " programs.";
  } else if (CompareStringOrdinal(registration.threadingModel.c_str(), -1, L"Free", -1, TRUE) ==
             CSTR_EQUAL) {
    // COM places a component registered as Free in the multithreaded apartment, so a caller in a
    // single-threaded one reaches it through a proxy.
    finding.status = Status::Warning;
    finding.text +=
        " Sorvi calls it from a single-threaded apartment, which works for a free-threaded "
        "component only when its driver package installs the interface's proxy.";
  }
  return finding;
}

// What COM meets in the class a TreatAs value names, for this Sorvi.exe.
std::string TreatAsTail(RegistryView view, const ViewState& need) {
  // Gives a piece of the sentence ComponentFinding builds, hence the leading comma and no full
  // stop. Each test presumes the ones before it, and the last line is reached for a file this
  // Sorvi.exe can load.
  const std::string server = ToUtf8(need.registration.server);
  if (!need.registration.found) return ", which is not registered";
  if (!need.file.exists) return ", from " + server + ", which does not exist";
  if (!need.file.isPe) return ", from " + server + ", which is not a program file";
  if (!need.Usable(view)) {
    return ", from " + server + " (" + MachineText(need.file.machine) + "), which this " +
           BitsText(view) + " Sorvi.exe cannot load";
  }
  return ", from " + need.Shown();
}

// The verdict on the one registration that counts. `need` must be the view of Sorvi.exe's bitness
// and `other` the opposite one; when `needs` is empty neither is looked at.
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
  // Tested before usability: even when the other class loads well, COM would hand Sorvi.exe a
  // different component than the one it asked for.
  if (need.treatAs) {
    finding.status = Status::Problem;
    finding.text = "For " + bits + " programs the component's class is treated as " +
                   ToUtf8(*need.treatAs) + " (TreatAs), so COM creates that class in its place" +
                   TreatAsTail(view, need) + ": remove the TreatAs key of class " +
                   ToUtf8(ComponentClass()) + ", or reinstall the USB key's driver package.";
    return finding;
  }
  if (need.Usable(view)) {
    finding.text = "The component is registered for " + bits + " programs, as this " + bits +
                   " Sorvi.exe needs: " + need.Shown() + ".";
    return finding;
  }
  finding.status = Status::Problem;
  // Sound and not merely Usable, because a TreatAs in the other view would stop the other
  // Sorvi.exe in the same way, and advice to switch to it would not help.
  const bool otherUsable = other.Sound(Other(view));
  const std::string otherHint = otherUsable ? " For " + otherBits +
                                                  " programs it is registered well: the " +
                                                  otherBits + " Sorvi.exe would work."
                                            : "";
  // The cases follow the path of a load: registration, file, file type, machine. With a 64-bit
  // Sorvi.exe and an x86 component in the 32-bit view alone, `otherUsable` is true and the advice
  // is the 32-bit Sorvi.exe, not a reinstall.
  if (!need.registration.found) {
    finding.text = otherUsable ? "The component is registered for " + otherBits +
                                     " programs only and this Sorvi.exe is " + bits + ": use the " +
                                     otherBits + " Sorvi.exe."
                               : "The component is not registered for " + bits +
                                     " programs: install the USB key's driver package.";
  } else if (!need.file.exists && need.bare && !need.elsewhere.empty()) {
    finding.text = "The component is registered for " + bits + " programs by the bare name " +
                   server + ", which stands only in " + ToUtf8(need.elsewhere) + ", where this " +
                   bits +
                   " Sorvi.exe does not look for DLLs: register it with its full path, or "
                   "reinstall the USB key's driver package." +
                   otherHint;
  } else if (!need.file.exists && need.bare) {
    finding.text = "The component is registered for " + bits + " programs by the bare name " +
                   server + ", which is in none of the folders this " + bits +
                   " Sorvi.exe searches: reinstall the USB key's driver package." + otherHint;
  } else if (!need.file.exists) {
    finding.text = "The component is registered for " + bits + " programs, but its file " + server +
                   " does not exist: reinstall the USB key's driver package." + otherHint;
  } else if (!need.file.isPe) {
    finding.text = "The component registered for " + bits + " programs, " + need.Shown() +
                   ", is not a program file: reinstall the USB key's driver package." + otherHint;
  } else {
    // What is left is a program file of the wrong machine, since it is registered, exists and is a
    // program, yet is not usable.
    finding.text = "The component registered for " + bits + " programs, " + need.Shown() + ", is " +
                   MachineText(need.file.machine) + ", which this " + bits +
                   " Sorvi.exe cannot load: reinstall the USB key's driver package." + otherHint;
  }
  return finding;
}

// Does not go beyond a warning: without elevation a request still works, at the price of a consent
// prompt.
Finding ElevationFinding(const std::optional<bool>& elevated,
                         const std::optional<bool>& requiresAdministrator) {
  Finding finding{"elevation", Status::Ok, {}, {}};
  // Without a manifest to read, the program is taken to ask for administrator rights; the details
  // still say "unknown".
  const std::string asks =
      requiresAdministrator.value_or(true)
          ? "Sorvi.exe asks for administrator rights"
          : "This Sorvi.exe does not ask for administrator rights, unlike a released one";
  finding.details = {{"elevated", elevated ? YesNo(*elevated) : "unknown"},
                     {"requires_administrator",
                      requiresAdministrator ? YesNo(*requiresAdministrator) : "unknown"}};
  // Unknown counts as not elevated for the status, and the text below keeps the two apart.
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
  // With LOCALE_RETURN_NUMBER the call writes a DWORD in place of text, but still wants the size
  // in characters: 4 bytes make 2. Without that flag the number would arrive as digits.
  if (GetLocaleInfoW(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                     reinterpret_cast<wchar_t*>(&codePage),
                     sizeof codePage / sizeof(wchar_t)) == 0) {
    return 0;
  }
  return codePage;
}

// The two code pages differ when the thread's locale is not the system's. With 1252 for the system
// and 936 for the thread, the advice is to encode in 936. Both are read in this program, in the
// thread that runs the diagnosis.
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

// Absent members leave no trace, and each present one brings its own leading space, so the result
// can follow a colon directly, as in ": nsrsh=1 swjg=2".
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

// Gives ten characters, zeros filled in on the left and letters in upper case. ParseProbeAnswer
// accepts exactly this form, so the two must change together.
std::string HexCode(unsigned long code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", code);
  return text;
}

// An exit code in the range of the system's exception codes.
bool IsExceptionCode(unsigned long code) { return code >= 0xC0000000ul; }

// A sorvi-call.exe of Sorvi.exe's bitness: the one beside Sorvi.exe first,
// whose DLL search starts in Sorvi's own folder, then the given one.
std::optional<std::wstring> ProberFor(RegistryView needs, const DoctorOptions& options) {
  // Empty when Sorvi.exe was given as a bare name; the first candidate is then empty as well and
  // is passed over.
  const std::wstring beside = Folder(options.exe);
  for (const std::wstring& candidate :
       {beside.empty() ? std::wstring() : beside + L"sorvi-call.exe", options.prober}) {
    if (candidate.empty()) continue;
    const PeFacts pe = InspectPe(candidate);
    // The bitness must match: a prober of the other one would read the other registry view and
    // load another file, which says nothing about Sorvi.exe.
    if (pe.isPe && ViewFor(pe.machine) == needs) return candidate;
  }
  return std::nullopt;
}

// The finding for the report together with the part LiveFinding needs. `cause` stays empty when
// the probe succeeded, was not run, or failed for a reason the component line already gives.
struct Creation {
  Finding finding;
  std::string cause;  // why requests fail, when the component itself breaks them
};

// Turns the probe's outcome into a finding. `component` must be the result of ComponentFinding for
// the same view: its status decides who is blamed when the creation fails.
Creation CreationFinding(RegistryView view, const std::optional<std::wstring>& prober,
                         const CreationProbe& probe, const Finding& component,
                         const ViewState& need, unsigned long timeoutMs) {
  // Starts as a problem, and the cases that are less than that lower it. A case added here without
  // a status of its own is therefore reported as a problem.
  Creation creation{{"creation", Status::Problem, {}, {}}, {}};
  Finding& finding = creation.finding;
  const std::string bits = BitsText(view);
  const std::string head = "Creating the component in a " + bits + " process, as Sorvi.exe does,";
  const std::string file = need.registration.found && !need.path.empty()
                               ? "its file " + ToUtf8(need.path)
                               : std::string("the component");
  const std::string reinstall =
      " Reinstall the USB key's driver package; Sorvi.exe is not at fault.";
  finding.details = {{"bitness", bits}, {"prober", prober ? ToUtf8(*prober) : ""}};
  // Without a prober `probe` holds defaults and must not be read, so this returns ahead of the
  // switch. Nothing was learned about the component, which makes it a warning.
  if (!prober) {
    const std::string mine = IsThis64Bit() ? "64-bit" : "32-bit";
    finding.status = Status::Warning;
    finding.details.emplace_back("outcome", "not run");
    finding.text = "Creating the component was not tried in a " + bits + " process: this " +
                   "sorvi-call is " + mine + " and no " + bits +
                   " sorvi-call.exe stands beside Sorvi.exe, so a component that crashes or "
                   "hangs shows only as a failing check. Run the " +
                   bits + " sorvi-call doctor to tell.";
    return creation;
  }
  switch (probe.outcome) {
    case ProbeOutcome::NotRun:
      // A prober that does not start says nothing against the component, so this is a warning and
      // leaves `cause` empty.
      finding.status = Status::Warning;
      finding.details.emplace_back("outcome", "not run");
      finding.text = "Creating the component could not be tried: " + ToUtf8(*prober) +
                     " could not be started (system error " + Decimal(probe.error) + ").";
      return creation;
    case ProbeOutcome::TimedOut:
      finding.details.emplace_back("outcome", "timed out");
      finding.text = head + " gave no answer within " + Decimal(timeoutMs) + " ms: " + file +
                     " hangs." + reinstall;
      creation.cause = "the component hangs the process it is loaded into";
      return creation;
    case ProbeOutcome::Crashed:
      finding.details.emplace_back("outcome", "crashed");
      finding.details.emplace_back("exit_code", HexCode(probe.exitCode));
      finding.text = head + " crashed that process (exception " + HexCode(probe.exitCode) +
                     "): " + file + " is broken." + reinstall;
      creation.cause = "the component crashes the process it is loaded into";
      return creation;
    case ProbeOutcome::Ended:
      finding.details.emplace_back("outcome", "ended");
      finding.details.emplace_back("exit_code", Decimal(probe.exitCode));
      finding.text = head + " ended that process with exit code " + Decimal(probe.exitCode) + ": " +
                     file + " ends the programs that load it." + reinstall;
      creation.cause = "the component ends the process it is loaded into";
      return creation;
    // The one outcome that leaves the switch. It says that the creation call returned, and the
    // HRESULT below tells whether it gave a component.
    case ProbeOutcome::Created: break;
  }
  const std::string hr = HexCode(static_cast<unsigned long>(probe.hr));
  finding.details.emplace_back("outcome", SUCCEEDED(probe.hr) ? "created" : "failed");
  finding.details.emplace_back("hr", hr);
  if (SUCCEEDED(probe.hr) && need.bare && need.path.empty()) {
    // The probe's own folder holds the name, which Sorvi.exe does not search.
    finding.status = Status::Warning;
    finding.text = "Creating the component in a " + bits + " process succeeded only because " +
                   ToUtf8(*prober) + " finds " + ToUtf8(need.registration.server) +
                   " where this Sorvi.exe does not look: see the component line.";
  } else if (SUCCEEDED(probe.hr)) {
    finding.status = Status::Ok;
    finding.text = head + " succeeded.";
  } else if (component.status == Status::Ok) {
    // The registry and the file looked right, so the failure lies in the component, and the live
    // requests may blame it. When the component line shows a fault, the last case points there and
    // sets no cause.
    finding.text = head + " failed with " + hr +
                   " although the component is registered well: " + file +
                   " does not load or gives no component." + reinstall;
    creation.cause = "the component cannot be created";
  } else {
    finding.text = head + " failed with " + hr + ": see the component line.";
  }
  return creation;
}

// Makes one real request through system.run and explains what came back. The checks go from the
// process to its answer: started, ended in time, exit code, well-formed document, and last the
// result itself.
Finding LiveFinding(std::wstring_view command, const DoctorOptions& options,
                    const DoctorSystem& system, const std::string& cause) {
  const std::string word = ToUtf8(command);
  // The component, not Sorvi.exe, is to blame when the creation probe says so.
  const std::string blame =
      cause.empty() ? std::string()
                    : ", because " + cause +
                          " (see the creation line): reinstall the USB key's driver package.";
  Finding finding{word, Status::Problem, {}, {}};
  ParentBlock block;
  const std::wstring name = UniqueBlockName();
  try {
    // Each request gets a new block under a new name, so nothing left by an earlier answer can be
    // read as this one's.
    block = ParentBlock::Create(name, kDefaultBlockSize, BlockAccess::ReadWrite);
  } catch (const std::exception& e) {
    finding.text = "No block for the " + word + " request could be made (" + e.what() +
                   "): close other programs and try again.";
    return finding;
  }
  Request request;
  request.exe = options.exe;
  // A check is sent without the password even when one was given; other commands get it.
  request.arguments =
      RequestArguments(command, command == app::kCheckCommand ? std::nullopt : options.pwd, name);
  request.block = &block;
  request.timeoutMs = options.timeoutMs;
  LARGE_INTEGER frequency{}, start{}, end{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  // The block has to stay alive during this call, since the request holds a pointer to it.
  const Response response = system.run(request);
  QueryPerformanceCounter(&end);
  // Multiplied before dividing, so that parts of a second survive the whole-number division: 25000
  // ticks at 10000000 a second give 2 ms. The time covers the start of the process as well as its
  // answer.
  const auto elapsed =
      static_cast<unsigned long long>((end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart);
  const std::string took = " in " + Decimal(elapsed) + " ms";
  // The document goes in as it came, which may include the password; Diagnose masks it later.
  finding.details = {{"elapsed_ms", Decimal(elapsed)},
                     {"started_through_consent", YesNo(response.elevated)},
                     {"document", response.text}};

  switch (response.outcome) {
    case Outcome::StartFailed:
      finding.text = word + ": Sorvi.exe could not be started (system error " +
                     Decimal(response.error) + "): see the Sorvi.exe and elevation lines.";
      return finding;
    case Outcome::TimedOut:
      finding.text =
          word + ": Sorvi.exe gave no answer within " + Decimal(options.timeoutMs) +
          (blame.empty() ? " ms: unplug the key, plug it in again and retry." : " ms" + blame);
      return finding;
    case Outcome::Finished: break;
  }
  // Tested before the block is read: after a breakdown its content proves nothing.
  if (response.exitCode != 0) {
    finding.text = word + ": Sorvi.exe ended with exit code " + Decimal(response.exitCode) +
                   (blame.empty() ? " instead of 0, so it broke down: reinstall Sorvi.exe."
                                  : " instead of 0" + blame);
    return finding;
  }
  const ParsedResult parsed = ParseBlockText(response.text);
  if (!parsed.view) {
    finding.text = word + ": the answer in the block is not a well-formed result (" + parsed.error +
                   (blame.empty() ? "): reinstall Sorvi.exe." : ")" + blame);
    return finding;
  }
  const ResultView& view = *parsed.view;
  if (view.suc) {
    finding.status = Status::Ok;
    finding.text = word + " succeeded" + took + ":" + Summary(view) + ".";
    return finding;
  }
  // The dereference needs a message, so it relies on ParseBlockText giving one whenever `suc` is
  // false.
  const device::MessageRow& row = FindMessageRowUtf8(*view.msg);
  finding.details.emplace_back(exchange::kMsgKey, *view.msg);
  const std::wstring msg = FromUtf8(*view.msg);
  // A broken component explains these two messages. Others, such as one about the password, keep
  // the advice of their own row even when a cause is known.
  if (!blame.empty() && (msg == device::kDriverMissing || msg == device::kComponentUnavailable)) {
    finding.text = word + " failed" + took + " with \"" + *view.msg + "\"" + blame;
    return finding;
  }
  finding.text = word + " failed" + took + " with \"" + *view.msg + "\". " + std::string(row.when) +
                 " " + std::string(row.action);
  return finding;
}

struct LogFile {
  std::wstring name;
  unsigned long long size = 0;
};

// The folder must end in a slash, since the pattern is appended to it. A missing folder and one
// without logs both give nullopt.
std::optional<LogFile> NewestLog(const std::wstring& folder) {
  WIN32_FIND_DATAW data{};
  const win::UniqueFindHandle find(FindFirstFileW((folder + L"*.log").c_str(), &data));
  if (!find) return std::nullopt;
  std::optional<LogFile> newest;
  FILETIME newestTime{};
  do {
    // A folder may carry a name ending in .log too, and it is no log.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    // The first file is taken whatever its time, later ones when strictly newer, so of equal times
    // the first one found stays.
    if (!newest || CompareFileTime(&data.ftLastWriteTime, &newestTime) > 0) {
      newestTime = data.ftLastWriteTime;
      // The size comes in two 32-bit halves. The cast has to come before the shift, which would
      // otherwise overflow 32 bits: a high half of 1 and a low half of 0 make 4294967296 bytes.
      newest = LogFile{data.cFileName, (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) |
                                           data.nFileSizeLow};
    }
  } while (FindNextFileW(find.Get(), &data));
  return newest;
}

// Tries a real file, as attributes and access lists do not tell for certain whether a write
// succeeds. CREATE_NEW with a unique name cannot touch an existing file, and the system deletes
// the trial file when the handle closes on return.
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
  // The loop below takes a level at each slash, so without one at the end the last folder would
  // not be made.
  const std::wstring path = WithSlash(folder);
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
      // A file holds the name, so no folder can be made there. The path is kept because the user
      // has to move that file, and `error` is left alone.
      test.blocker = level;
      return test;
    }
    // Another process may make the folder between the look and this call, which serves just as
    // well as making it here.
    if (!CreateDirectoryW(level.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      test.error = GetLastError();
      return test;
    }
  }
  // A folder can exist and still refuse new files, so readiness is decided by writing and not by
  // the levels above.
  test.ready = CanWriteIn(path);
  if (!test.ready) test.error = GetLastError();
  return test;
}

// The marker file beside Sorvi.exe switches logging on, while the log goes under the working
// folder, which here is that of this program. A parent with another working folder gets its log
// there.
Finding LoggingFinding(const std::wstring& exe, const DoctorSystem& system) {
  const std::wstring marker = Folder(exe) + L"test.ini";
  const bool present = GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES;
  const std::wstring logFolder = CurrentFolder() + L"log\\";
  // Only a request that logs makes the folder; doctor makes it only then.
  const std::optional<LogFolderTest> test =
      present ? std::optional(system.prepareLogFolder(logFolder)) : std::nullopt;
  // Looked up after the folder was prepared, and also without a marker, so that the details can
  // still name an earlier log.
  const std::optional<LogFile> newest = NewestLog(logFolder);
  Finding finding{"logging", Status::Ok, {}, {}};
  finding.details = {{"marker", ToUtf8(marker)},
                     {"marker_present", YesNo(present)},
                     {"log_folder", ToUtf8(logFolder)},
                     {"writable", test ? YesNo(test->ready) : "not tried"},
                     {"blocked_by", test ? ToUtf8(test->blocker) : ""},
                     {"newest_log", newest ? ToUtf8(newest->name) : ""},
                     {"newest_log_size", newest ? Decimal(newest->size) : ""}};
  const std::string newestText = newest ? " The newest log there is " + ToUtf8(newest->name) +
                                              ", " + Decimal(newest->size) + " bytes."
                                        : " No log is there yet.";
  // `test` is empty exactly when the marker is absent, and without a marker there is no folder to
  // judge.
  if (!test) {
    finding.text = "No test.ini stands beside Sorvi.exe: requests write no log.";
    return finding;
  }
  // Logging that works is a warning too, because each request then writes a file that is probably
  // not wanted.
  finding.status = Status::Warning;
  finding.text = "test.ini stands beside Sorvi.exe (" + ToUtf8(marker) +
                 "): every request writes a log into " + ToUtf8(logFolder) +
                 " under the caller's working folder. Remove test.ini unless a log is wanted.";
  if (test->ready) {
    finding.text += " That folder is writable." + newestText;
  } else if (!test->blocker.empty()) {
    finding.text += " The file " + ToUtf8(test->blocker) +
                    " stands where that folder must be, so the log is lost: move that file "
                    "away.";
  } else {
    finding.text += " That folder cannot be made or written in (system error " +
                    Decimal(test->error) + "), so the log is lost.";
  }
  return finding;
}

// The words go into the JSON report as they are, so changing one changes that format. The return
// after the switch covers a value outside the enumeration.
const char* StatusWord(Status status) {
  switch (status) {
    case Status::Ok: return "ok";
    case Status::Warning: return "warning";
    case Status::Problem: return "problem";
  }
  return "problem";
}

// Gives the form a text takes inside a JSON string, so that MaskSecret can find a password in a
// quoted document. Bytes from 0x80 up pass unchanged, which keeps UTF-8 whole.
std::string JsonEscaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    // Unsigned, because as a signed char a byte from 0x80 up would be negative and fall under the
    // test for control characters.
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

// The search goes on behind the three asterisks just written, so a secret that itself consists of
// asterisks cannot match its own replacement without end. "abab" with the part "ab" becomes
// "***ab" and then "******".
void ReplaceAll(std::string& text, const std::string& part) {
  // An empty part is found at every position, so the loop would not end.
  if (part.empty()) return;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 3)) {
    text.replace(at, part.size(), "***");
  }
}

}  // namespace

// Reads a few header fields instead of loading the file, so it works for a program of either
// bitness and runs nothing. Sharing for read and write lets it open a file that others have in
// use.
PeFacts InspectPe(const std::wstring& path) {
  PeFacts facts;
  const win::UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    // A file that cannot be opened, for lack of rights for example, may still be there. It then
    // counts as existing but not as a program.
    facts.exists = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    return facts;
  }
  facts.exists = true;
  // True only when the whole size was read, so a file cut short fails here and leaves no
  // half-filled field behind to be judged.
  const auto readAt = [handle = file.Get()](LONG offset, void* into, DWORD size) {
    DWORD got = 0;
    return SetFilePointer(handle, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
           ReadFile(handle, into, size, &got, nullptr) && got == size;
  };
  IMAGE_DOS_HEADER dos{};
  DWORD signature = 0;
  WORD machine = 0;
  // The order matters, as each read takes its place from the one before. The machine is the first
  // field after the 4-byte signature: with e_lfanew 240 the signature is read at 240 and the
  // machine at 244.
  if (readAt(0, &dos, sizeof dos) && dos.e_magic == IMAGE_DOS_SIGNATURE && dos.e_lfanew > 0 &&
      readAt(dos.e_lfanew, &signature, sizeof signature) && signature == IMAGE_NT_SIGNATURE &&
      readAt(dos.e_lfanew + 4, &machine, sizeof machine)) {
    facts.isPe = true;
    facts.machine = machine;
  }
  return facts;
}

namespace {

// The probe's answer: "0x" and eight hex digits.
std::optional<long> ParseProbeAnswer(const std::string& text) {
  // Strict on purpose: a child that ended early leaves an empty block, and that must not pass for
  // an HRESULT.
  if (text.size() != 10 || !text.starts_with("0x")) return std::nullopt;
  unsigned long value = 0;
  for (const char c : text.substr(2)) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned long>(digit);
  }
  // Back to a signed value, in which a failure is negative: 0x80040154 becomes -2147221164.
  return static_cast<long>(value);
}

// The parent's half of the probe. A component that crashes or hangs takes down the child and not
// this program, and what became of the child is read from its exit code and its block.
CreationProbe ProbeCreation(const std::wstring& prober, unsigned long timeoutMs) {
  CreationProbe probe;
  const std::wstring name = UniqueBlockName();
  ParentBlock block;
  try {
    // The answer takes 11 bytes with its zero, so 64 leave ample room.
    block = ParentBlock::Create(name, 64, BlockAccess::ReadWrite);
  } catch (const std::system_error& e) {
    // The outcome keeps its default here, as it does when the child does not start; the error
    // number is what CreationFinding shows.
    probe.error = static_cast<unsigned long>(e.code().value());
    return probe;
  }
  Request request;
  request.exe = prober;
  request.arguments = {std::wstring(kProbeWord), L"--memory", name};
  request.block = &block;
  request.timeoutMs = timeoutMs;
  const Response response = Run(request);
  switch (response.outcome) {
    case Outcome::StartFailed: probe.error = response.error; return probe;
    case Outcome::TimedOut: probe.outcome = ProbeOutcome::TimedOut; return probe;
    case Outcome::Finished: break;
  }
  probe.exitCode = response.exitCode;
  const std::optional<long> hr = ParseProbeAnswer(response.text);
  probe.hr = hr.value_or(0);
  // Both are needed: a child that wrote its answer and then crashed while releasing the component
  // has an answer but not exit code 0, and counts as crashed. Created covers a failed HRESULT too,
  // since the call did return.
  if (hr && response.exitCode == 0) {
    probe.outcome = ProbeOutcome::Created;
  } else {
    // An exit code such as 0xC0000005 is an exception. A small one, such as the 3 that
    // ProbeCreationHere returns without a block, is a plain end.
    probe.outcome =
        IsExceptionCode(response.exitCode) ? ProbeOutcome::Crashed : ProbeOutcome::Ended;
  }
  return probe;
}

// A crash ends the probe at once with the exception's code, with no dialog
// and no debugger to wait for.
LONG WINAPI EndWithTheException(EXCEPTION_POINTERS* exception) {
  // TerminateProcess runs no shutdown code of the loaded DLLs, which could hang in a broken
  // component or end the process with another code. ProbeCreation recognises the crash by this
  // exit code.
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

// The child's half of the probe. It returns 0 once an answer is in the block, even when the answer
// is a failure, and 3 when the block cannot be opened or mapped. It changes settings of the whole
// process, so it belongs in a process of its own.
int ProbeCreationHere(const std::wstring& blockName) {
  // Set before any of the component's code can run: an error dialog would hold the process until
  // the parent's timeout, and a crash would be reported as a hang.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(EndWithTheException);
  // As Sorvi.exe starts: the working folder out of the DLL search, then a
  // single-threaded apartment.
  SetDllDirectoryW(L"");
  const win::UniqueHandle mapping(OpenFileMappingW(FILE_MAP_WRITE, FALSE, blockName.c_str()));
  if (!mapping) return 3;
  const win::UniqueView view(MapViewOfFile(mapping.Get(), FILE_MAP_WRITE, 0, 0, 0));
  if (!view) return 3;
  // Kept because CoUninitialize below may be called only to match a start that succeeded.
  const HRESULT initialized = CoInitialize(nullptr);
  IUnknown* device = nullptr;
  const HRESULT hr = CoCreateInstance(device::kCertDeviceClsid, nullptr, CLSCTX_ALL,
                                      device::kCertDeviceIid, reinterpret_cast<void**>(&device));
  const std::string answer = HexCode(static_cast<unsigned long>(hr));
  // Written before the component is released, with its ending zero. If the creation crashes, this
  // line is not reached and the block stays without an answer.
  std::memcpy(view.Get(), answer.c_str(), answer.size() + 1);
  // Released ahead of CoUninitialize, which may unload the DLL whose code Release runs.
  if (SUCCEEDED(hr) && device != nullptr) device->Release();
  if (SUCCEEDED(initialized)) CoUninitialize();
  return 0;
}

// The functions that touch the real machine. They are called without a test for an empty member,
// so another DoctorSystem handed to Diagnose has to set them as well.
DoctorSystem SystemDoctor() {
  DoctorSystem system;
  system.readRegistration = ReadRegistration;
  system.readTreatAs = ReadTreatAs;
  system.searchName = SearchName;
  system.isElevated = QueryElevation;
  system.run = [](const Request& request) { return Run(request); };
  system.probeCreation = ProbeCreation;
  system.prepareLogFolder = PrepareLogFolder;
  return system;
}

// The order of the findings is part of the result: the verdict tells the user to mend the first
// problem first, so causes have to come before their effects.
Report Diagnose(const DoctorOptions& options, const DoctorSystem& system) {
  Report report;
  const ExeFacts exe = ReadExeFacts(options.exe);
  report.findings.push_back(ExeFinding(options.exe, exe));

  // Empty for a missing file, for one that is no program and for an unknown machine; the component
  // finding then says it cannot tell, and no probe is run.
  const std::optional<RegistryView> needs = exe.pe.isPe ? ViewFor(exe.pe.machine) : std::nullopt;
  ViewState views[2];
  for (const RegistryView view : {RegistryView::Bits32, RegistryView::Bits64}) {
    // The comparison serves as the index: the 32-bit view is at 0, the 64-bit one at 1. The
    // lookups below use the same rule.
    ViewState& state = views[view == RegistryView::Bits64];
    state = ReadView(view, options.exe, system);
    // ReadView leaves this unset, and ViewFinding needs it to judge a missing registration.
    state.needs = needs;
    report.findings.push_back(ViewFinding(view, state));
  }
  std::string cause;
  if (needs) {
    const ViewState& need = views[*needs == RegistryView::Bits64];
    // The reversed comparison picks the opposite view: for a 64-bit Sorvi.exe `need` is at 1 and
    // the other at 0.
    report.findings.push_back(ComponentFinding(needs, need, views[*needs != RegistryView::Bits64]));
    const std::optional<std::wstring> prober = ProberFor(*needs, options);
    const CreationProbe probe =
        prober ? system.probeCreation(*prober, options.timeoutMs) : CreationProbe{};
    // back() is the component finding pushed just above, so nothing may be pushed in between. The
    // reference is used during this call alone, before the next push_back can move the findings.
    Creation creation =
        CreationFinding(*needs, prober, probe, report.findings.back(), need, options.timeoutMs);
    cause = creation.cause;
    report.findings.push_back(std::move(creation.finding));
  } else {
    // With `needs` empty the two states are not read; they only fill the parameters.
    report.findings.push_back(ComponentFinding(needs, views[0], views[1]));
  }

  report.findings.push_back(ElevationFinding(system.isElevated(), exe.requiresAdministrator));
  report.findings.push_back(CodePageFinding());
  // Live requests really start Sorvi.exe and can raise a consent prompt, so they are left out when
  // there is no program to start. The request with a password is made only when one was given.
  if (exe.pe.isPe) {
    report.findings.push_back(LiveFinding(app::kCheckCommand, options, system, cause));
    if (options.pwd)
      report.findings.push_back(LiveFinding(app::kValidCommand, options, system, cause));
  }
  report.findings.push_back(LoggingFinding(options.exe, system));

  // Runs after the last finding and covers both texts and detail values, because the password can
  // come back in a document or a message. The verdict is made later, from counts alone.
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
  // Warnings leave the exit code at 0, so a script that tests it sees problems only.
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
    // Pads the status to a column of 8: "ok" gets six spaces and "warning", the longest word, one.
    word.resize(8, ' ');
    text.append(word).append(finding.text).append("\n");
  }
  return text.append(report.verdict).append("\n");
}

// Carries the same findings as the text form, with the details added.
std::string FormatReportJson(const Report& report) {
  Json::Value root(Json::objectValue);
  Json::Value& findings = root["findings"] = Json::Value(Json::arrayValue);
  for (const Finding& finding : report.findings) {
    Json::Value item(Json::objectValue);
    item["id"] = finding.id;
    item["status"] = StatusWord(finding.status);
    item["text"] = finding.text;
    Json::Value& details = item["details"] = Json::Value(Json::objectValue);
    // The keys of a finding have to differ, because a repeated one would overwrite the value
    // before it.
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

// Two passes, since the secret can appear plainly in a message and escaped inside a JSON document:
// a"b is found as a"b in the first and as a\"b in the second. An empty secret leaves the text as
// it is.
std::string MaskSecret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  ReplaceAll(text, std::string(secret));
  ReplaceAll(text, JsonEscaped(secret));
  return text;
}

}  // namespace client
