// sorvi-call doctor: why requests fail on this PC.
#include "doctor/doctor.h"
#include "doctor/doctor_probes.h"
#include "doctor/doctor_report.h"
#include "tools/call_io.h"
#include "tools/commands.h"
#include "tools/options.h"
#include "tools/request_run.h"
#include "win/module_path.h"

namespace tools {

Exit RunDoctor(const Options& options) {
  doctor::DoctorOptions asked;
  asked.exe = options.exe;
  asked.pwd = options.pwd;
  asked.timeoutMs = options.timeoutMs;
  asked.signProbe = options.signProbe;
  asked.prober = win::ModulePath();
  // A refused start is said on standard error; the report names it as a
  // start that failed.
  const doctor::Report report = doctor::Diagnose(asked, doctor::SystemDoctor(RunOrSayRefused));
  WriteReadable(options.json ? doctor::FormatReportJson(report) : doctor::FormatReportText(report));
  return report.exitCode == 0 ? Exit::Done : Exit::DoctorProblem;
}

}  // namespace tools
