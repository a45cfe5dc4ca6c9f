#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/cert_contract.h"
#include "doctor/doctor.h"
#include "doctor/doctor_probes.h"
#include "machine/machine_facts.h"
#include "win/code_page.h"

// doctor's own: the findings, one file each (finding_WORD.cpp), and the
// records and helpers they share; Diagnose (doctor.cpp) puts them together.
namespace doctor {

inline const std::wstring& ComponentClass() {
  static const std::wstring text = device::kCertDeviceClsidText.data();
  return text;
}

inline std::string YesNo(bool value) { return value ? "yes" : "no"; }

// A class's in-process server, as a process of the view's bitness finds it.
struct Server {
  Registration registration;
  std::wstring path;       // the file a process of the view's bitness loads
  bool bare = false;       // registered by a name without a folder
  std::wstring elsewhere;  // bare: found only where Sorvi does not look
  machine::PeFacts file;
  bool Usable(machine::RegistryView view) const {
    const std::optional<machine::RegistryView> fileView = machine::ViewFor(file.machine);
    return registration.found && file.isPe && fileView == view;
  }
  // The registered file, and where a bare name leads.
  std::string Shown() const {
    const std::string server = win::ToUtf8(registration.server);
    return bare && !path.empty() ? server + ", found at " + win::ToUtf8(path) : server;
  }
};

// A field capture in front of the component: COM creates the capture
// component, which loads the component's own registration.
struct Capture {
  Server server;  // the capture component's
  capturectl::CaptureSettings settings;
  std::optional<std::vector<FileEntry>> files;  // in its folder; nullopt: no folder stands
};

// The server COM loads when a process of the view's bitness creates the
// component.
struct ViewState : Server {
  std::optional<std::wstring> treatAs;         // a class COM creates in the component's place
  std::optional<Capture> capture;              // the server is then the component's own
  std::optional<machine::RegistryView> needs;  // the view Sorvi.exe's bitness uses
  bool simulated = false;                      // COM loads the simulated key for the component
  // Usable, and for the component's own class.
  bool Sound(machine::RegistryView view) const {
    return Usable(view) && !treatAs && (!capture || capture->server.Usable(view));
  }
};

ViewState ReadView(machine::RegistryView view, const std::wstring& exe, const DoctorSystem& system);

Finding ExeFinding(const std::wstring& exe, const ExeFacts& facts);
Finding ViewFinding(machine::RegistryView view, const ViewState& state);
// What COM meets in a class that stands in for the component (a TreatAs
// names it), for `loader` of the view's bitness.
std::string ServerTail(machine::RegistryView view, const Server& need, const std::string& loader);

// The words that end a capture: `capture off` works on sorvi-call's own
// bitness unless told.
std::string CaptureOffCommand(machine::RegistryView view);
Finding CaptureFinding(machine::RegistryView view, const Capture& capture,
                       const std::optional<machine::RegistryView>& needs);

// "32-bit", "64-bit" or "32-bit or 64-bit": the views whose component is the
// simulated key.
std::string SimulatedBitnesses(const ViewState (&views)[2]);
Finding SimulatedKeyFinding(const std::optional<machine::RegistryView>& needs,
                            const ViewState (&views)[2], bool windows64);

Finding ComponentFinding(const std::optional<machine::RegistryView>& needs, const ViewState& need,
                         const ViewState& other, const std::string& version);

// A sorvi-call.exe of Sorvi.exe's bitness: the one beside Sorvi.exe first,
// whose DLL search starts in Sorvi's own folder, then the given one.
std::optional<std::wstring> ProberFor(machine::RegistryView needs, const DoctorOptions& options,
                                      const DoctorSystem& system);
struct Creation {
  Finding finding;
  std::string cause;  // why requests fail, when the component itself breaks them
};
Creation CreationFinding(machine::RegistryView view, const std::optional<std::wstring>& prober,
                         const CreationProbe& probe, const Finding& component,
                         const ViewState& need, unsigned long timeoutMs);

Finding ElevationFinding(const std::optional<bool>& elevated,
                         const std::optional<bool>& requiresAdministrator);
// Sorvi reads auth input in the code page its thread starts with, the user
// locale's; a parent that encodes in any other signs something else. The
// tax authority passes through the system's alone.
Finding CodePageFinding(const CodePages& pages);

// A request doctor made, and what Sorvi handed out in it that a report
// must not show: a hello token, a signature.
struct Live {
  Finding finding;
  std::vector<std::string> handedOut;
};
// `opened`: valid, made before, opened the key with this password.
Live LiveFinding(std::wstring_view command, const DoctorOptions& options,
                 const DoctorSystem& system, const std::string& cause, bool opened);
// The requests doctor makes: check always, valid with a password, hello
// and auth only when also asked to sign; none without a Sorvi.exe to start.
std::vector<std::wstring_view> RequestsToMake(const DoctorOptions& options, bool startable);
struct Tried {
  std::string command;
  bool succeeded = false;
};
// Which requests doctor made and how each went, and which it did not make
// and why, so that a verdict never speaks for a request nobody tried.
std::string TriedText(const std::vector<Tried>& tried, const DoctorOptions& options,
                      bool startable);

Finding LoggingFinding(const std::wstring& exe, const DoctorSystem& system);

}  // namespace doctor
