#include "doctor/doctor.h"

#include <algorithm>

#include "doctor/doctor_report.h"
#include "doctor/findings.h"
#include "machine/machine_facts.h"
#include "protocol/request.h"
#include "win/code_page.h"

namespace doctor {

using machine::Decimal;
using machine::RegistryView;
using machine::ViewFor;
using win::ToUtf8;

// Each finding in its own file (finding_WORD.cpp); the report lists them in
// this order, then the verdict.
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
  // Appended: GCC 12 reports a false overlap (-Wrestrict) in " " + a call's string.
  report.verdict.append(" ").append(TriedText(tried, options, exe.pe.isPe));
  return report;
}

}  // namespace doctor
