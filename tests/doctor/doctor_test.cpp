// Doctor's findings against the real Sorvi.exe and the simulated key, with
// the registry views and the elevation answer given by each case.
#include <windows.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "capture/capture_facts.h"
#include "client/message_table.h"
#include "device/cert_contract.h"
#include "doctor/doctor.h"
#include "doctor/doctor_probes.h"
#include "doctor/doctor_report.h"
#include "doctor/message_advice.h"
#include "machine/machine_facts.h"
#include "tests/log/log_test_support.h"
#include "tests/support/harness.h"
#include "tests/support/json_text.h"
#include "tests/support/table_case.h"
#include "tests/tools/tool_support.h"

namespace {

using harness::PrintTo;

namespace fs = std::filesystem;
using doctor::Finding;
using doctor::Status;
using machine::RegistryView;

// Runs doctor::Diagnose and compares its findings, verdict, exit code and two output forms with
// expected ones. In the large test a Case names an Entry for each registry view, Make turns it
// into a ViewAnswer, and lambdas laid over the real DoctorSystem hand those answers out. Child
// processes still meet the real registration, so a case whose component must fail also brings a
// scenario or a ready-made probe. Fill puts paths and bitness into the expected texts, so one
// table serves both builds. Smaller tests cover live failures, the real probes, unusable programs
// and password masking.
constexpr bool kThis64 = sizeof(void*) == 8;
// Settled at compile time: a 64-bit build calls the 64-bit view its own and the 32-bit one the
// other, and a 32-bit build does the reverse. The table speaks of own and other views throughout,
// so this has to agree with the machine numbers and ids below.
constexpr RegistryView kMine = kThis64 ? RegistryView::Bits64 : RegistryView::Bits32;
constexpr unsigned short kMyMachine = kThis64 ? machine::kMachineX64 : machine::kMachineX86;
// A process of the test's bitness cannot load a DLL built for this machine. Make therefore writes
// it into stubs that suit the other view, and into the unsuitable file of this view.
constexpr unsigned short kOtherMachine = kThis64 ? machine::kMachineX86 : machine::kMachineX64;

// The lambdas in Finds compare class ids as whole strings, so this has to be spelled exactly as
// Diagnose asks for it, braces and letter case included.
const std::wstring kComponent = device::kCertDeviceClsidText.data();
// A class a TreatAs value sends the component's class on to.
const std::wstring kStandIn = L"{0B5A2C52-3EB9-470A-96E2-6C6D4570E40E}";
// When TreatAs sends the component's class to this id, the redirection is a field capture and is
// reported on a line of its own. Any other target, such as kStandIn, is reported as a fault of the
// registration.
const std::wstring kCapture = capture::kCaptureClsidText.data();
// The bare number, without "-bit", because the expected command texts need it after --bitness.
const std::string kOtherBits = kThis64 ? "32" : "64";
// Finds looks an expected id up as it stands, without Fill, so an id that depends on the build has
// to come from these two constants and cannot use a $ marker.
const std::string kMineId = kThis64 ? "registry-64" : "registry-32";
const std::string kOtherId = kThis64 ? "registry-32" : "registry-64";

// $B stands for this bitness ("64-bit"), $O for the other one, $M and $N
// for their machine texts, $A for the other one's archive ("x86"), $S for
// the registered file of this bitness, $F for the simulated key beside the
// test, $P for the sorvi-call.exe there, $D for the case's working folder
// (with its backslash), $C for the component's class and $T for the
// stand-in class; $Q and $R for the file the 32-bit and the 64-bit view
// register when both are good.
std::string Fill(std::string text, const std::string& server = {}, const std::string& dir = {}) {
  const auto replace = [&text](const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  };
  replace("$Q", kThis64 ? "$Dother.dll" : "$S");
  replace("$R", kThis64 ? "$S" : "$Dother.dll");
  replace("$B", kThis64 ? "64-bit" : "32-bit");
  replace("$A", kThis64 ? "x86" : "x64");
  replace("$O", kThis64 ? "32-bit" : "64-bit");
  replace("$M", kThis64 ? "x64, 64-bit" : "x86, 32-bit");
  replace("$N", kThis64 ? "x86, 32-bit" : "x64, 64-bit");
  replace("$S", server);
  replace("$F", win::ToUtf8(harness::BinDir() + L"sorvi-simkey.dll"));
  replace("$P", win::ToUtf8(harness::BinDir() + L"sorvi-call.exe"));
  replace("$D", dir);
  replace("$C", win::ToUtf8(kComponent));
  replace("$T", win::ToUtf8(kStandIn));
  return text;
}

// What the registry and the loader answer for one view.
enum class Entry {
  // For this view the file is the real simulated key, for the other view a stub that has nothing
  // but the right machine in its favour.
  Good,
  Absent,
  // The path runs through a folder that Make does not create, so the file cannot exist.
  MissingFile,
  // The file exists, but its header names the machine of the opposite view.
  WrongMachine,
  Bare,           // a bare name the loader finds: the simulated key
  BareElsewhere,  // a bare name only the working folder holds
  BareNowhere,    // a bare name no folder holds
  TreatAsGood,    // TreatAs sends COM to a class registered with the simulated key
  TreatAsAbsent,  // TreatAs sends COM to a class that is not registered
  // A field capture: TreatAs sends COM to the capture component (a file of
  // the view's machine), which loads the component's own registration, Good.
  Captured,
  CapturedWithoutItsComponent,  // ... and the capture component is not registered
};

// One finding that a case insists on. Findings that no Expect names are not compared with the
// table one by one; a surplus problem or warning among them still shows, because the verdict
// counts them and is compared whole.
struct Expect {
  std::string id;
  Status status;
  // The finding's text starts with this, after Fill; the part after a "*",
  // if any, is its end.
  std::string text;
};

// Where the other bitness's Sorvi.exe comes from; the version follows.
const std::string kOtherArchive =
    "redist\\Sorvi.exe of the $A archive, sorvi-VERSION-$A.zip of this release (version ";
const std::string kCheckSucceeded =
    "check succeeded; valid, hello and auth not tried: they need --pwd, and hello and auth "
    "--sign-probe too.";
const std::string kCheckFailed =
    "check failed; valid, hello and auth not tried: they need --pwd, and hello and auth "
    "--sign-probe too.";
const std::string kNotSigned =
    "hello and auth not tried: doctor makes them only with --sign-probe, as auth signs.";
const std::string kBothSucceeded = "check and valid succeeded; " + kNotSigned;
const std::string kBothFailed = "check and valid failed; " + kNotSigned;
const std::string kValidFailed = "check succeeded, valid failed; " + kNotSigned;

struct Case {
  std::string name;
  // The verdict's last sentence: the requests made and those not.
  std::string tried = kCheckSucceeded;
  Entry mine = Entry::Good;
  Entry other = Entry::Good;
  std::string scenario = "{}";
  // A row that expects a valid finding has to set this. It also makes Finds search both output
  // forms for the password.
  std::optional<std::wstring> pwd = std::nullopt;
  // Puts an empty test.ini beside the copied Sorvi.exe, which turns request logging on.
  bool marker = false;
  // Three answers: true, false, and no value for "could not be found out". The last two each give
  // a warning, with different texts.
  std::optional<bool> elevated = true;
  std::vector<Expect> expect;
  // In this table 1 goes with the rows whose verdict counts problems. Rows that have only warnings
  // keep 0.
  int exitCode = 0;
  // Compared whole and without Fill, unlike an Expect's text. A $ marker would stay as it is, so
  // wording that depends on the bitness has to be picked with kThis64, as kOtherSimulatedVerdict
  // does.
  std::string verdict;
  // The system's further answers; unset: this machine's own.
  std::optional<doctor::CreationProbe> probe = std::nullopt;
  // One answer serves both check and valid, so a row that sets a password gets the same reply on
  // both lines, as PasswordInTheAnswer expects.
  std::optional<doctor::LiveRun> live = std::nullopt;  // of every request
  // For a folder that cannot be used, the last value is the system error that the text quotes: 5
  // in LogFolderRefused becomes "(system error 5)".
  std::optional<doctor::LogFolderTest> logFolder = std::nullopt;
  std::optional<doctor::ExeFacts> exeFacts = std::nullopt;
  // The second value is the user's code page and the fourth the thread's. The first and third are
  // the system's and this program's own, which are equal in each row of the table. {1252, 936,
  // 1252, 936} thus means a user's page of 936 on a system of 1252.
  std::optional<doctor::CodePages> codePages = std::nullopt;
  // Each entry holds a name, a size and a write time. In NewestLogNamed b.log and c.log share the
  // latest time 9, and b.log with its 20 bytes is named because it is listed first.
  std::optional<std::vector<doctor::FileEntry>> logs = std::nullopt;  // in the log folder
  // When false, Finds passes an empty prober path. The copied Sorvi.exe stands in a folder without
  // sorvi-call.exe, so none can be found beside it either and the creation line becomes a warning.
  bool prober = true;    // a sorvi-call.exe of this bitness is named
  bool logFile = false;  // a file named log stands in the working folder
  // A capture's settings: its folder under the case's folder (empty: none;
  // "captures" holds two capture files) and whether it redacts texts.
  std::string captureFolder = "captures";
  std::optional<bool> redact = true;
  // The views whose registered file carries the simulated key's mark; every
  // other file reads as a real component's, as on a PC in the field.
  std::vector<RegistryView> simulated = {};
  // When false, the advice for removing the 32-bit file names plain regsvr32 and not the one under
  // SysWOW64.
  bool windows64 = true;
};

const std::string kNoKey = win::ToUtf8(protocol::kNoKeyFound);
const std::string kDriver = win::ToUtf8(protocol::kDriverMissing);
const std::string kNoKeyRow = std::string(client::FindMessageRow(protocol::kNoKeyFound).when) +
                              " " +
                              std::string(client::FindMessageRow(protocol::kNoKeyFound).action);
// Doctor's own line points at its other lines, not at doctor.
const std::string kDriverRow =
    std::string(client::FindMessageRow(protocol::kDriverMissing).when) +
    " Install the key's driver package; the component line above says whether the component is "
    "registered for the other bitness only.";
const std::string kUnavailable = win::ToUtf8(protocol::kComponentUnavailable);
const std::string kUnavailableRow =
    std::string(client::FindMessageRow(protocol::kComponentUnavailable).when) +
    " Install the key's driver package for Sorvi.exe's bitness; the component line above says "
    "which bitness the component is registered for.";
std::string KeyRow(std::wstring_view text) {
  const client::MessageRow& row = client::FindMessageRow(text);
  return std::string(row.when) + " " + std::string(row.action);
}
const std::string kOtherRow =
    std::string(client::kOtherMessage.when) + " " + std::string(client::kOtherMessage.action);

// Doctor reports these texts itself, where sending support staff to doctor
// would be a loop.
TEST(DoctorAdvice, OwnAdviceNamesNoDoctor) {
  std::vector<const client::MessageRow*> rows{&client::kOtherMessage};
  for (const client::MessageRow& row : client::kMessageTable) rows.push_back(&row);
  for (const client::MessageRow* row : rows) {
    SCOPED_TRACE(win::ToUtf8(row->text));
    const std::string_view advice = doctor::ActionInDoctor(*row);
    EXPECT_EQ(advice.find("doctor"), std::string_view::npos) << advice;
  }
}
// What the simulated key gives when it cannot be created, as an absent
// component does.
const std::string kNoComponent = R"({"create_hr": "0x80040154"})";
const std::string kOneProblem =
    "Verdict: requests fail here (1 problem): mend the problem lines above, the first one first.";
const std::string kTwoProblems =
    "Verdict: requests fail here (2 problems): mend the problem lines above, the first one first.";
const std::string kThreeProblems =
    "Verdict: requests fail here (3 problems): mend the problem lines above, the first one first.";
const std::string kOneWarning = "Verdict: nothing blocks the requests tried (1 warning above).";
// The simulated key's line.
const std::string kSimulatedMade =
    "gets its made-up answers (taxpayer data, token, signatures), not a USB key's. That is meant "
    "on a developer's machine alone; on a PC in the field remove it in an elevated prompt with ";
const std::string kSimulatedTail = ", then install the USB key's driver package.";
const std::string kSimulatedVerdict =
    " This Sorvi.exe's answers are the simulated key's, made up: see the simulated-key line.";
const std::string kOtherSimulatedVerdict =
    std::string(" The simulated key stands in for the key's component for ") +
    (kThis64 ? "32-bit" : "64-bit") + " programs: see the simulated-key line.";
const std::string kCreationFails =
    "Creating the component in a $B process, as Sorvi.exe does, failed with 0x80040154: see the "
    "component line.";
const std::string kBlame = " (see the creation line): reinstall the USB key's driver package.";
const std::string kNotAtFault =
    " Reinstall the USB key's driver package; Sorvi.exe is not at fault.";
doctor::LiveRun Answer(client::Outcome outcome, unsigned long exitCode = 0,
                       const std::string& text = {}) {
  doctor::LiveRun run;
  run.response.outcome = outcome;
  run.response.exitCode = exitCode;
  run.response.text = text;
  return run;
}

// A text as a JSON string holds it, without the quotes.
std::string JsonForm(const std::string& text) {
  // The password check needs the very characters that a JSON writer puts into a string, so the
  // same library does the escaping: a"b becomes a\"b.
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  const std::string quoted = Json::writeString(builder, Json::Value(text));
  // Takes off the first and the last character, the quotes. This relies on the writer adding no
  // line end after the value.
  return quoted.substr(1, quoted.size() - 2);
}

// Created means that the probing process got as far as an HRESULT, not that the HRESULT is a
// success. Here it is 0x80040154, the code for a class that is not registered. The cast is needed
// because that number does not fit a signed 32-bit long and braces refuse to narrow it.
const doctor::CreationProbe kNotRegistered{doctor::ProbeOutcome::Created,
                                           static_cast<long>(0x80040154), 0, 0};

const std::vector<Case> kCases = {
    {.name = "BothViews",
     .expect = {{"registry-32", Status::Ok, "The 32-bit registry view registers the component as "},
                {"registry-64", Status::Ok, "The 64-bit registry view registers the component as "},
                {"component", Status::Ok,
                 "The component is registered for $B programs, as this $B Sorvi.exe needs: $S."},
                {"creation", Status::Ok,
                 "Creating the component in a $B process, as Sorvi.exe does, succeeded."},
                {"check", Status::Ok, "check succeeded in "}},
     .verdict = "Verdict: nothing blocks the requests tried."},
    {.name = "OtherViewOnly",
     .tried = kCheckFailed,
     .mine = Entry::Absent,
     .scenario = kNoComponent,
     .expect = {{kMineId, Status::Warning,
                 "The $B registry view has no registration of the component."},
                {"component", Status::Problem,
                 "The component is registered for $O programs only and this Sorvi.exe is $B: put "
                 "the $O Sorvi.exe in its place, " +
                     kOtherArchive +
                     "*). The parent application keeps its own sorvi-client.dll, of the "
                     "parent's bitness (a 64-bit parent keeps the x64 one), which starts "
                     "whichever Sorvi.exe stands beside it."},
                {"creation", Status::Problem, kCreationFails},
                {"check", Status::Problem, "check failed in "}},
     .exitCode = 1,
     .verdict = kThreeProblems},
    {.name = "NeitherView",
     .tried = kCheckFailed,
     .mine = Entry::Absent,
     .other = Entry::Absent,
     .scenario = kNoComponent,
     .expect = {{"component", Status::Problem,
                 "The component is not registered for $B programs: install the USB key's driver "
                 "package. A developer without the key registers the simulated key instead "
                 "(regsvr32 sorvi-simkey-SIMULATED.dll of the $B archive, elevated; see "
                 "SIMULATED-KEY.md)."}},
     .exitCode = 1,
     .verdict = kThreeProblems},
    {.name = "FileMissing",
     .tried = kCheckFailed,
     .mine = Entry::MissingFile,
     .scenario = kNoComponent,
     .expect = {{kMineId, Status::Warning,
                 "The $B registry view names the component file $S, which does not exist."},
                {"component", Status::Problem,
                 "The component is registered for $B programs, but its file $S does not exist: "
                 "reinstall the USB key's driver package. For $O programs it is registered well: "
                 "the $O Sorvi.exe would work, " +
                     kOtherArchive}},
     .exitCode = 1,
     .verdict = kThreeProblems},
    {.name = "WrongMachine",
     .tried = kCheckFailed,
     .mine = Entry::WrongMachine,
     .scenario = kNoComponent,
     .expect = {{kMineId, Status::Warning,
                 "The $B registry view registers the component as $S ($N), threading model "
                 "Apartment. That file does not suit $B programs."},
                {"component", Status::Problem,
                 "The component registered for $B programs, $S, is $N, which this $B Sorvi.exe "
                 "cannot load: reinstall the USB key's driver package."}},
     .exitCode = 1,
     .verdict = kThreeProblems},
    {.name = "BareNameFound",
     .mine = Entry::Bare,
     .expect = {{kMineId, Status::Ok,
                 "The $B registry view registers the component as sorvi-simkey.dll, found at $F "
                 "($M), threading model Apartment."},
                {"component", Status::Ok,
                 "The component is registered for $B programs, as this $B Sorvi.exe needs: "
                 "sorvi-simkey.dll, found at $F."}},
     .verdict = "Verdict: nothing blocks the requests tried."},
    // The probe, started from the test's folder, finds the name there.
    {.name = "BareNameOnlyInTheWorkingFolder",
     .mine = Entry::BareElsewhere,
     .expect = {{kMineId, Status::Warning,
                 "The $B registry view names the component file sorvi-simkey.dll, which a $B "
                 "Sorvi.exe does not find: it stands only in $Dsorvi-simkey.dll, where Sorvi.exe "
                 "does not look for DLLs."},
                {"component", Status::Problem,
                 "The component is registered for $B programs by the bare name sorvi-simkey.dll, "
                 "which stands only in $Dsorvi-simkey.dll, where this $B Sorvi.exe does not look "
                 "for DLLs: register it with its full path, or reinstall the USB key's driver "
                 "package. For $O programs it is registered well: the $O Sorvi.exe would work, " +
                     kOtherArchive},
                {"creation", Status::Warning,
                 "Creating the component in a $B process succeeded only because $P finds "
                 "sorvi-simkey.dll where this Sorvi.exe does not look: see the component line."}},
     .exitCode = 1,
     .verdict = kOneProblem},
    {.name = "BareNameNowhere",
     .tried = kCheckFailed,
     .mine = Entry::BareNowhere,
     .scenario = kNoComponent,
     .expect = {{kMineId, Status::Warning,
                 "The $B registry view names the component file sorvi-simkey.dll, which is in "
                 "none of the folders a $B Sorvi.exe searches."},
                {"component", Status::Problem,
                 "The component is registered for $B programs by the bare name sorvi-simkey.dll, "
                 "which is in none of the folders this $B Sorvi.exe searches: reinstall the USB "
                 "key's driver package. For $O programs it is registered well: the $O Sorvi.exe "
                 "would work, " +
                     kOtherArchive},
                {"creation", Status::Problem, kCreationFails}},
     .exitCode = 1,
     .verdict = kThreeProblems,
     .probe = kNotRegistered},
    {.name = "TreatAsHere",
     .tried = kCheckFailed,
     .mine = Entry::TreatAsGood,
     .scenario = kNoComponent,
     .expect = {{kMineId, Status::Warning,
                 "The $B registry view (through TreatAs $T) registers the component as $F ($M), "
                 "threading model Apartment."},
                {"component", Status::Problem,
                 "For $B programs the component's class is treated as $T (TreatAs), so COM "
                 "creates that class in its place, from $F: remove the TreatAs key of class $C, or "
                 "reinstall the USB key's driver package."},
                {"creation", Status::Problem, kCreationFails}},
     .exitCode = 1,
     .verdict = kThreeProblems,
     .probe = kNotRegistered},
    {.name = "TreatAsToAClassNotRegistered",
     .tried = kCheckFailed,
     .mine = Entry::TreatAsAbsent,
     .scenario = kNoComponent,
     .expect = {{kMineId, Status::Warning,
                 "The $B registry view (through TreatAs $T) has no registration of the "
                 "component."},
                {"component", Status::Problem,
                 "For $B programs the component's class is treated as $T (TreatAs), so COM "
                 "creates that class in its place, which is not registered: remove the TreatAs "
                 "key of class $C, or reinstall the USB key's driver package."}},
     .exitCode = 1,
     .verdict = kThreeProblems,
     .probe = kNotRegistered},
    // The other view's redirection is no hint that the other Sorvi.exe works.
    {.name = "TreatAsInTheOtherViewOnly",
     .other = Entry::TreatAsGood,
     .expect = {{kOtherId, Status::Warning, "The $O registry view (through TreatAs $T) "},
                {"component", Status::Ok, "The component is registered for $B programs"}},
     .verdict = kOneWarning},
    {.name = "ComponentCrashes",
     .tried = kCheckFailed,
     .expect = {{"creation", Status::Problem,
                 "Creating the component in a $B process, as Sorvi.exe does, crashed that process "
                 "(exception 0xC0000005): its file $S is broken." +
                     kNotAtFault},
                {"check", Status::Problem,
                 "check: Sorvi.exe ended with exit code 3221225477 instead of 0, because the "
                 "component crashes the process it is loaded into" +
                     kBlame}},
     .exitCode = 1,
     .verdict = kTwoProblems,
     .probe = doctor::CreationProbe{doctor::ProbeOutcome::Crashed, 0, 0xC0000005, 0},
     .live = Answer(client::Outcome::Finished, 0xC0000005)},
    {.name = "ComponentHangs",
     .tried = kCheckFailed,
     .expect = {{"creation", Status::Problem,
                 "Creating the component in a $B process, as Sorvi.exe does, gave no answer "
                 "within 30000 ms: its file $S hangs." +
                     kNotAtFault},
                {"check", Status::Problem,
                 "check: Sorvi.exe gave no answer within 30000 ms, because the component hangs "
                 "the process it is loaded into" +
                     kBlame}},
     .exitCode = 1,
     .verdict = kTwoProblems,
     .probe = doctor::CreationProbe{doctor::ProbeOutcome::TimedOut, 0, 0, 0},
     .live = Answer(client::Outcome::TimedOut)},
    {.name = "ComponentEndsTheProcess",
     .tried = kCheckFailed,
     .expect = {{"creation", Status::Problem,
                 "Creating the component in a $B process, as Sorvi.exe does, ended that process "
                 "with exit code 0: its file $S ends the programs that load it." +
                     kNotAtFault},
                {"check", Status::Problem,
                 "check: the answer in the block is not a well-formed result (*), because the "
                 "component ends the process it is loaded into" +
                     kBlame}},
     .exitCode = 1,
     .verdict = kTwoProblems,
     .probe = doctor::CreationProbe{doctor::ProbeOutcome::Ended, 0, 0, 0},
     .live = Answer(client::Outcome::Finished)},
    // DllMain said FALSE: registered well, and still no component.
    {.name = "ComponentRefusesToLoad",
     .tried = kBothFailed,
     .scenario = kNoComponent,
     .pwd = harness::KeyPassword(),
     .expect = {{"creation", Status::Problem,
                 "Creating the component in a $B process, as Sorvi.exe does, failed with "
                 "0x8007045A although the component is registered well: its file $S does not "
                 "load or gives no component." +
                     kNotAtFault},
                {"check", Status::Problem,
                 "check failed in * ms with \"" + kDriver +
                     "\", because the component cannot be created" + kBlame},
                {"valid", Status::Problem,
                 "valid failed in * ms with \"" + win::ToUtf8(protocol::kComponentUnavailable) +
                     "\", because the component cannot be created" + kBlame}},
     .exitCode = 1,
     .verdict = kThreeProblems,
     .probe =
         doctor::CreationProbe{doctor::ProbeOutcome::Created, static_cast<long>(0x8007045A), 0, 0}},
    {.name = "NoProberOfThisBitness",
     .expect = {{"creation", Status::Warning,
                 "Creating the component was not tried in a $B process: this sorvi-call is $B and "
                 "no $B sorvi-call.exe stands beside Sorvi.exe, so a component that crashes or "
                 "hangs shows only as a failing check. Run the $B sorvi-call doctor to tell."}},
     .verdict = kOneWarning,
     .prober = false},
    {.name = "ProberDoesNotStart",
     .expect = {{"creation", Status::Warning,
                 "Creating the component could not be tried: $P could not be started (system "
                 "error 2)."}},
     .verdict = kOneWarning,
     .probe = doctor::CreationProbe{doctor::ProbeOutcome::NotRun, 0, 0, 2}},
    {.name = "MarkerBesideExe",
     .marker = true,
     .expect = {{"logging", Status::Warning, "test.ini stands beside Sorvi.exe ("},
                {"check", Status::Ok, "check succeeded in "}},
     .verdict = kOneWarning},
    // The log kit cannot make ./log where a file of that name stands.
    {.name = "LogFolderBlockedByAFile",
     .marker = true,
     .expect = {{"logging", Status::Warning,
                 "test.ini stands beside Sorvi.exe ($Dtest.ini): every request writes a log into "
                 "$Dlog\\ under the caller's working folder. Remove test.ini unless a log is "
                 "wanted. The file $Dlog stands where that folder must be, so the log is lost: "
                 "move that file away."}},
     .verdict = kOneWarning,
     .logFile = true},
    {.name = "LogFolderRefused",
     .marker = true,
     .expect = {{"logging", Status::Warning,
                 "test.ini stands beside Sorvi.exe ($Dtest.ini): every request writes a log into "
                 "$Dlog\\ under the caller's working folder. Remove test.ini unless a log is "
                 "wanted. That folder cannot be made or written in (system error 5), so the log "
                 "is lost."}},
     .verdict = kOneWarning,
     .logFolder = doctor::LogFolderTest{false, {}, 5}},
    {.name = "NoKey",
     .tried = kCheckFailed,
     .scenario = R"({"open_status": [1]})",
     .expect = {{"check", Status::Problem, "check failed in "}},
     .exitCode = 1,
     .verdict = kOneProblem},
    {.name = "WrongPassword",
     .tried = kValidFailed,
     .pwd = L"Wrong-\"Pw\\9",
     .expect = {{"check", Status::Ok, "check succeeded in "},
                {"valid", Status::Problem, "valid failed in "}},
     .exitCode = 1,
     .verdict = kOneProblem},
    // The simulated key left registered: requests succeed with its data.
    {.name = "SimulatedKeyForThisSorvi",
     .expect = {{"component", Status::Ok, "The component is registered for $B programs"},
                {"simulated-key", Status::Warning,
                 "The simulated key is registered as the key's component for $B programs ($S): "
                 "every request of this $B Sorvi.exe " +
                     kSimulatedMade + (kThis64 ? "regsvr32" : "%WINDIR%\\SysWOW64\\regsvr32.exe") +
                     " /u \"$S\"" + kSimulatedTail},
                {"check", Status::Ok, "check succeeded in "}},
     .verdict = kOneWarning + kSimulatedVerdict,
     .simulated = {kMine}},
    {.name = "SimulatedKeyInBothViews",
     .expect = {{"simulated-key", Status::Warning,
                 "The simulated key is registered as the key's component for 32-bit programs "
                 "($Q) and for 64-bit programs ($R): every request of this $B Sorvi.exe " +
                     kSimulatedMade +
                     "%WINDIR%\\SysWOW64\\regsvr32.exe /u \"$Q\" and regsvr32 /u \"$R\"" +
                     kSimulatedTail}},
     .verdict = kOneWarning + kSimulatedVerdict,
     .simulated = {RegistryView::Bits32, RegistryView::Bits64}},
    {.name = "SimulatedKeyOfTheOtherBitnessOnly",
     .expect = {{"simulated-key", Status::Warning,
                 "The simulated key is registered as the key's component for $O programs "
                 "($Dother.dll): a $O Sorvi.exe " +
                     kSimulatedMade + (kThis64 ? "%WINDIR%\\SysWOW64\\regsvr32.exe" : "regsvr32") +
                     " /u \"$Dother.dll\"" + kSimulatedTail}},
     .verdict = kOneWarning + kOtherSimulatedVerdict,
     .simulated = {kThis64 ? RegistryView::Bits32 : RegistryView::Bits64}},
    // No Sorvi.exe to say which bitness matters.
    {.name = "SimulatedKeyBesideAnUnusableExe",
     .expect = {{"simulated-key", Status::Warning,
                 "The simulated key is registered as the key's component for 32-bit programs "
                 "($Q) and for 64-bit programs ($R): a 32-bit or 64-bit Sorvi.exe " +
                     kSimulatedMade + "*" + kSimulatedTail}},
     .exitCode = 1,
     .verdict = kOneProblem +
                " The simulated key stands in for the key's component for 32-bit or 64-bit "
                "programs: see the simulated-key line.",
     .exeFacts = doctor::ExeFacts{{true, true, 0xAA64}, "1.0.0.0", true},
     .simulated = {RegistryView::Bits32, RegistryView::Bits64}},
    // A 32-bit Windows has one regsvr32.
    {.name = "SimulatedKeyOn32BitWindows",
     .expect = {{"simulated-key", Status::Warning,
                 "The simulated key is registered as the key's component for 32-bit programs "
                 "($Q): *with regsvr32 /u \"$Q\"" +
                     kSimulatedTail}},
     .verdict = kOneWarning + (kThis64 ? kOtherSimulatedVerdict : kSimulatedVerdict),
     .simulated = {RegistryView::Bits32},
     .windows64 = false},
    {.name = "SimulatedKeyAndAProblem",
     .tried = kValidFailed,
     .pwd = L"999999",
     .expect = {{"simulated-key", Status::Warning, "The simulated key is registered "},
                {"valid", Status::Problem, "valid failed in "}},
     .exitCode = 1,
     .verdict = kOneProblem + kSimulatedVerdict,
     .simulated = {kMine}},
    // An answer that repeats the password, plainly and JSON-escaped (where
    // its control character is written \u001f).
    {.name = "PasswordInTheAnswer",
     .tried = kBothFailed,
     .pwd = L"Zq\"\\\x1f"
            L"Zq9",
     .expect = {{"check", Status::Problem, "check failed in * ms with \"***\". " + kOtherRow},
                {"valid", Status::Problem, "valid failed in * ms with \"***\". " + kOtherRow}},
     .exitCode = 1,
     .verdict = kTwoProblems,
     .live = Answer(client::Outcome::Finished, 0,
                    "{\n\t\"msg\" : \"Zq\\\"\\\\\\u001fZq9\",\n\t\"suc\" : false\n}\n\n")},
    {.name = "RightPassword",
     .tried = kBothSucceeded,
     .pwd = harness::KeyPassword(),
     .expect = {{"valid", Status::Ok, "valid succeeded in "}},
     .verdict = "Verdict: nothing blocks the requests tried."},
    {.name = "NotElevated",
     .elevated = false,
     .expect = {{"elevation", Status::Warning,
                 "This program does not run elevated. Sorvi.exe asks for administrator rights: a "
                 "parent that is not elevated gets a consent prompt for every request. Run the "
                 "parent application as administrator."}},
     .verdict = kOneWarning},
    {.name = "ElevationUnknown",
     .elevated = std::nullopt,
     .expect = {{"elevation", Status::Warning, "Whether this program runs elevated is unknown. "}},
     .verdict = kOneWarning},
    {.name = "Elevated",
     .expect = {{"elevation", Status::Ok,
                 "This program runs elevated. Sorvi.exe asks for administrator rights, so a "
                 "parent running like this starts it without a prompt."}},
     .verdict = "Verdict: nothing blocks the requests tried."},
    {.name = "CaptureOn",
     .mine = Entry::Captured,
     .expect = {{kMineId, Status::Ok,
                 "The $B registry view registers the component as $S ($M), threading model "
                 "Apartment. A field capture stands in front of it: see the capture line."},
                {"component", Status::Ok,
                 "The component is registered for $B programs, as this $B Sorvi.exe needs: $S."},
                {"capture", Status::Warning,
                 "A field capture is on for $B programs since 2026-01-05T09:30:00Z, recording the "
                 "component's calls into $Dcaptures with the key's texts redacted; 2 capture files "
                 "are there now: turn it off with sorvi-call capture off when the case is "
                 "closed."},
                {"creation", Status::Ok,
                 "Creating the component in a $B process, as Sorvi.exe does, succeeded."}},
     .verdict = kOneWarning},
    {.name = "CaptureInTheOtherView",
     .other = Entry::Captured,
     .expect = {{kOtherId, Status::Ok,
                 "The $O registry view registers the component as * A field capture stands in "
                 "front of it: see the capture line."},
                {"capture", Status::Warning,
                 "A field capture is on for $O programs since 2026-01-05T09:30:00Z, recording the "
                 "component's calls into $Dcaptures with the key's texts in full; 2 capture files "
                 "are there now: turn it off with sorvi-call capture off --bitness " +
                     kOtherBits + " when the case is closed."}},
     .verdict = kOneWarning,
     .redact = false},
    {.name = "CaptureIntoAMissingFolder",
     .mine = Entry::Captured,
     .expect = {{"capture", Status::Warning,
                 "A field capture is on for $B programs since 2026-01-05T09:30:00Z, but its folder "
                 "$Dgone does not exist, so it records nothing: turn it off with sorvi-call "
                 "capture off when the case is closed."}},
     .verdict = kOneWarning,
     .captureFolder = "gone",
     .redact = std::nullopt},
    {.name = "CaptureNamingNoFolder",
     .mine = Entry::Captured,
     .expect = {{"capture", Status::Warning,
                 "A field capture is on for $B programs since 2026-01-05T09:30:00Z, but its "
                 "settings name no folder: turn it off with sorvi-call capture off when the case "
                 "is closed."}},
     .verdict = kOneWarning,
     .captureFolder = ""},
    // Creation through the capture fails: the capture component or the
    // component behind it.
    {.name = "CaptureFailsToCreate",
     .tried = kCheckFailed,
     .mine = Entry::Captured,
     .scenario = kNoComponent,
     .expect = {{"capture", Status::Warning, "A field capture is on for $B programs since "},
                {"creation", Status::Problem,
                 "Creating the component in a $B process, as Sorvi.exe does, failed with "
                 "0x80040154 through the field capture: either the capture component "
                 "$Dmine-capture.dll or the component's file $S does not load or gives no "
                 "component. Turn the capture off with sorvi-call capture off and run doctor "
                 "again to tell which."},
                {"check", Status::Problem,
                 "check failed in * ms with \"" + kDriver + "\". " + kDriverRow}},
     .exitCode = 1,
     .verdict = kTwoProblems,
     .probe = kNotRegistered},
    {.name = "CaptureWithoutItsComponent",
     .tried = kCheckFailed,
     .mine = Entry::CapturedWithoutItsComponent,
     .scenario = kNoComponent,
     .expect = {{"component", Status::Ok, "The component is registered for $B programs"},
                {"capture", Status::Problem,
                 "A field capture is on for $B programs since 2026-01-05T09:30:00Z, but COM cannot "
                 "load the capture component, which is not registered, so $B programs cannot "
                 "create the key's component: turn it off with sorvi-call capture off."},
                {"creation", Status::Problem,
                 "Creating the component in a $B process, as Sorvi.exe does, failed with "
                 "0x80040154: see the capture line."}},
     .exitCode = 1,
     .verdict = kThreeProblems,
     .probe = kNotRegistered},
    // The other view's capture without its component blocks nothing here.
    {.name = "CaptureWithoutItsComponentInTheOtherView",
     .other = Entry::CapturedWithoutItsComponent,
     .expect = {{"component", Status::Ok, "The component is registered for $B programs"},
                {"capture", Status::Warning,
                 "A field capture is on for $O programs since 2026-01-05T09:30:00Z, but COM cannot "
                 "load the capture component, which is not registered, so $O programs cannot "
                 "create the key's component: turn it off with sorvi-call capture off --bitness " +
                     kOtherBits + "."}},
     .verdict = kOneWarning},
    // Answers this machine does not give.
    {.name = "ExeUnversionedNotAskingForRights",
     .expect = {{"exe", Status::Warning,
                 "Sorvi.exe at $DSorvi.exe is $M, version unknown. It carries no version resource: "
                 "it may not be a Sorvi.exe of ours."},
                {"elevation", Status::Ok,
                 "This program runs elevated. This Sorvi.exe does not ask for administrator "
                 "rights, unlike a released one, so a parent running like this starts it without "
                 "a prompt."}},
     .verdict = kOneWarning,
     .exeFacts = doctor::ExeFacts{{true, true, kMyMachine}, "", false}},
    {.name = "ExeForAnotherMachine",
     .expect = {{"exe", Status::Problem,
                 "$DSorvi.exe is built for machine 0xAA64, neither x86 nor x64: use the x86 or x64 "
                 "Sorvi.exe."},
                {"component", Status::Warning,
                 "Which registration matters cannot be told, since Sorvi.exe is not usable: see "
                 "its line."}},
     .exitCode = 1,
     .verdict = kOneProblem,
     .exeFacts = doctor::ExeFacts{{true, true, 0xAA64}, "1.0.0.0", true}},
    {.name = "CodePagesAllAlike",
     .expect = {{"codepages", Status::Ok,
                 "The system's, the user's, this program's and its thread's ANSI code pages are "
                 "all 936: Sorvi reads auth input in code page 936, the ANSI code page of the "
                 "user's locale, which its thread starts with*, so a parent places it in 936."}},
     .verdict = "Verdict: nothing blocks the requests tried.",
     .codePages = doctor::CodePages{936, 936, 936, 936}},
    {.name = "CodePagesOfSystemAndUserDiffer",
     .expect = {{"codepages", Status::Warning,
                 "The ANSI code pages differ: the user's is 936, the system's (a parent's own "
                 "CP_ACP) is 1252, this program's own is 1252. Sorvi reads auth input in code "
                 "page 936, the ANSI code page of the user's locale, which its thread starts "
                 "with: a parent must encode it in 936, not in its own CP_ACP or its thread's, "
                 "or the key signs other text; text code page 936 cannot hold must be refused, "
                 "as sorvi-call does.* The tax authority (swjg) passes through the system's code "
                 "page 1252 alone, whatever the user's: a character 1252 cannot hold arrives as "
                 "its default character (such as ?), so the system locale (the language for "
                 "non-Unicode programs) must be one whose code page holds the authority's "
                 "characters."}},
     .verdict = kOneWarning,
     .codePages = doctor::CodePages{1252, 936, 1252, 936}},
    // A Chinese system locale with an English user format.
    {.name = "CodePagesOfUserAndSystemDiffer",
     .expect = {{"codepages", Status::Warning,
                 "The ANSI code pages differ: the user's is 1252, the system's (a parent's own "
                 "CP_ACP) is 936, this program's own is 936. *as sorvi-call does. The tax "
                 "authority (swjg) passes through the system's code page 936 alone, whatever the "
                 "user's: a character 936 cannot hold arrives as its default character (such as "
                 "?), so the system locale (the language for non-Unicode programs) must be one "
                 "whose code page holds the authority's characters."}},
     .verdict = kOneWarning,
     .codePages = doctor::CodePages{936, 1252, 936, 1252}},
    {.name = "CodePagesOfThisThreadDiffer",
     .expect = {{"codepages", Status::Warning,
                 "The ANSI code pages differ: the user's is 1252, this program's thread's is "
                 "936. *text code page 1252 cannot hold must be refused, as sorvi-call does."}},
     .verdict = kOneWarning,
     .codePages = doctor::CodePages{1252, 1252, 1252, 936}},
    {.name = "NoBlockForTheRequest",
     .tried = kCheckFailed,
     .expect = {{"check", Status::Problem,
                 "No block for the check request could be made (the system refuses): close other "
                 "programs and try again."}},
     .exitCode = 1,
     .verdict = kOneProblem,
     .live = doctor::LiveRun{"the system refuses", {}, 0}},
    // The newest log is the first of those written last.
    {.name = "NewestLogNamed",
     .marker = true,
     .expect = {{"logging", Status::Warning,
                 "test.ini stands beside Sorvi.exe ($Dtest.ini): every request writes a log into "
                 "$Dlog\\ under the caller's working folder. Remove test.ini unless a log is "
                 "wanted. That folder is writable. The newest log there is b.log, 20 bytes."}},
     .verdict = kOneWarning,
     .logs =
         std::vector<doctor::FileEntry>{{L"a.log", 10, 5}, {L"b.log", 20, 9}, {L"c.log", 30, 9}}},
};

// Serves for both output forms: the JSON holds the word as it is, the text form pads it to a
// column.
const char* StatusWord(Status status) {
  return status == Status::Ok ? "ok" : status == Status::Warning ? "warning" : "problem";
}

// Gives the first finding with this id, or null when there is none. The pointer leads into the
// report's own list, so the report has to outlive it; calling this on a temporary report would
// leave it dangling.
const Finding* FindingOf(const doctor::Report& report, const std::string& id) {
  for (const Finding& finding : report.findings) {
    if (finding.id == id) return &finding;
  }
  return nullptr;
}

// The fallback differs from an empty string on purpose. A detail that exists but is empty gives
// "", which SearchBareNamesAsSorvisLoader expects for a file that was not found, while a missing
// key gives "(none)" and fails that comparison.
std::string Detail(const Finding& finding, const std::string& key) {
  for (const auto& [name, value] : finding.details) {
    if (name == key) return value;
  }
  return "(none)";
}

// The JSON form carries the same findings, verdict and exit code.
void ExpectJsonMatches(const doctor::Report& report) {
  // An ASSERT in this helper leaves only the helper, so after a mismatch here the calling test
  // runs on with its remaining checks.
  const std::string json = doctor::FormatReportJson(report);
  std::string errors;
  const std::optional<Json::Value> parsed = harness::ParseJson(json, &errors, true);
  ASSERT_TRUE(parsed) << errors;
  const Json::Value& root = *parsed;
  // JsonCpp returns member names in sorted order, so the expected list has to be alphabetical.
  // Comparing the whole list also rejects a surplus key.
  EXPECT_EQ(root.getMemberNames(), (std::vector<std::string>{"exit_code", "findings", "verdict"}));
  EXPECT_EQ(root["exit_code"].asInt(), report.exitCode);
  EXPECT_EQ(root["verdict"].asString(), report.verdict);
  // Has to stop here on a mismatch, because the loop uses one index for both lists.
  ASSERT_EQ(root["findings"].size(), report.findings.size());
  for (Json::ArrayIndex i = 0; i < root["findings"].size(); ++i) {
    const Json::Value& item = root["findings"][i];
    const Finding& finding = report.findings[i];
    SCOPED_TRACE(finding.id);
    EXPECT_EQ(item.getMemberNames(), (std::vector<std::string>{"details", "id", "status", "text"}));
    EXPECT_EQ(item["id"].asString(), finding.id);
    EXPECT_EQ(item["status"].asString(), StatusWord(finding.status));
    EXPECT_EQ(item["text"].asString(), finding.text);
    // The size is compared before the values for two reasons. Surplus keys in the JSON would
    // otherwise go unnoticed, and a missing key reads as null, whose text is "", so a lost detail
    // with an empty value would pass the loop below.
    ASSERT_EQ(item["details"].size(), finding.details.size());
    for (const auto& [key, value] : finding.details)
      EXPECT_EQ(item["details"][key].asString(), value) << key;
  }
}

// What the registry and the loader answer for one view.
struct ViewAnswer {
  doctor::Registration registration;  // of the class COM creates, or the one a capture loads
  // Without a value, COM creates the component's own class.
  std::optional<std::wstring> treatAs;
  // Matters for bare names only. found is the file the loader would take and elsewhere a place it
  // does not look in; if both are empty, the name is nowhere.
  doctor::NameSearch search;
  std::optional<doctor::Registration> capture;  // the capture component's, when TreatAs names it
};

// The text matches `wanted`: its start, and its end after a "*".
bool Matches(const std::string& text, const std::string& wanted) {
  const std::size_t star = wanted.find('*');
  // Without a star only the beginning has to match, so a row can leave out an ending that varies
  // or does not matter to it.
  if (star == std::string::npos) return text.starts_with(wanted);
  const std::string head = wanted.substr(0, star);
  const std::string tail = wanted.substr(star + 1);
  // The sum of the lengths keeps head and tail from sharing characters: "ab*bc" must not match
  // "abc", which has 3 characters where 4 are needed. What the star covers is not looked at, which
  // suits run times such as the one in "check failed in * ms". Only the first star is special; a
  // second one would have to appear literally.
  return text.size() >= head.size() + tail.size() && text.starts_with(head) && text.ends_with(tail);
}

class Doctor : public testing::TestWithParam<Case> {
 protected:
  // One fresh folder for each case. It holds the copied Sorvi.exe, the stubs, the captures and the
  // log, so the cases cannot see each other's files.
  logtest::TempDir dir_;

  // Turns an Entry into answers and writes the stub files it needs into dir_. The flag says which
  // view is meant, and so which machine is right and which file names are used; without separate
  // names the two views' stubs would overwrite each other.
  ViewAnswer Make(Entry entry, bool mine) {
    ViewAnswer answer;
    doctor::Registration& registration = answer.registration;
    // The common start: registered, no file yet, threading model Apartment. The branches below
    // fill in the server or take the registration back.
    registration = {true, {}, L"Apartment"};
    const std::wstring simkey = harness::BinDir() + L"sorvi-simkey.dll";
    const fs::path stub = dir_.Path() / (mine ? "mine.dll" : "other.dll");
    switch (entry) {
      // Returns an untouched ViewAnswer, dropping the registration prepared above.
      case Entry::Absent: return {};
      case Entry::Good:
        if (mine) {
          registration.server = simkey;
        } else {
          // The test's own process could not load this bitness anyway. Doctor only has to read the
          // machine from the file's header, and for that a stub is enough.
          tooltest::WritePeStub(stub, kOtherMachine);
          registration.server = stub.wstring();
        }
        break;
      case Entry::MissingFile:
        registration.server = (dir_.Path() / "gone" / "sorvi-simkey.dll").wstring();
        break;
      case Entry::WrongMachine:
        // The two machines are the reverse of those used for a good file: this view gets the other
        // machine, the other view gets this one.
        tooltest::WritePeStub(stub, mine ? kOtherMachine : kMyMachine);
        registration.server = stub.wstring();
        break;
      case Entry::Bare:
        registration.server = L"sorvi-simkey.dll";
        // The registered name stays bare, and the full path comes from the search. isSimulatedKey
        // in Finds prefers this path for the same reason.
        answer.search.found = simkey;
        break;
      case Entry::BareElsewhere:
        registration.server = L"sorvi-simkey.dll";
        // Only the path is given out and no file is written there; the row checks how such a hit
        // is reported.
        answer.search.elsewhere = (dir_.Path() / "sorvi-simkey.dll").wstring();
        break;
      // The search stays empty in both fields, which stands for a name that no folder holds.
      case Entry::BareNowhere: registration.server = L"sorvi-simkey.dll"; break;
      case Entry::TreatAsGood:
        answer.treatAs = kStandIn;
        if (mine) {
          registration.server = simkey;
        } else {
          tooltest::WritePeStub(stub, kOtherMachine);
          registration.server = stub.wstring();
        }
        break;
      case Entry::TreatAsAbsent:
        answer.treatAs = kStandIn;
        // Undoes the registered flag set at the start, so the class that TreatAs names is unknown
        // to the registry.
        registration = {};
        break;
      case Entry::Captured:
      case Entry::CapturedWithoutItsComponent: {
        // Has to come first, because it assigns the whole answer and would wipe out a treatAs or
        // capture set earlier. The component's own registration stays good, since a capture stands
        // in front of it and does not replace it.
        answer = Make(Entry::Good, mine);
        answer.treatAs = kCapture;
        // An empty but present registration already marks the view as captured. Leaving it like
        // this is the case of a capture component that is not registered.
        answer.capture.emplace();
        if (entry == Entry::CapturedWithoutItsComponent) break;
        const fs::path dll = dir_.Path() / (mine ? "mine-capture.dll" : "other-capture.dll");
        // The capture DLL is loaded by programs of the view's bitness, so unlike the WrongMachine
        // stub it gets the machine that suits the view.
        tooltest::WritePeStub(dll, mine ? kMyMachine : kOtherMachine);
        answer.capture = doctor::Registration{true, dll.wstring(), L"Apartment"};
        break;
      }
    }
    return answer;
  }
};

TEST_P(Doctor, Finds) {
  const Case& c = GetParam();
  const fs::path exe = dir_.Path() / "Sorvi.exe";
  ASSERT_TRUE(CopyFileW(harness::SorviExe().c_str(), exe.c_str(), TRUE));
  if (c.marker) logtest::WriteBytes(dir_.Path() / "test.ini", "");
  if (c.logFile) logtest::WriteBytes(dir_.Path() / "log", "not a folder");
  // Two capture files, and what is none.
  fs::create_directories(dir_.Path() / "captures" / "capture-folder.jsonl");
  for (const char* name :
       {"capture-20260105T093000Z-1-64.jsonl", "capture-20260105T094500Z-2-32.jsonl",
        "capture-notes.txt", "old.jsonl"}) {
    logtest::WriteBytes(dir_.Path() / "captures" / name, "{}\n");
  }
  const logtest::CurrentDirectory inside(dir_.Path());
  const tooltest::ScopedScenario scenario(c.scenario);

  const ViewAnswer mine = Make(c.mine, true);
  const ViewAnswer other = Make(c.other, false);
  const auto answer = [&](RegistryView view) -> const ViewAnswer& {
    return view == kMine ? mine : other;
  };
  doctor::DoctorSystem system = doctor::SystemDoctor(harness::Start);
  system.readTreatAs = [&](RegistryView view, const std::wstring& clsid) {
    return clsid == kComponent ? answer(view).treatAs : std::nullopt;
  };
  system.readRegistration = [&](RegistryView view, const std::wstring& clsid) {
    const ViewAnswer& a = answer(view);
    if (a.capture && clsid == kCapture) return *a.capture;
    const std::wstring created = a.capture ? kComponent : a.treatAs.value_or(kComponent);
    return clsid == created ? a.registration : doctor::Registration{};
  };
  system.readCapture = [&](RegistryView view) {
    if (!answer(view).capture) return capturectl::CaptureSettings{};
    const std::wstring folder =
        c.captureFolder.empty() ? L"" : (dir_.Path() / c.captureFolder).wstring();
    return capturectl::CaptureSettings{folder, c.redact, L"2026-01-05T09:30:00Z"};
  };
  system.searchName = [&](const std::wstring& name, RegistryView view, const std::wstring& from) {
    EXPECT_EQ(name, L"sorvi-simkey.dll");
    EXPECT_EQ(from, dir_.Path().wstring() + L"\\");
    return answer(view).search;
  };
  system.isSimulatedKey = [&](const std::wstring& path) {
    return std::any_of(c.simulated.begin(), c.simulated.end(), [&](RegistryView view) {
      const ViewAnswer& a = answer(view);
      return path == (a.search.found.empty() ? a.registration.server : a.search.found);
    });
  };
  system.isWindows64 = [&] { return c.windows64; };
  system.isElevated = [&] { return c.elevated; };
  if (c.live) system.request = [&](const doctor::LiveRequest&) { return *c.live; };
  if (c.exeFacts) system.readExe = [&](const std::wstring&) { return *c.exeFacts; };
  if (c.codePages) system.readCodePages = [&] { return *c.codePages; };
  if (c.logs) {
    system.listFiles = [&](const std::wstring&, const std::wstring& pattern) {
      EXPECT_EQ(pattern, L"*.log");
      return c.logs;
    };
  }
  if (c.probe) system.probeCreation = [&](const std::wstring&, unsigned long) { return *c.probe; };
  if (c.logFolder) system.prepareLogFolder = [&](const std::wstring&) { return *c.logFolder; };

  const std::wstring prober = c.prober ? harness::BinDir() + L"sorvi-call.exe" : L"";
  const doctor::Report report = doctor::Diagnose({exe.wstring(), c.pwd, 30000, prober}, system);
  const std::string text = doctor::FormatReportText(report);
  const std::string dir = win::ToUtf8(dir_.Path().wstring() + L"\\");
  for (const Expect& expect : c.expect) {
    SCOPED_TRACE(expect.id);
    const Finding* finding = FindingOf(report, expect.id);
    ASSERT_NE(finding, nullptr) << expect.id << "\n" << text;
    EXPECT_EQ(finding->status, expect.status) << finding->text;
    const std::string wanted = Fill(expect.text, win::ToUtf8(mine.registration.server), dir);
    EXPECT_TRUE(Matches(finding->text, wanted)) << finding->text << "\nwanted: " << wanted;
    std::string word = StatusWord(expect.status);
    word.resize(8, ' ');
    EXPECT_NE(text.find(word + finding->text + "\n"), std::string::npos) << text;
  }
  EXPECT_EQ(report.exitCode, c.exitCode) << text;
  EXPECT_EQ(report.verdict, c.verdict + " " + c.tried) << text;
  EXPECT_TRUE(text.ends_with("\n" + report.verdict + "\n"));
  ExpectJsonMatches(report);
  const Finding* logging = FindingOf(report, "logging");
  ASSERT_NE(logging, nullptr);
  EXPECT_EQ(Detail(*logging, "marker_present"), c.marker ? "yes" : "no");
  if (c.marker && !c.logFile && !c.logFolder && !c.logs) {
    // The doctor's own check wrote the newest log.
    EXPECT_EQ(Detail(*logging, "writable"), "yes");
    EXPECT_TRUE(Detail(*logging, "newest_log").starts_with("Sorvi_Main_")) << logging->text;
    EXPECT_NE(Detail(*logging, "newest_log_size"), "0");
    EXPECT_NE(logging->text.find(" That folder is writable. The newest log there is Sorvi_Main_"),
              std::string::npos)
        << logging->text;
  }
  if (c.logFile) {
    EXPECT_EQ(Detail(*logging, "writable"), "no");
    EXPECT_EQ(Detail(*logging, "blocked_by"), dir + "log");
    EXPECT_EQ(logtest::ReadBytes(dir_.Path() / "log"), "not a folder");
  }
  if (c.pwd) {
    // Neither output holds the password, as it is or escaped once or twice.
    const std::string secret = win::ToUtf8(*c.pwd);
    for (const std::string& output : {text, doctor::FormatReportJson(report)}) {
      for (const std::string& form : {secret, JsonForm(secret), JsonForm(JsonForm(secret))}) {
        EXPECT_EQ(output.find(form), std::string::npos) << JsonForm(form) << "\n" << output;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Doctor, testing::ValuesIn(kCases), harness::CaseName());

// The live request's failure comes with the message table's words.
struct LiveCase {
  std::string name;
  std::string scenario;
  std::string id;
  // Set in the rows that look at valid; a check needs no password.
  std::optional<std::wstring> pwd = std::nullopt;
  std::string msg;
  std::string explanation;
  bool registered = true;  // false: neither view registers the component
};

TEST(DoctorLive, ExplainsFailuresFromTheMessageTable) {
  const std::vector<LiveCase> cases = {
      {.name = "NoKey",
       .scenario = R"({"open_status": [1]})",
       .id = "check",
       .msg = kNoKey,
       .explanation = kNoKeyRow},
      {.name = "NoComponent",
       .scenario = kNoComponent,
       .id = "check",
       .msg = kDriver,
       .explanation = kDriverRow,
       .registered = false},
      {.name = "NoComponentForValid",
       .scenario = kNoComponent,
       .id = "valid",
       .pwd = harness::KeyPassword(),
       .msg = kUnavailable,
       .explanation = kUnavailableRow,
       .registered = false},
      {.name = "WrongPassword",
       .scenario = "{}",
       .id = "valid",
       .pwd = L"999999",
       .msg = "证书密码错误",
       .explanation = KeyRow(protocol::kKeyWrongPasswordText)},
      // The key's own texts read as what they say, not as a password's fault.
      {.name = "NoKeyForValid",
       .scenario = R"({"open_status": [1]})",
       .id = "valid",
       .pwd = harness::KeyPassword(),
       .msg = "未找到USB证书设备",
       .explanation = KeyRow(protocol::kKeyNotFoundText)},
      {.name = "OpenFailsForValid",
       .scenario = R"({"open_hr": ["0x80004005"]})",
       .id = "valid",
       .pwd = harness::KeyPassword(),
       .msg = "打开设备失败",
       .explanation = KeyRow(protocol::kKeyOpenFailedText)},
      {.name = "KeyRefusesWithoutAReason",
       .scenario = R"({"error_text": "密码已锁定"})",
       .id = "valid",
       .pwd = L"999999",
       .msg = "密码已锁定",
       .explanation = kOtherRow},
  };
  for (const LiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    const tooltest::ScopedScenario scenario(c.scenario);
    doctor::DoctorSystem system = doctor::SystemDoctor(harness::Start);
    // The creation probe then meets what the registry says; with the
    // component registered well it would name the component instead.
    if (!c.registered) {
      system.readRegistration = [](RegistryView, const std::wstring&) {
        return doctor::Registration{};
      };
    }
    const doctor::Report report = doctor::Diagnose({harness::SorviExe(), c.pwd, 30000, {}}, system);
    const Finding* finding = FindingOf(report, c.id);
    ASSERT_NE(finding, nullptr);
    EXPECT_EQ(finding->status, Status::Problem);
    const std::size_t with = finding->text.find(" ms with \"");
    ASSERT_NE(with, std::string::npos) << finding->text;
    EXPECT_EQ(finding->text.substr(with), " ms with \"" + c.msg + "\". " + c.explanation);
    EXPECT_EQ(Detail(*finding, "msg"), c.msg);
    EXPECT_EQ(Detail(*finding, "document"),
              "{\n\t\"msg\" : \"" + c.msg + "\",\n\t\"suc\" : false\n}\n\n");
    EXPECT_EQ(report.exitCode, 1);
  }
}

// hello and auth only when asked, each a line of its own; what they hand
// out stays out of the report, and a failing auth fails the verdict.
TEST(DoctorLive, SignsOnlyWhenAsked) {
  struct SignCase {
    std::string name;
    std::string scenario;
    bool signProbe;
    std::vector<std::pair<std::string, Status>> lines;  // the requests' findings
    std::string tried;
  };
  const std::string failAuth =
      R"({"fail": [{"method": "CreateAuth", "call": 1, "hr": "0x80004005"}]})";
  const std::vector<SignCase> cases = {
      {"NotAsked", "{}", false, {{"check", Status::Ok}, {"valid", Status::Ok}}, kBothSucceeded},
      {"Asked",
       "{}",
       true,
       {{"check", Status::Ok}, {"valid", Status::Ok}, {"hello", Status::Ok}, {"auth", Status::Ok}},
       "check, valid, hello and auth succeeded."},
      {"AuthFails",
       failAuth,
       true,
       {{"check", Status::Ok},
        {"valid", Status::Ok},
        {"hello", Status::Ok},
        {"auth", Status::Problem}},
       "check, valid and hello succeeded, auth failed."},
  };
  for (const SignCase& c : cases) {
    SCOPED_TRACE(c.name);
    const tooltest::ScopedScenario scenario(c.scenario);
    doctor::DoctorOptions options{harness::SorviExe(), harness::KeyPassword(), 30000, {}};
    options.signProbe = c.signProbe;
    const doctor::Report report = doctor::Diagnose(options, doctor::SystemDoctor(harness::Start));
    const std::string text = doctor::FormatReportText(report);
    for (const char* id : {"check", "valid", "hello", "auth"}) {
      const auto line = std::find_if(c.lines.begin(), c.lines.end(),
                                     [id](const auto& wanted) { return wanted.first == id; });
      const Finding* finding = FindingOf(report, id);
      if (line == c.lines.end()) {
        EXPECT_EQ(finding, nullptr) << id << "\n" << text;
        continue;
      }
      ASSERT_NE(finding, nullptr) << id << "\n" << text;
      EXPECT_EQ(finding->status, line->second) << finding->text;
    }
    EXPECT_TRUE(report.verdict.ends_with(" " + c.tried)) << report.verdict;
    EXPECT_EQ(report.exitCode, c.name == "AuthFails" ? 1 : 0) << text;
    if (c.name == "AuthFails") {
      // valid took the password: the failure is not read as a refusal.
      EXPECT_NE(
          FindingOf(report, "auth")
              ->text.find("\". valid opened the key with the same password just before, so the "
                          "password is not at fault: a call after the open failed"),
          std::string::npos)
          << FindingOf(report, "auth")->text;
    }
    if (c.name == "Asked") {
      EXPECT_EQ(FindingOf(report, "hello")->text.find("a hello token, left out of this report"),
                FindingOf(report, "hello")->text.find("a hello token"));
      EXPECT_NE(FindingOf(report, "auth")
                    ->text.find("the probe text's signature, left out of "
                                "this report"),
                std::string::npos);
      EXPECT_NE(Detail(*FindingOf(report, "auth"), "document").find("\"auth\" : \"***\""),
                std::string::npos);
    }
    for (const std::string& output : {text, doctor::FormatReportJson(report)}) {
      EXPECT_EQ(output.find("SIM-HELLO-TOKEN"), std::string::npos) << output;
    }
  }
}

// The registrations as dev.sh made them in the test prefix: both views.
TEST(DoctorSystemProbes, ReadTheRealRegistrations) {
  const doctor::DoctorSystem system = doctor::SystemDoctor(harness::Start);
  const doctor::Report report =
      doctor::Diagnose({harness::SorviExe(), std::nullopt, 30000, {}}, system);
  const std::string text = doctor::FormatReportText(report);
  for (const char* id : {"registry-32", "registry-64"}) {
    SCOPED_TRACE(id);
    const Finding* finding = FindingOf(report, id);
    ASSERT_NE(finding, nullptr);
    EXPECT_EQ(Detail(*finding, "registered"), "yes") << text;
    EXPECT_TRUE(Detail(*finding, "server").ends_with("sorvi-simkey.dll")) << text;
    EXPECT_EQ(Detail(*finding, "threading_model"), "Apartment");
  }
  const Finding* mine = FindingOf(report, kThis64 ? "registry-64" : "registry-32");
  EXPECT_EQ(mine->status, Status::Ok) << text;
  EXPECT_EQ(Detail(*mine, "machine"), Fill("$M"));
  EXPECT_EQ(FindingOf(report, "component")->status, Status::Ok) << text;
  const Finding* creation = FindingOf(report, "creation");
  EXPECT_EQ(creation->status, Status::Ok) << text;
  EXPECT_EQ(Detail(*creation, "prober"), win::ToUtf8(harness::BinDir() + L"sorvi-call.exe"));
  EXPECT_EQ(Detail(*creation, "hr"), "0x00000000");
  EXPECT_EQ(FindingOf(report, "check")->status, Status::Ok) << text;
  const Finding* exe = FindingOf(report, "exe");
  EXPECT_TRUE(exe->text.ends_with(Fill(" is $M, version 1.0.0.0."))) << exe->text;
  EXPECT_EQ(Detail(*exe, "machine"), Fill("$M"));
  EXPECT_EQ(Detail(*exe, "version"), "1.0.0.0");
  EXPECT_EQ(Detail(*FindingOf(report, "elevation"), "requires_administrator"), "yes");
  const Finding* pages = FindingOf(report, "codepages");
  EXPECT_EQ(Detail(*pages, "ansi"), std::to_string(GetACP()));
  // The simulated key's mark, read from the files of both bitnesses as data.
  const Finding* simulated = FindingOf(report, "simulated-key");
  ASSERT_NE(simulated, nullptr) << text;
  EXPECT_EQ(simulated->status, Status::Warning);
  for (const char* bits : {"32", "64"}) {
    EXPECT_EQ(Detail(*simulated, std::string("file_") + bits),
              Detail(*FindingOf(report, std::string("registry-") + bits), "file"))
        << text;
  }
  EXPECT_EQ(Detail(*simulated, "answers_this_sorvi"), "yes");
  EXPECT_NE(report.verdict.find(" see the simulated-key line. check succeeded;"), std::string::npos)
      << report.verdict;
  for (const wchar_t* other : {L"sorvi-call.exe", L"Sorvi.exe", L"sorvi-hostile-crash.dll"}) {
    EXPECT_FALSE(system.isSimulatedKey(harness::BinDir() + other)) << win::ToUtf8(other);
  }
  EXPECT_FALSE(system.isSimulatedKey(harness::BinDir() + L"no-such-file.dll"));
}

// A bare name through the system's own search, as Sorvi.exe's loader would
// do it: the program's folder, the system folders and PATH, however long
// the match; the working folder and the test's own folder are not searched.
TEST(DoctorSystemProbes, SearchBareNamesAsSorvisLoader) {
  logtest::TempDir dir;
  const fs::path deep =
      dir.Path() / std::string(100, 'a') / std::string(100, 'b') / std::string(100, 'c');
  fs::create_directories(deep);
  const fs::path deepDll = deep / "sorvi-doctor-deep.dll";
  // Three folder names of 100 characters each already exceed MAX_PATH, which is 260. The check
  // makes sure that the path is long enough to need a larger buffer than that.
  ASSERT_GT(deepDll.wstring().size(), static_cast<std::size_t>(MAX_PATH));
  ASSERT_TRUE(CopyFileW((harness::BinDir() + L"sorvi-simkey.dll").c_str(), deepDll.c_str(), TRUE));
  // This copy lies in the working folder only. It has to be reported as standing elsewhere and
  // must not count as found.
  const fs::path nearDll = dir.Path() / "sorvi-doctor-nearDll.dll";
  ASSERT_TRUE(CopyFileW((harness::BinDir() + L"sorvi-simkey.dll").c_str(), nearDll.c_str(), TRUE));
  wchar_t path[4096];
  const DWORD length = GetEnvironmentVariableW(L"PATH", path, 4096);
  // The deep folder goes in front of the old PATH. If the old value does not fit the buffer,
  // GetEnvironmentVariableW returns the size it needs, 4096 or more, and leaves the buffer
  // unusable; the value is then dropped, and likewise when the variable is missing and the length
  // is 0.
  const harness::ScopedVariable onPath(
      L"PATH", deep.wstring() + L";" + std::wstring(path, length < 4096 ? length : 0));
  const logtest::CurrentDirectory inside(dir.Path());

  const struct {
    std::wstring name;
    Status status;
    std::string file, elsewhere;
  } cases[] = {
      {L"sorvi-doctor-deep.dll", Status::Ok, win::ToUtf8(deepDll.wstring()), ""},
      {L"sorvi-doctor-nearDll.dll", Status::Problem, "", win::ToUtf8(nearDll.wstring())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win::ToUtf8(c.name));
    // searchName stays the system's own, since it is what this test is about. The probes replaced
    // below keep the real registry and child processes out of the result.
    doctor::DoctorSystem system = doctor::SystemDoctor();
    system.readTreatAs = [](RegistryView, const std::wstring&) { return std::nullopt; };
    // Only this view has a registration, with the bare name of the case, so the component line
    // depends on the search alone.
    system.readRegistration = [&](RegistryView view, const std::wstring&) {
      return view == kMine ? doctor::Registration{true, c.name, L"Apartment"}
                           : doctor::Registration{};
    };
    system.probeCreation = [](const std::wstring&, unsigned long) {
      // Creation is said to succeed, so nothing but the search can turn the component line into a
      // problem.
      return doctor::CreationProbe{doctor::ProbeOutcome::Created, 0, 0, 0};
    };
    system.request = [](const doctor::LiveRequest&) { return doctor::LiveRun{}; };
    const doctor::Report report =
        doctor::Diagnose({harness::SorviExe(), std::nullopt, 30000, {}}, system);
    const std::string text = doctor::FormatReportText(report);
    const Finding* view = FindingOf(report, kMineId);
    EXPECT_EQ(Detail(*view, "file"), c.file) << text;
    EXPECT_EQ(Detail(*view, "found_elsewhere"), c.elsewhere) << text;
    // Without a file there is no header to read, so the machine is an empty text and the key is
    // still present.
    EXPECT_EQ(Detail(*view, "machine"), c.file.empty() ? "" : Fill("$M")) << text;
    EXPECT_EQ(FindingOf(report, "component")->status, c.status) << text;
  }
}

// Covers a path in a folder that does not exist and a file whose bytes are plain text.
TEST(DoctorExe, MissingOrNotAProgram) {
  logtest::TempDir dir;
  logtest::WriteBytes(dir.Path() / "Sorvi.exe", "not a program");
  const struct {
    fs::path exe;
    std::string text;
  } cases[] = {
      {dir.Path() / "absent" / "Sorvi.exe", "Sorvi.exe is not at "},
      {dir.Path() / "Sorvi.exe", " is not a program file: copy Sorvi.exe there again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win::ToUtf8(c.exe.wstring()));
    const doctor::Report report =
        doctor::Diagnose({c.exe.wstring(), std::nullopt, 30000, {}}, doctor::SystemDoctor());
    const Finding* exe = FindingOf(report, "exe");
    EXPECT_EQ(exe->status, Status::Problem);
    EXPECT_NE(exe->text.find(c.text), std::string::npos) << exe->text;
    // A program that is not usable is not run, so the report has no check line at all, not even a
    // failed one.
    EXPECT_EQ(FindingOf(report, "check"), nullptr);
    // A warning and not a problem: without a readable Sorvi.exe its bitness is unknown, so nobody
    // can say which registration matters. The exit code 1 comes from the exe line.
    EXPECT_EQ(FindingOf(report, "component")->status, Status::Warning);
    EXPECT_EQ(report.exitCode, 1);
  }
}

// Each finding's text and details; what the findings are called stays.
TEST(MaskSecret, HidesPlainAndEscapedForms) {
  const struct {
    std::string text, secret, masked;
  } cases[] = {
      {"pwd=abc and abc", "abc", "pwd=*** and ***"},
      {R"({"x" : "a\"b\\c"})", "a\"b\\c", R"({"x" : "***"})"},
      {"tab\\there", "tab\there", "***"},
      {"bell \\u001f", "\x1f", "bell ***"},
      {"密码 and 密码", "密码", "*** and ***"},
      {"aaaa", "aa", "******"},
      {"nothing here", "", "nothing here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The id and the detail's key are "abc", the secret of the first row. That row thus shows that
    // masking changes text and values but not the names by which a finding is looked up.
    doctor::Report report{{{"abc", Status::Ok, c.text, {{"abc", c.text}}}}, "abc", 0};
    report = doctor::MaskSecret(std::move(report), c.secret);
    EXPECT_EQ(report.findings[0].text, c.masked);
    EXPECT_EQ(report.findings[0].details[0].first, "abc");
    EXPECT_EQ(report.findings[0].details[0].second, c.masked);
    EXPECT_EQ(report.findings[0].id, "abc");
  }
}

}  // namespace
