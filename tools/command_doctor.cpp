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
#include "tools/command_doctor.h"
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
Exit WriteBundle(const Options& options, const std::wstring& file, const doctor::Report& report) {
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
  if (options.doctor.json) {
    WriteReadable(STD_ERROR_HANDLE, win::FromUtf8(said));
  } else {
    WriteReadable(said);
  }
  return Exit::Done;
}

}  // namespace

const OptionRow kJsonOption{L"--json", Kind::Flag, nullptr, L"the findings as one JSON document",
                            [](Options& o, const Value&) { o.doctor.json = true; }};
const OptionRow kSignProbeOption{L"--sign-probe", Kind::Flag, nullptr,
                                 L"with --pwd, also make hello and an auth of a fixed probe\n"
                                 L"text, which the key signs (without it doctor signs nothing)",
                                 [](Options& o, const Value&) { o.doctor.signProbe = true; }};
const OptionRow kBundleOption{L"--bundle", Kind::Text, L"FILE",
                              L"also write one zip for a support ticket:\n"
                              L"the report, the binaries' versions and signatures,\n"
                              L"the newest logs, the capture's files and state;\n"
                              L"no password, no auth input (never over a FILE that stands)",
                              [](Options& o, const Value& v) { o.doctor.bundle = v.text; }};

OptionRows DoctorOptionRows() {
  static const OptionRow* const rows[] = {&kPwdOption,        &kExeOption,       &kTimeoutOption,
                                          &kJsonOption,       &kSignProbeOption, &kBundleOption,
                                          &kRedactTextsOption};
  return rows;
}

std::optional<std::wstring> RefuseDoctor(const Options& options) {
  if (options.doctor.signProbe && !options.pwd && !options.help) {
    return L"--sign-probe needs --pwd: hello and auth open the key with the password";
  }
  if (options.redactTexts && !options.doctor.bundle) {
    return L"option --redact-texts goes with doctor only beside --bundle";
  }
  return std::nullopt;
}

Exit RunDoctor(const Options& options) {
  // Refused before anything runs: nothing is left behind.
  if (options.doctor.bundle) {
    if (const std::optional<bundle::TargetRefusal> refusal =
            bundle::RefuseTarget(*options.doctor.bundle)) {
      return Refused(*options.doctor.bundle, *refusal);
    }
  }
  doctor::DoctorOptions asked;
  asked.exe = options.exe;
  asked.pwd = options.pwd;
  asked.timeoutMs = options.timeoutMs;
  asked.signProbe = options.doctor.signProbe;
  asked.prober = win::ModulePath();
  // A refused start is said on standard error; the report names it as a
  // start that failed.
  const doctor::Report report = doctor::Diagnose(asked, doctor::SystemDoctor(RunOrSayRefused));
  WriteReadable(options.doctor.json ? doctor::FormatReportJson(report)
                                    : doctor::FormatReportText(report));
  if (options.doctor.bundle) {
    if (const Exit written = WriteBundle(options, *options.doctor.bundle, report);
        written != Exit::Done)
      return written;
  }
  return report.exitCode == 0 ? Exit::Done : Exit::DoctorProblem;
}

}  // namespace tools
