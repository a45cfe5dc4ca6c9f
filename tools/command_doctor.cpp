// sorvi-call doctor: why requests fail on this PC; with --bundle, also the
// zip for a support ticket.
#include <windows.h>

#include "bundle/bundle.h"
#include "bundle/zip_archive.h"
#include "doctor/doctor.h"
#include "doctor/doctor_probes.h"
#include "doctor/doctor_report.h"
#include "machine/machine_facts.h"
#include "tools/call_io.h"
#include "tools/commands.h"
#include "tools/options.h"
#include "tools/request_run.h"
#include "win/code_page.h"
#include "win/module_path.h"

namespace tools {
namespace {

Exit Refused(const std::wstring& file, bundle::TargetRefusal refusal) {
  switch (refusal) {
    case bundle::TargetRefusal::Exists:
      return Fail(Exit::BundleRefused,
                  file + L" stands already: a bundle never overwrites a file; name a new one.");
    case bundle::TargetRefusal::Link:
      return Fail(Exit::BundleRefused,
                  file + L" is a link: a bundle is never written through one; name a new file.");
    case bundle::TargetRefusal::NoFolder:
      return Fail(Exit::BundleRefused, L"The folder of " + file +
                                           L" does not exist: make it, or name a file in "
                                           L"another folder.");
    case bundle::TargetRefusal::FolderLink: break;
  }
  return Fail(Exit::BundleRefused, L"The folder of " + file +
                                       L" is a link: a bundle is never written through one; "
                                       L"name a file in another folder.");
}

// The bundle of the report: written as a new file, then said in a few lines.
Exit WriteBundle(const Options& options, const doctor::Report& report) {
  const std::wstring& file = *options.bundle;
  bundle::BundleOptions asked;
  asked.exe = options.exe;
  asked.pwd = options.pwd;
  asked.redactTexts = options.redactTexts;
  const bundle::Bundle made = bundle::MakeBundle(report, asked, bundle::SystemBundle());
  const std::string zip = bundle::ZipArchive(made.entries);
  if (const std::optional<bundle::TargetRefusal> refusal = bundle::RefuseTarget(file)) {
    return Refused(file, *refusal);
  }
  const unsigned long error = bundle::WriteNewFile(file, zip);
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
    return Refused(file, bundle::TargetRefusal::Exists);
  }
  if (error != 0) {
    return Fail(Exit::BundleFailed, L"The bundle could not be written to " + file +
                                        L" (system error " + std::to_wstring(error) + L").");
  }
  const std::string said = "Bundle written to " + win::ToUtf8(file) + ": " +
                           machine::Decimal(made.entries.size()) + " files, " +
                           machine::Decimal(zip.size()) + " bytes.\n" + bundle::FormatLeftOut(made);
  // Standard output stays one document with --json.
  if (options.json) {
    WriteReadable(STD_ERROR_HANDLE, win::FromUtf8(said));
  } else {
    WriteReadable(said);
  }
  return Exit::Done;
}

}  // namespace

Exit RunDoctor(const Options& options) {
  // Refused before anything runs: nothing is left behind.
  if (options.bundle) {
    if (const std::optional<bundle::TargetRefusal> refusal =
            bundle::RefuseTarget(*options.bundle)) {
      return Refused(*options.bundle, *refusal);
    }
  }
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
  if (options.bundle) {
    if (const Exit written = WriteBundle(options, report); written != Exit::Done) return written;
  }
  return report.exitCode == 0 ? Exit::Done : Exit::DoctorProblem;
}

}  // namespace tools
