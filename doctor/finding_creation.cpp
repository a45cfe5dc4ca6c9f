// The creation line: the component created in a child process of
// Sorvi.exe's bitness, so that one that crashes or hangs shows as such.
#include "doctor/findings.h"

#include <cstdio>

#include "machine/machine_facts.h"
#include "win/code_page.h"
#include "win/folder.h"

namespace doctor {

using machine::BitsText;
using machine::Decimal;
using machine::kOwnView;
using machine::PeFacts;
using machine::RegistryView;
using machine::ViewFor;
using win::ToUtf8;

namespace {

// As SUCCEEDED reads an HRESULT.
bool Succeeded(long hr) { return hr >= 0; }

std::string HexCode(unsigned long code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", code);
  return text;
}

}  // namespace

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

}  // namespace doctor
