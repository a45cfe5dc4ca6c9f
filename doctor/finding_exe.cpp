// The exe line: the Sorvi.exe doctor was told of, what it is built for
// and its version.
#include "doctor/findings.h"

#include "machine/machine_facts.h"
#include "win/code_page.h"

namespace doctor {

using machine::MachineText;
using machine::ViewFor;
using win::ToUtf8;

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

}  // namespace doctor
