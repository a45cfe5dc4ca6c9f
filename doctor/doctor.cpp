#include "doctor/doctor.h"

#include <algorithm>
#include <cstdio>

#include "capture/capture_facts.h"
#include "client/message_table.h"
#include "client/result_view.h"
#include "device/cert_contract.h"
#include "doctor/doctor_report.h"
#include "doctor/message_advice.h"
#include "machine/machine_facts.h"
#include "protocol/document_keys.h"
#include "protocol/messages.h"
#include "protocol/request.h"
#include "sim/simulated_key.h"
#include "win/code_page.h"
#include "win/folder.h"

namespace doctor {

using capturectl::CaptureSettings;
using client::FindMessageRowUtf8;
using client::Outcome;
using client::ParseBlockText;
using client::ParsedResult;
using client::Response;
using client::ResultView;
using machine::ArchitectureText;
using machine::Bits;
using machine::BitsText;
using machine::Decimal;
using machine::EqualNoCase;
using machine::kOwnView;
using machine::MachineText;
using machine::PeFacts;
using machine::RegistryView;
using machine::ViewFor;
using win::FromUtf8;
using win::ToUtf8;
namespace {

const std::wstring& ComponentClass() {
  static const std::wstring text = device::kCertDeviceClsidText.data();
  return text;
}

const std::wstring& CaptureClass() {
  static const std::wstring text = capture::kCaptureClsidText.data();
  return text;
}

std::string YesNo(bool value) { return value ? "yes" : "no"; }

RegistryView Other(RegistryView view) {
  return view == RegistryView::Bits32 ? RegistryView::Bits64 : RegistryView::Bits32;
}

std::wstring Unquoted(const std::wstring& server) {
  if (server.size() >= 2 && server.front() == L'"' && server.back() == L'"') {
    return server.substr(1, server.size() - 2);
  }
  return server;
}

bool IsBareName(const std::wstring& path) {
  return !path.empty() && path.find_first_of(L"\\/") == std::wstring::npos;
}

// As SUCCEEDED reads an HRESULT.
bool Succeeded(long hr) { return hr >= 0; }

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

// A class's in-process server, as a process of the view's bitness finds it.
struct Server {
  Registration registration;
  std::wstring path;       // the file a process of the view's bitness loads
  bool bare = false;       // registered by a name without a folder
  std::wstring elsewhere;  // bare: found only where Sorvi does not look
  PeFacts file;
  bool Usable(RegistryView view) const {
    const std::optional<RegistryView> fileView = ViewFor(file.machine);
    return registration.found && file.isPe && fileView == view;
  }
  // The registered file, and where a bare name leads.
  std::string Shown() const {
    const std::string server = ToUtf8(registration.server);
    return bare && !path.empty() ? server + ", found at " + ToUtf8(path) : server;
  }
};

// A field capture in front of the component: COM creates the capture
// component, which loads the component's own registration.
struct Capture {
  Server server;  // the capture component's
  CaptureSettings settings;
  std::optional<std::vector<FileEntry>> files;  // in its folder; nullopt: no folder stands
};

// The server COM loads when a process of the view's bitness creates the
// component.
struct ViewState : Server {
  std::optional<std::wstring> treatAs;  // a class COM creates in the component's place
  std::optional<Capture> capture;       // the server is then the component's own
  std::optional<RegistryView> needs;    // the view Sorvi.exe's bitness uses
  bool simulated = false;               // COM loads the simulated key for the component
  // Usable, and for the component's own class.
  bool Sound(RegistryView view) const {
    return Usable(view) && !treatAs && (!capture || capture->server.Usable(view));
  }
};

Server ReadServer(RegistryView view, const std::wstring& clsid, const std::wstring& exe,
                  const DoctorSystem& system) {
  Server server;
  server.registration = system.readRegistration(view, clsid);
  if (!server.registration.found) return server;
  server.path = Unquoted(server.registration.server);
  server.bare = IsBareName(server.path);
  if (server.bare) {
    const NameSearch search = system.searchName(server.path, view, win::FolderOf(exe));
    server.path = search.found;
    server.elsewhere = search.elsewhere;
  } else {
    server.path = system.pathForView(server.path, view);
  }
  if (!server.path.empty()) server.file = system.inspectPe(server.path);
  return server;
}

Capture ReadCapture(RegistryView view, const std::wstring& exe, const DoctorSystem& system) {
  Capture capture;
  capture.server = ReadServer(view, CaptureClass(), exe, system);
  capture.settings = system.readCapture(view);
  if (!capture.settings.folder.empty()) {
    capture.files =
        system.listFiles(capture.settings.folder, std::wstring(capture::kFilePrefix) + L"*" +
                                                      std::wstring(capture::kFileSuffix));
  }
  return capture;
}

ViewState ReadView(RegistryView view, const std::wstring& exe, const DoctorSystem& system) {
  std::optional<std::wstring> treatAs = system.readTreatAs(view, ComponentClass());
  const bool captured = treatAs == CaptureClass();
  if (captured) treatAs.reset();
  ViewState state;
  static_cast<Server&>(state) = ReadServer(view, treatAs.value_or(ComponentClass()), exe, system);
  state.treatAs = treatAs;
  if (captured) state.capture = ReadCapture(view, exe, system);
  state.simulated = state.Usable(view) && !state.treatAs && system.isSimulatedKey(state.path);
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
                     {"treat_as", state.treatAs   ? ToUtf8(*state.treatAs)
                                  : state.capture ? ToUtf8(CaptureClass())
                                                  : ""},
                     {"registered", YesNo(registration.found)},
                     {"server", server},
                     {"threading_model", ToUtf8(registration.threadingModel)},
                     {"file", registration.found ? ToUtf8(state.path) : ""},
                     {"file_exists", YesNo(state.file.exists)},
                     {"found_elsewhere", ToUtf8(state.elsewhere)},
                     {"machine", state.file.isPe ? MachineText(state.file.machine) : ""}};
  if (state.treatAs) finding.status = Status::Warning;
  if (!registration.found) {
    finding.text = label + " has no registration of the component.";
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
  if (!state.Usable(view)) {
    finding.status = Status::Warning;
    finding.text += " That file does not suit " + BitsText(view) + " programs.";
    // COM takes the threading model's word in any case.
  } else if (EqualNoCase(registration.threadingModel, L"Free")) {
    finding.status = Status::Warning;
    finding.text +=
        " Sorvi calls it from a single-threaded apartment, which works for a free-threaded "
        "component only when its driver package installs the interface's proxy.";
  }
  return finding;
}

// What COM meets in a class that stands in for the component (a TreatAs
// names it), for `loader` of the view's bitness.
std::string ServerTail(RegistryView view, const Server& need, const std::string& loader) {
  const std::string server = ToUtf8(need.registration.server);
  if (!need.registration.found) return ", which is not registered";
  if (!need.file.exists) return ", from " + server + ", which does not exist";
  if (!need.file.isPe) return ", from " + server + ", which is not a program file";
  if (!need.Usable(view)) {
    return ", from " + server + " (" + MachineText(need.file.machine) + "), which " + loader +
           " cannot load";
  }
  return ", from " + need.Shown();
}

// The words that end a capture: `capture off` works on sorvi-call's own
// bitness unless told.
std::string CaptureOffCommand(RegistryView view) {
  return "sorvi-call capture off" +
         (view == kOwnView ? std::string() : " --bitness " + std::to_string(Bits(view)));
}

Finding CaptureFinding(RegistryView view, const Capture& capture,
                       const std::optional<RegistryView>& needs) {
  Finding finding{"capture", Status::Warning, {}, {}};
  const std::string bits = BitsText(view);
  const CaptureSettings& settings = capture.settings;
  const std::string folder = ToUtf8(settings.folder);
  const std::string since = ToUtf8(settings.since);
  finding.details = {
      {"view", bits},
      {"server", ToUtf8(capture.server.registration.server)},
      {"since", since},
      {"folder", folder},
      {"redact_texts", settings.redactTexts ? YesNo(*settings.redactTexts) : "unknown"},
      {"capture_files", capture.files ? Decimal(capture.files->size()) : ""}};
  const std::string head =
      "A field capture is on for " + bits + " programs" + (since.empty() ? "" : " since " + since);
  const std::string off = CaptureOffCommand(view);
  if (!capture.server.Usable(view)) {
    if (needs == view) finding.status = Status::Problem;
    finding.text = head + ", but COM cannot load the capture component" +
                   ServerTail(view, capture.server, bits + " programs") + ", so " + bits +
                   " programs cannot create the key's component: turn it off with " + off + ".";
    return finding;
  }
  const std::string closed = ": turn it off with " + off + " when the case is closed.";
  if (folder.empty()) {
    finding.text = head + ", but its settings name no folder" + closed;
    return finding;
  }
  if (!capture.files) {
    finding.text =
        head + ", but its folder " + folder + " does not exist, so it records nothing" + closed;
    return finding;
  }
  const std::size_t count = capture.files->size();
  finding.text = head + ", recording the component's calls into " + folder +
                 (!settings.redactTexts   ? std::string()
                  : *settings.redactTexts ? std::string(" with the key's texts redacted")
                                          : std::string(" with the key's texts in full")) +
                 (count == 0   ? std::string("; no capture file is there yet")
                  : count == 1 ? std::string("; 1 capture file is there now")
                               : "; " + Decimal(count) + " capture files are there now") +
                 closed;
  return finding;
}

// "32-bit", "64-bit" or "32-bit or 64-bit": the views whose component is the
// simulated key.
std::string SimulatedBitnesses(const ViewState (&views)[2]) {
  std::string bitnesses;
  for (const RegistryView view : {RegistryView::Bits32, RegistryView::Bits64}) {
    if (!views[view == RegistryView::Bits64].simulated) continue;
    bitnesses.append(bitnesses.empty() ? "" : " or ").append(BitsText(view));
  }
  return bitnesses;
}

// The simulated key stands in for the component: every request of that
// bitness gets its made-up answers. Meant on a developer's machine alone,
// and doctor cannot tell one from a PC in the field.
Finding SimulatedKeyFinding(const std::optional<RegistryView>& needs, const ViewState (&views)[2],
                            bool windows64) {
  Finding finding{"simulated-key", Status::Warning, {}, {}};
  std::string where;
  std::string removal;
  for (const RegistryView view : {RegistryView::Bits32, RegistryView::Bits64}) {
    const ViewState& state = views[view == RegistryView::Bits64];
    const std::string file = state.simulated ? ToUtf8(state.path) : std::string();
    finding.details.emplace_back("file_" + std::to_string(Bits(view)), file);
    if (file.empty()) continue;
    const std::string regsvr32 =
        view == RegistryView::Bits32 && windows64 ? "%WINDIR%\\SysWOW64\\regsvr32.exe" : "regsvr32";
    where.append(where.empty() ? "" : " and ").append("for ").append(BitsText(view));
    where.append(" programs (").append(file).append(")");
    removal.append(removal.empty() ? "" : " and ").append(regsvr32).append(" /u \"");
    removal.append(file).append("\"");
  }
  const bool serves = needs && views[*needs == RegistryView::Bits64].simulated;
  finding.details.emplace_back("answers_this_sorvi", YesNo(serves));
  finding.text = "The simulated key is registered as the key's component " + where + ": ";
  if (serves) {
    finding.text += "every request of this " + BitsText(*needs) +
                    " Sorvi.exe gets its made-up answers (taxpayer data, token, signatures), not "
                    "a USB key's.";
  } else {
    finding.text += "a " + SimulatedBitnesses(views) +
                    " Sorvi.exe gets its made-up answers (taxpayer data, token, signatures), not "
                    "a USB key's.";
  }
  finding.text +=
      " That is meant on a developer's machine alone; on a PC in the field remove it "
      "in an elevated prompt with " +
      removal + ", then install the USB key's driver package.";
  return finding;
}

// Where the Sorvi.exe of `view`'s bitness comes from.
std::string SorviArchive(RegistryView view, const std::string& version) {
  return "redist\\Sorvi.exe of the " + ArchitectureText(view) + " archive, sorvi-VERSION-" +
         ArchitectureText(view) + ".zip" +
         (version.empty() ? std::string() : " of this release (version " + version + ")");
}

// And what stays: the parent's sorvi-client.dll is of the parent's bitness
// and starts the Sorvi.exe beside it, of either.
std::string OtherSorviAdvice(RegistryView view, const std::string& version) {
  return "put the " + BitsText(view) + " Sorvi.exe in its place, " + SorviArchive(view, version) +
         ". The parent application keeps its own sorvi-client.dll, of the parent's bitness (a "
         "64-bit parent keeps the x64 one), which starts whichever Sorvi.exe stands beside it.";
}

Finding ComponentFinding(const std::optional<RegistryView>& needs, const ViewState& need,
                         const ViewState& other, const std::string& version) {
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
  if (need.treatAs) {
    finding.status = Status::Problem;
    finding.text = "For " + bits + " programs the component's class is treated as " +
                   ToUtf8(*need.treatAs) + " (TreatAs), so COM creates that class in its place" +
                   ServerTail(view, need, "this " + bits + " Sorvi.exe") +
                   ": remove the TreatAs key of class " + ToUtf8(ComponentClass()) +
                   ", or reinstall the USB key's driver package.";
    return finding;
  }
  if (need.Usable(view)) {
    finding.text = "The component is registered for " + bits + " programs, as this " + bits +
                   " Sorvi.exe needs: " + need.Shown() + ".";
    return finding;
  }
  finding.status = Status::Problem;
  const bool otherUsable = other.Sound(Other(view));
  const std::string otherHint =
      otherUsable ? " For " + otherBits + " programs it is registered well: the " + otherBits +
                        " Sorvi.exe would work, " + SorviArchive(Other(view), version) + "."
                  : "";
  if (!need.registration.found) {
    finding.text = otherUsable ? "The component is registered for " + otherBits +
                                     " programs only and this Sorvi.exe is " + bits + ": " +
                                     OtherSorviAdvice(Other(view), version)
                               : "The component is not registered for " + bits +
                                     " programs: install the USB key's driver package. A "
                                     "developer without the key registers the simulated key "
                                     "instead (regsvr32 " +
                                     ToUtf8(sim::kShippedFileName) + " of the " + bits +
                                     " archive, elevated; see SIMULATED-KEY.md).";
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
    finding.text = "The component registered for " + bits + " programs, " + need.Shown() + ", is " +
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

// Sorvi reads auth input in the code page its thread starts with, the user
// locale's; a parent that encodes in any other signs something else. The
// tax authority passes through the system's alone.
Finding CodePageFinding(const CodePages& pages) {
  const std::string user = Decimal(pages.user);
  const std::string system = Decimal(pages.system);
  Finding finding{"codepages",
                  Status::Ok,
                  {},
                  {{"system_ansi", system},
                   {"user_ansi", user},
                   {"ansi", Decimal(pages.ansi)},
                   {"thread_ansi", Decimal(pages.threadAnsi)}}};
  const std::string reads = "Sorvi reads auth input in code page " + user +
                            ", the ANSI code page of the user's locale, which its thread starts "
                            "with";
  if (pages.system == pages.user && pages.ansi == pages.user && pages.threadAnsi == pages.user) {
    finding.text =
        "The system's, the user's, this program's and its thread's ANSI code pages are "
        "all " +
        user + ": " + reads + ", so a parent places it in " + user + ".";
    return finding;
  }
  finding.status = Status::Warning;
  std::string differ;
  const auto add = [&](unsigned page, const char* whose) {
    if (page == pages.user) return;
    differ += std::string(differ.empty() ? "" : ", ") + whose + " is " + Decimal(page);
  };
  add(pages.system, "the system's (a parent's own CP_ACP)");
  add(pages.ansi, "this program's own");
  add(pages.threadAnsi, "this program's thread's");
  finding.text = "The ANSI code pages differ: the user's is " + user + ", " + differ + ". " +
                 reads + ": a parent must encode it in " + user +
                 ", not in its own CP_ACP or its thread's, or the key signs other text; text "
                 "code page " +
                 user + " cannot hold must be refused, as sorvi-call does.";
  if (pages.system != pages.user) {
    finding.text += " The tax authority (swjg) passes through the system's code page " + system +
                    " alone, whatever the user's: a character " + system +
                    " cannot hold arrives as its default character (such as ?), so the system "
                    "locale (the language for non-Unicode programs) must be one whose code page "
                    "holds the authority's characters.";
  }
  return finding;
}

std::string Summary(const ResultView& view) {
  std::string text;
  const auto add = [&text](std::string_view key, const std::optional<std::string>& value) {
    if (value) text.append(" ").append(key).append("=").append(*value);
  };
  add(protocol::kNsrshKey, view.nsrsh);
  add(protocol::kNsrmcKey, view.nsrmc);
  add(protocol::kSwjgKey, view.swjg);
  return text;
}

std::string HexCode(unsigned long code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", code);
  return text;
}

// A sorvi-call.exe of Sorvi.exe's bitness: the one beside Sorvi.exe first,
// whose DLL search starts in Sorvi's own folder, then the given one.
std::optional<std::wstring> ProberFor(RegistryView needs, const DoctorOptions& options,
                                      const DoctorSystem& system) {
  const std::wstring beside = win::FolderOf(options.exe);
  for (const std::wstring& candidate :
       {beside.empty() ? std::wstring() : beside + L"sorvi-call.exe", options.prober}) {
    if (candidate.empty()) continue;
    const PeFacts pe = system.inspectPe(candidate);
    if (pe.isPe && ViewFor(pe.machine) == needs) return candidate;
  }
  return std::nullopt;
}

struct Creation {
  Finding finding;
  std::string cause;  // why requests fail, when the component itself breaks them
};

Creation CreationFinding(RegistryView view, const std::optional<std::wstring>& prober,
                         const CreationProbe& probe, const Finding& component,
                         const ViewState& need, unsigned long timeoutMs) {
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
  if (!prober) {
    const std::string mine = BitsText(kOwnView);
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
    case ProbeOutcome::Created: break;
  }
  const std::string hr = HexCode(static_cast<unsigned long>(probe.hr));
  finding.details.emplace_back("outcome", Succeeded(probe.hr) ? "created" : "failed");
  finding.details.emplace_back("hr", hr);
  if (Succeeded(probe.hr) && need.bare && need.path.empty()) {
    // The probe's own folder holds the name, which Sorvi.exe does not search.
    finding.status = Status::Warning;
    finding.text = "Creating the component in a " + bits + " process succeeded only because " +
                   ToUtf8(*prober) + " finds " + ToUtf8(need.registration.server) +
                   " where this Sorvi.exe does not look: see the component line.";
  } else if (Succeeded(probe.hr)) {
    finding.status = Status::Ok;
    finding.text = head + " succeeded.";
  } else if (need.capture && !need.capture->server.Usable(view)) {
    finding.text = head + " failed with " + hr + ": see the capture line.";
  } else if (need.capture && component.status == Status::Ok) {
    // The capture component hands on the component's own failure: which of
    // the two failed shows only without it.
    const std::string own = need.registration.found && !need.path.empty()
                                ? "the component's file " + ToUtf8(need.path)
                                : std::string("the component");
    finding.text = head + " failed with " + hr +
                   " through the field capture: either the capture component " +
                   ToUtf8(need.capture->server.path) + " or " + own +
                   " does not load or gives no component. Turn the capture off with " +
                   CaptureOffCommand(view) + " and run doctor again to tell which.";
  } else if (component.status == Status::Ok) {
    finding.text = head + " failed with " + hr +
                   " although the component is registered well: " + file +
                   " does not load or gives no component." + reinstall;
    creation.cause = "the component cannot be created";
  } else {
    finding.text = head + " failed with " + hr + ": see the component line.";
  }
  return creation;
}

// A request doctor made, and what Sorvi handed out in it that a report
// must not show: a hello token, a signature.
struct Live {
  Finding finding;
  std::vector<std::string> handedOut;
};

// `opened`: valid, made before, opened the key with this password.
Live LiveFinding(std::wstring_view command, const DoctorOptions& options,
                 const DoctorSystem& system, const std::string& cause, bool opened) {
  const std::string word = ToUtf8(command);
  // The component, not Sorvi.exe, is to blame when the creation probe says so.
  const std::string blame =
      cause.empty() ? std::string()
                    : ", because " + cause +
                          " (see the creation line): reinstall the USB key's driver package.";
  Live live{{word, Status::Problem, {}, {}}, {}};
  Finding& finding = live.finding;
  const LiveRun run = system.request(
      {options.exe, std::wstring(command),
       command == protocol::kCheckCommand ? std::nullopt : options.pwd, options.timeoutMs,
       command == protocol::kAuthCommand ? std::string(kProbeAuthInput) : std::string()});
  if (run.blockError) {
    finding.text = "No block for the " + word + " request could be made (" + *run.blockError +
                   "): close other programs and try again.";
    return live;
  }
  const Response& response = run.response;
  const unsigned long long elapsed = run.elapsedMs;
  const std::string took = " in " + Decimal(elapsed) + " ms";
  finding.details = {{"elapsed_ms", Decimal(elapsed)},
                     {"started_through_consent", YesNo(response.elevated)},
                     {"document", response.text}};

  switch (response.outcome) {
    case Outcome::StartFailed:
      finding.text = word + ": Sorvi.exe could not be started (system error " +
                     Decimal(response.error) + "): see the Sorvi.exe and elevation lines.";
      return live;
    case Outcome::TimedOut:
      finding.text =
          word + ": Sorvi.exe gave no answer within " + Decimal(options.timeoutMs) +
          (blame.empty() ? " ms: unplug the key, plug it in again and retry." : " ms" + blame);
      return live;
    case Outcome::Finished: break;
  }
  if (response.exitCode != 0) {
    finding.text = word + ": Sorvi.exe ended with exit code " + Decimal(response.exitCode) +
                   (blame.empty() ? " instead of 0, so it broke down: reinstall Sorvi.exe."
                                  : " instead of 0" + blame);
    return live;
  }
  const ParsedResult parsed = ParseBlockText(response.text);
  if (!parsed.view) {
    finding.text = word + ": the answer in the block is not a well-formed result (" + parsed.error +
                   (blame.empty() ? "): reinstall Sorvi.exe." : ")" + blame);
    return live;
  }
  const ResultView& view = *parsed.view;
  if (view.suc) {
    finding.status = Status::Ok;
    std::string said = Summary(view);
    for (const auto& [handed, what] : {std::pair{&view.hello, "a hello token"},
                                       std::pair{&view.auth, "the probe text's signature"}}) {
      if (!*handed) continue;
      live.handedOut.push_back(**handed);
      said.append(said.empty() ? " " : ", ").append(what).append(", left out of this report");
    }
    finding.text = word + " succeeded" + took + (said.empty() ? "." : ":" + said + ".");
    return live;
  }
  const client::MessageRow& row = FindMessageRowUtf8(*view.msg);
  finding.details.emplace_back(protocol::kMsgKey, *view.msg);
  const std::wstring msg = FromUtf8(*view.msg);
  if (!blame.empty() &&
      (msg == protocol::kDriverMissing || msg == protocol::kComponentUnavailable)) {
    finding.text = word + " failed" + took + " with \"" + *view.msg + "\"" + blame;
    return live;
  }
  if (opened && &row == &client::kOtherMessage) {
    // The key took this password a moment ago: a text of no row is then a
    // later call's failure, not a refusal.
    finding.text = word + " failed" + took + " with \"" + *view.msg +
                   "\". valid opened the key with the same password just before, so the password "
                   "is not at fault: a call after the open failed (making the token or the "
                   "signature, reading the certificate, closing the key), and the text is the "
                   "system's for its error code. Unplug and replug the key and try again; if it "
                   "persists, pass the text on to whoever supports the key.";
    return live;
  }
  finding.text = word + " failed" + took + " with \"" + *view.msg + "\". " + std::string(row.when) +
                 " " + std::string(ActionInDoctor(row));
  return live;
}

// The requests doctor makes: check always, valid with a password, hello
// and auth only when also asked to sign; none without a Sorvi.exe to start.
std::vector<std::wstring_view> RequestsToMake(const DoctorOptions& options, bool startable) {
  if (!startable) return {};
  std::vector<std::wstring_view> commands{protocol::kCheckCommand};
  if (!options.pwd) return commands;
  commands.push_back(protocol::kValidCommand);
  if (!options.signProbe) return commands;
  commands.push_back(protocol::kHelloCommand);
  commands.push_back(protocol::kAuthCommand);
  return commands;
}

struct Tried {
  std::string command;
  bool succeeded = false;
};

// "check and valid", "check, valid and hello".
std::string Listed(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    text.append(i == 0 ? "" : i + 1 == words.size() ? " and " : ", ").append(words[i]);
  }
  return text;
}

// Which requests doctor made and how each went, and which it did not make
// and why, so that a verdict never speaks for a request nobody tried.
std::string TriedText(const std::vector<Tried>& tried, const DoctorOptions& options,
                      bool startable) {
  std::string text;
  for (std::size_t i = 0; i < tried.size();) {
    std::vector<std::string> same;
    const bool succeeded = tried[i].succeeded;
    for (; i < tried.size() && tried[i].succeeded == succeeded; ++i) {
      same.push_back(tried[i].command);
    }
    text.append(text.empty() ? "" : ", ")
        .append(Listed(same))
        .append(succeeded ? " succeeded" : " failed");
  }
  std::vector<std::string> left;
  for (const std::wstring_view command : {protocol::kCheckCommand, protocol::kValidCommand,
                                          protocol::kHelloCommand, protocol::kAuthCommand}) {
    const std::string word = ToUtf8(command);
    if (std::none_of(tried.begin(), tried.end(),
                     [&word](const Tried& made) { return made.command == word; })) {
      left.push_back(word);
    }
  }
  if (left.empty()) return text + ".";
  const std::string why = !startable ? ": there is no Sorvi.exe to start"
                          : !options.pwd
                              ? ": they need --pwd, and hello and auth --sign-probe too"
                              : ": doctor makes them only with --sign-probe, as auth signs";
  return (text.empty() ? std::string() : text + "; ") + Listed(left) + " not tried" + why + ".";
}

// The first of the newest.
std::optional<FileEntry> Newest(const std::optional<std::vector<FileEntry>>& files) {
  std::optional<FileEntry> newest;
  for (const FileEntry& file : files.value_or(std::vector<FileEntry>())) {
    if (!newest || file.lastWrite > newest->lastWrite) newest = file;
  }
  return newest;
}

Finding LoggingFinding(const std::wstring& exe, const DoctorSystem& system) {
  const std::wstring marker = win::FolderOf(exe) + L"test.ini";
  const bool present = system.pathExists(marker);
  const std::wstring logFolder = system.workingFolder() + L"log\\";
  // Only a request that logs makes the folder; doctor makes it only then.
  const std::optional<LogFolderTest> test =
      present ? std::optional(system.prepareLogFolder(logFolder)) : std::nullopt;
  const std::optional<FileEntry> newest = Newest(system.listFiles(logFolder, L"*.log"));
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
  if (!test) {
    finding.text = "No test.ini stands beside Sorvi.exe: requests write no log.";
    return finding;
  }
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

}  // namespace

Report Diagnose(const DoctorOptions& options, const DoctorSystem& system) {
  Report report;
  const ExeFacts exe = system.readExe(options.exe);
  report.findings.push_back(ExeFinding(options.exe, exe));

  const std::optional<RegistryView> needs = exe.pe.isPe ? ViewFor(exe.pe.machine) : std::nullopt;
  ViewState views[2];
  for (const RegistryView view : {RegistryView::Bits32, RegistryView::Bits64}) {
    ViewState& state = views[view == RegistryView::Bits64];
    state = ReadView(view, options.exe, system);
    state.needs = needs;
    Finding finding = ViewFinding(view, state);
    if (state.capture)
      finding.text += " A field capture stands in front of it: see the capture line.";
    report.findings.push_back(std::move(finding));
  }
  const ViewState& need = views[needs == RegistryView::Bits64];
  const Finding component =
      ComponentFinding(needs, need, views[needs != RegistryView::Bits64], exe.version);
  report.findings.push_back(component);
  for (const RegistryView view : {RegistryView::Bits32, RegistryView::Bits64}) {
    const ViewState& state = views[view == RegistryView::Bits64];
    if (state.capture) report.findings.push_back(CaptureFinding(view, *state.capture, needs));
  }
  const bool simulated = views[0].simulated || views[1].simulated;
  if (simulated) report.findings.push_back(SimulatedKeyFinding(needs, views, system.isWindows64()));
  std::string cause;
  if (needs) {
    const std::optional<std::wstring> prober = ProberFor(*needs, options, system);
    const CreationProbe probe =
        prober ? system.probeCreation(*prober, options.timeoutMs) : CreationProbe{};
    Creation creation = CreationFinding(*needs, prober, probe, component, need, options.timeoutMs);
    cause = creation.cause;
    report.findings.push_back(std::move(creation.finding));
  }

  report.findings.push_back(ElevationFinding(system.isElevated(), exe.requiresAdministrator));
  report.findings.push_back(CodePageFinding(system.readCodePages()));
  std::vector<std::string> handedOut;
  std::vector<Tried> tried;
  for (const std::wstring_view command : RequestsToMake(options, exe.pe.isPe)) {
    const bool opened = std::any_of(tried.begin(), tried.end(), [](const Tried& made) {
      return made.succeeded && made.command == ToUtf8(protocol::kValidCommand);
    });
    Live live = LiveFinding(command, options, system, cause, opened);
    tried.push_back({ToUtf8(command), live.finding.status == Status::Ok});
    handedOut.insert(handedOut.end(), live.handedOut.begin(), live.handedOut.end());
    report.findings.push_back(std::move(live.finding));
  }
  report.findings.push_back(LoggingFinding(options.exe, system));

  if (options.pwd) report = MaskSecret(std::move(report), ToUtf8(*options.pwd));
  for (const std::string& handed : handedOut) report = MaskSecret(std::move(report), handed);
  const auto counted = [&](Status status) {
    return static_cast<std::size_t>(
        std::count_if(report.findings.begin(), report.findings.end(),
                      [status](const Finding& f) { return f.status == status; }));
  };
  const std::size_t problems = counted(Status::Problem);
  const std::size_t warnings = counted(Status::Warning);
  report.exitCode = problems > 0 ? 1 : 0;
  if (problems > 0) {
    report.verdict = "Verdict: requests fail here (" + Decimal(problems) + " problem" +
                     (problems == 1 ? "" : "s") +
                     "): mend the problem lines above, the first one first.";
  } else {
    report.verdict = "Verdict: nothing blocks the requests tried" +
                     (warnings > 0 ? " (" + Decimal(warnings) + " warning" +
                                         (warnings == 1 ? "" : "s") + " above)."
                                   : std::string("."));
  }
  if (needs && views[*needs == RegistryView::Bits64].simulated) {
    report.verdict +=
        " This Sorvi.exe's answers are the simulated key's, made up: see the "
        "simulated-key line.";
  } else if (simulated) {
    report.verdict += " The simulated key stands in for the key's component for " +
                      SimulatedBitnesses(views) + " programs: see the simulated-key line.";
  }
  report.verdict += " " + TriedText(tried, options, exe.pe.isPe);
  return report;
}

}  // namespace doctor
