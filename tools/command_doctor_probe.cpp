// sorvi-call doctor-probe: doctor's creation probe, in a child process.
#include "doctor/probe_child.h"
#include "tools/commands.h"
#include "tools/options.h"

namespace tools {

OptionRows DoctorProbeOptionRows() {
  static const OptionRow* const rows[] = {&kMemoryOption};
  return rows;
}

// Doctor's own child, not a word for people: see ProbeCreationHere.
Exit RunDoctorProbe(const Options& options) {
  return doctor::ProbeCreationHere(options.memory) == 0 ? Exit::Done : Exit::CannotStart;
}

}  // namespace tools
