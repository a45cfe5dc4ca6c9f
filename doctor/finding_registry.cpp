// The registry lines: the component's registration in each view, as a
// process of that view's bitness finds it, and a capture in front of it.
#include "doctor/findings.h"

#include "capture/capture_facts.h"
#include "machine/machine_facts.h"
#include "win/code_page.h"
#include "win/folder.h"

namespace doctor {

using machine::Bits;
using machine::BitsText;
using machine::EqualNoCase;
using machine::MachineText;
using machine::RegistryView;
using win::ToUtf8;

namespace {

const std::wstring& CaptureClass() {
  static const std::wstring text = capture::kCaptureClsidText.data();
  return text;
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

}  // namespace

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

}  // namespace doctor
