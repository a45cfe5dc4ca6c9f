// Doctor's findings against the real Sorvi.exe and the simulated key, with
// the registry views and the elevation answer given by each case.
#include <windows.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "client/doctor.h"
#include "client/message_table.h"
#include "tests/client/tool_support.h"
#include "tests/log/log_test_support.h"
#include "tests/support/harness.h"

namespace {

namespace fs = std::filesystem;
using client::Finding;
using client::RegistryView;
using client::Status;

// Runs client::Diagnose and checks its report as findings, as text and as JSON. The table kCases
// drives the parameterised Doctor test, which copies Sorvi.exe into a temporary directory, answers
// the registry and elevation questions from the case through a DoctorSystem, and starts the copy
// through harness::Start. The started process does not see those answers: its result comes from
// the simulated key's scenario, so a case has to keep the two consistent. Expected texts are
// written once for both bitnesses and completed by Fill. The later tests use SystemDoctor's own
// probes, or call MaskSecret directly.
constexpr bool kThis64 = sizeof(void*) == 8;
// The view that matches this build; the two machine constants below turn with it. A 32-bit build
// has Bits32, kMachineX86 as its own machine and kMachineX64 as the other. The tests take
// Sorvi.exe to have the same bitness as the test program.
constexpr RegistryView kMine = kThis64 ? RegistryView::Bits64 : RegistryView::Bits32;
constexpr unsigned short kMyMachine = kThis64 ? client::kMachineX64 : client::kMachineX86;
constexpr unsigned short kOtherMachine = kThis64 ? client::kMachineX86 : client::kMachineX64;

// $B stands for this bitness ("64-bit"), $O for the other one, $M and $N
// for their machine texts, $S for the registered file of this bitness.
std::string Fill(std::string text, const std::string& server = {}) {
  // Each search resumes behind the text just put in, so a replacement that contains its own
  // placeholder cannot loop.
  const auto replace = [&text](const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  };
  replace("$B", kThis64 ? "64-bit" : "32-bit");
  replace("$O", kThis64 ? "32-bit" : "64-bit");
  replace("$M", kThis64 ? "x64, 64-bit" : "x86, 32-bit");
  replace("$N", kThis64 ? "x86, 32-bit" : "x64, 64-bit");
  // The path goes in last, so a $B or $N that happens to stand in a directory name is left as it
  // is. Without a server argument $S becomes empty text.
  replace("$S", server);
  return text;
}

// The state of one view's registration, turned into a path and, where needed, a file by
// Doctor::Make. WrongMachine is a file that exists but is built for the opposite bitness of the
// view that names it.
enum class Entry { Good, Absent, MissingFile, WrongMachine };

// One finding a case asks for, looked up by its id, so the order in the list is free. Findings
// left out still count in the exit code and the verdict: NeitherView lists one problem while its
// verdict says 2.
struct Expect {
  std::string id;
  Status status;
  std::string text;  // the finding's text starts with this, after Fill
};

// One row of kCases. The rows are initialised by position, so a member added in the middle shifts
// the values behind it and the rows must be adapted with it.
struct Case {
  std::string name;
  Entry mine = Entry::Good;
  Entry other = Entry::Good;
  // JSON for the simulated key. With {} its check succeeds and it accepts the password 123456, as
  // BothViews and RightPassword show.
  std::string scenario = "{}";
  std::optional<std::wstring> pwd;
  bool marker = false;
  // Three answers: true, false and, with nullopt, unknown. False and unknown lead to different
  // warning texts, so a row must not use one for the other.
  std::optional<bool> elevated = true;
  std::vector<Expect> expect;
  int exitCode = 0;
  std::string verdict;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing test would show the parameter as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string kNoKey = win::ToUtf8(device::kNoKeyFound);
const std::string kDriver = win::ToUtf8(device::kDriverMissing);
// The explanation expected behind a failure: the row's when, one space, its action. Built from the
// table, it follows a change of the wording there.
const std::string kNoKeyRow = std::string(device::FindMessageRow(device::kNoKeyFound).when) + " " +
                              std::string(device::FindMessageRow(device::kNoKeyFound).action);
const std::string kDriverRow = std::string(device::FindMessageRow(device::kDriverMissing).when) +
                               " " +
                               std::string(device::FindMessageRow(device::kDriverMissing).action);
const std::string kOtherRow =
    std::string(device::kOtherMessage.when) + " " + std::string(device::kOtherMessage.action);
// What the simulated key gives when it cannot be created, as an absent
// component does.
const std::string kNoComponent = R"({"create_hr": "0x80040154"})";
const std::string kTwoProblems =
    "Verdict: requests fail here (2 problems): mend the problem lines above, the first one first.";

// The constants and Fill used here must stand above: variables of one source file are initialised
// in order, and kNoComponent would otherwise be read before it is built. The id of the own view
// comes from the placeholder: "64-bit" cut to two characters gives registry-64. Where the own
// registration is absent or unusable the scenario is kNoComponent, so that the live check fails as
// well and the verdict counts 2 problems.
const std::vector<Case> kCases = {
    {"BothViews",
     Entry::Good,
     Entry::Good,
     "{}",
     std::nullopt,
     false,
     true,
     {{"registry-32", Status::Ok, "The 32-bit registry view registers the component as "},
      {"registry-64", Status::Ok, "The 64-bit registry view registers the component as "},
      {"component", Status::Ok,
       "The component is registered for $B programs, as this $B Sorvi.exe needs: $S."},
      {"check", Status::Ok, "check succeeded in "}},
     0,
     "Verdict: nothing blocks a request."},
    {"OtherViewOnly",
     Entry::Absent,
     Entry::Good,
     kNoComponent,
     std::nullopt,
     false,
     true,
     {{"registry-" + Fill("$B").substr(0, 2), Status::Warning,
       "The $B registry view has no registration of the component."},
      {"component", Status::Problem,
       "The component is registered for $O programs only and this Sorvi.exe is $B: use the $O "
       "Sorvi.exe."},
      {"check", Status::Problem, "check failed in "}},
     1,
     kTwoProblems},
    {"NeitherView",
     Entry::Absent,
     Entry::Absent,
     kNoComponent,
     std::nullopt,
     false,
     true,
     {{"component", Status::Problem,
       "The component is not registered for $B programs: install the USB key's driver package."}},
     1,
     kTwoProblems},
    {"FileMissing",
     Entry::MissingFile,
     Entry::Good,
     kNoComponent,
     std::nullopt,
     false,
     true,
     {{"registry-" + Fill("$B").substr(0, 2), Status::Warning,
       "The $B registry view names the component file $S, which does not exist."},
      {"component", Status::Problem,
       "The component is registered for $B programs, but its file $S does not exist: reinstall "
       "the USB key's driver package. For $O programs it is registered well: the $O Sorvi.exe "
       "would work."}},
     1,
     kTwoProblems},
    {"WrongMachine",
     Entry::WrongMachine,
     Entry::Good,
     kNoComponent,
     std::nullopt,
     false,
     true,
     {{"registry-" + Fill("$B").substr(0, 2), Status::Warning,
       "The $B registry view registers the component as $S ($N), threading model Apartment. "
       "That file does not suit $B programs."},
      {"component", Status::Problem,
       "The component registered for $B programs, $S, is $N, which this $B Sorvi.exe cannot "
       "load: reinstall the USB key's driver package."}},
     1,
     kTwoProblems},
    {"MarkerBesideExe",
     Entry::Good,
     Entry::Good,
     "{}",
     std::nullopt,
     true,
     true,
     {{"logging", Status::Warning, "test.ini stands beside Sorvi.exe ("},
      {"check", Status::Ok, "check succeeded in "}},
     0,
     "Verdict: nothing blocks a request (1 warning above)."},
    {"NoKey",
     Entry::Good,
     Entry::Good,
     R"({"open_status": [1]})",
     std::nullopt,
     false,
     true,
     {{"check", Status::Problem, "check failed in "}},
     1,
     "Verdict: requests fail here (1 problem): mend the problem lines above, the first one "
     "first."},
    {"WrongPassword",
     Entry::Good,
     Entry::Good,
     "{}",
     L"Wrong-\"Pw\\9",
     false,
     true,
     {{"check", Status::Ok, "check succeeded in "}, {"valid", Status::Problem, "valid failed in "}},
     1,
     "Verdict: requests fail here (1 problem): mend the problem lines above, the first one "
     "first."},
    {"RightPassword",
     Entry::Good,
     Entry::Good,
     "{}",
     L"123456",
     false,
     true,
     {{"valid", Status::Ok, "valid succeeded in "}},
     0,
     "Verdict: nothing blocks a request."},
    {"NotElevated",
     Entry::Good,
     Entry::Good,
     "{}",
     std::nullopt,
     false,
     false,
     {{"elevation", Status::Warning,
       "This program does not run elevated. Sorvi.exe asks for administrator rights: a parent "
       "that is not elevated gets a consent prompt for every request. Run the parent "
       "application as administrator."}},
     0,
     "Verdict: nothing blocks a request (1 warning above)."},
    {"ElevationUnknown",
     Entry::Good,
     Entry::Good,
     "{}",
     std::nullopt,
     false,
     std::nullopt,
     {{"elevation", Status::Warning, "Whether this program runs elevated is unknown. "}},
     0,
     "Verdict: nothing blocks a request (1 warning above)."},
    {"Elevated",
     Entry::Good,
     Entry::Good,
     "{}",
     std::nullopt,
     false,
     true,
     {{"elevation", Status::Ok,
       "This program runs elevated. Sorvi.exe asks for administrator rights, so a parent "
       "running like this starts it without a prompt."}},
     0,
     "Verdict: nothing blocks a request."},
};

const char* StatusWord(Status status) {
  return status == Status::Ok ? "ok" : status == Status::Warning ? "warning" : "problem";
}

// The pointer leads into report.findings, so it holds as long as the report lives unchanged. An id
// that is not there gives nullptr, which DoctorExe uses to show that no check took place.
const Finding* FindingOf(const client::Report& report, const std::string& id) {
  for (const Finding& finding : report.findings) {
    if (finding.id == id) return &finding;
  }
  return nullptr;
}

// A missing key gives "(none)", which differs from an empty value, so a comparison fails with a
// readable text.
std::string Detail(const Finding& finding, const std::string& key) {
  for (const auto& [name, value] : finding.details) {
    if (name == key) return value;
  }
  return "(none)";
}

// The JSON form carries the same findings, verdict and exit code.
void ExpectJsonMatches(const client::Report& report) {
  const std::string json = client::FormatReportJson(report);
  Json::CharReaderBuilder builder;
  // Strict mode makes the reader refuse comments and repeated member names, so the report has to
  // be plain JSON.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  ASSERT_TRUE(reader->parse(json.data(), json.data() + json.size(), &root, &errors)) << errors;
  // getMemberNames returns sorted names, hence the alphabetical lists here and for each item
  // below. A member too many or too few fails the comparison.
  EXPECT_EQ(root.getMemberNames(), (std::vector<std::string>{"exit_code", "findings", "verdict"}));
  EXPECT_EQ(root["exit_code"].asInt(), report.exitCode);
  EXPECT_EQ(root["verdict"].asString(), report.verdict);
  ASSERT_EQ(root["findings"].size(), report.findings.size());
  for (Json::ArrayIndex i = 0; i < root["findings"].size(); ++i) {
    const Json::Value& item = root["findings"][i];
    const Finding& finding = report.findings[i];
    EXPECT_EQ(item.getMemberNames(), (std::vector<std::string>{"details", "id", "status", "text"}));
    EXPECT_EQ(item["id"].asString(), finding.id);
    EXPECT_EQ(item["status"].asString(), StatusWord(finding.status));
    EXPECT_EQ(item["text"].asString(), finding.text);
    // Equal sizes, together with the lookup of each key below, tie the two sets together. A key
    // standing twice in the details would become one JSON member and fail here.
    ASSERT_EQ(item["details"].size(), finding.details.size()) << finding.id;
    for (const auto& [key, value] : finding.details)
      EXPECT_EQ(item["details"][key].asString(), value);
  }
}

class Doctor : public testing::TestWithParam<Case> {
 protected:
  // Owned by the fixture, so it outlives the locals of the test body, and each case works in a
  // directory of its own.
  logtest::TempDir dir_;

  // The registration of one view for `entry`, and the file it names.
  client::Registration Make(Entry entry, bool mine) {
    client::Registration registration{true, {}, L"Apartment"};
    // Two names, because one case can need a stub for both views: WrongMachine for the own view
    // and Good for the other write mine.dll and other.dll.
    const fs::path stub = dir_.Path() / (mine ? "mine.dll" : "other.dll");
    switch (entry) {
      case Entry::Absent: return {};
      case Entry::Good:
        if (mine) {
          registration.server = harness::BinDir() + L"sorvi-simkey.dll";
        } else {
          tooltest::WritePeStub(stub, kOtherMachine);
          registration.server = stub.wstring();
        }
        break;
      case Entry::MissingFile:
        // Nothing here creates the folder "gone", so the path is well formed but leads to no file.
        registration.server = (dir_.Path() / "gone" / "sorvi-simkey.dll").wstring();
        break;
      case Entry::WrongMachine:
        // A 64-bit build gives its own view an x86 stub, and would give the 32-bit view an x64
        // one.
        tooltest::WritePeStub(stub, mine ? kOtherMachine : kMyMachine);
        registration.server = stub.wstring();
        break;
    }
    return registration;
  }
};

TEST_P(Doctor, Finds) {
  const Case& c = GetParam();
  const fs::path exe = dir_.Path() / "Sorvi.exe";
  // The copy lets test.ini stand beside the program without touching the build directory. TRUE
  // makes the copy fail if the target already exists.
  ASSERT_TRUE(CopyFileW(harness::SorviExe().c_str(), exe.c_str(), TRUE));
  if (c.marker) logtest::WriteBytes(dir_.Path() / "test.ini", "");
  // Declared in the body so that it ends before dir_ does: Windows does not remove a directory
  // that is still some process's current one.
  const logtest::CurrentDirectory inside(dir_.Path());
  const tooltest::ScopedScenario scenario(c.scenario);

  const client::Registration mine = Make(c.mine, true);
  const client::Registration other = Make(c.other, false);
  client::DoctorSystem system;
  // The lambdas hold mine, other and c by reference, and these outlive the Diagnose call below.
  system.readRegistration = [&](RegistryView view) { return view == kMine ? mine : other; };
  system.isElevated = [&] { return c.elevated; };
  system.run = harness::Start;

  const client::Report report = client::Diagnose({exe.wstring(), c.pwd, 30000}, system);
  const std::string text = client::FormatReportText(report);
  for (const Expect& expect : c.expect) {
    const Finding* finding = FindingOf(report, expect.id);
    ASSERT_NE(finding, nullptr) << expect.id << "\n" << text;
    EXPECT_EQ(finding->status, expect.status) << finding->text;
    // $S becomes the path of the own view, so an expected text can name that file but not the
    // other view's. Comparing the beginning leaves the rest free, such as the measured time after
    // "check succeeded in ".
    const std::string wanted = Fill(expect.text, win::ToUtf8(mine.server));
    EXPECT_EQ(finding->text.substr(0, wanted.size()), wanted) << finding->text;
    std::string word = StatusWord(expect.status);
    // The text report pads the status word to 8 columns: "ok" gets six blanks, "warning" and
    // "problem" one.
    word.resize(8, ' ');
    EXPECT_NE(text.find(word + finding->text + "\n"), std::string::npos) << text;
  }
  EXPECT_EQ(report.exitCode, c.exitCode) << text;
  EXPECT_EQ(report.verdict, c.verdict) << text;
  EXPECT_TRUE(text.ends_with("\n" + c.verdict + "\n"));
  ExpectJsonMatches(report);
  const Finding* logging = FindingOf(report, "logging");
  ASSERT_NE(logging, nullptr);
  EXPECT_EQ(Detail(*logging, "marker_present"), c.marker ? "yes" : "no");
  if (c.marker) {
    // The doctor's own check wrote the newest log.
    EXPECT_EQ(Detail(*logging, "writable"), "yes");
    EXPECT_TRUE(Detail(*logging, "newest_log").starts_with("Sorvi_Main_")) << logging->text;
    EXPECT_NE(Detail(*logging, "newest_log_size"), "0");
    EXPECT_NE(logging->text.find(" That folder is writable. The newest log there is Sorvi_Main_"),
              std::string::npos)
        << logging->text;
  }
  // The password reaches Sorvi.exe but must not come back in either output, whether the valid
  // request succeeds or fails.
  if (c.pwd) {
    const std::string secret = win::ToUtf8(*c.pwd);
    EXPECT_EQ(text.find(secret), std::string::npos);
    EXPECT_EQ(client::FormatReportJson(report).find(secret), std::string::npos);
  }
}

// gtest wants these names unique and made of letters, digits and underscores, so the name of a new
// case must keep to that.
INSTANTIATE_TEST_SUITE_P(Cases, Doctor, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// The live request's failure comes with the message table's words.
struct LiveCase {
  std::string scenario;
  std::string id;
  std::optional<std::wstring> pwd;
  std::string msg;
  std::string explanation;
};

TEST(DoctorLive, ExplainsFailuresFromTheMessageTable) {
  const std::vector<LiveCase> cases = {
      {R"({"open_status": [1]})", "check", std::nullopt, kNoKey, kNoKeyRow},
      {kNoComponent, "check", std::nullopt, kDriver, kDriverRow},
      {"{}", "valid", L"999999", "证书密码错误", kOtherRow},
  };
  for (const LiveCase& c : cases) {
    // Made anew in each round, so that one case's scenario has ended before the next is set.
    const tooltest::ScopedScenario scenario(c.scenario);
    client::DoctorSystem system = client::SystemDoctor();
    system.run = harness::Start;
    const client::Report report = client::Diagnose({harness::SorviExe(), c.pwd, 30000}, system);
    const Finding* finding = FindingOf(report, c.id);
    ASSERT_NE(finding, nullptr);
    EXPECT_EQ(finding->status, Status::Problem);
    // The text in front holds the measured time, which differs from run to run, so the exact
    // comparison starts at " ms with".
    const std::size_t with = finding->text.find(" ms with \"");
    ASSERT_NE(with, std::string::npos) << finding->text;
    EXPECT_EQ(finding->text.substr(with), " ms with \"" + c.msg + "\". " + c.explanation);
    EXPECT_EQ(Detail(*finding, "msg"), c.msg);
    EXPECT_EQ(Detail(*finding, "document"),
              "{\n\t\"msg\" : \"" + c.msg + "\",\n\t\"suc\" : false\n}\n\n");
    EXPECT_EQ(report.exitCode, 1);
  }
}

// The registrations as dev.sh made them in the test prefix: both views.
TEST(DoctorSystemProbes, ReadTheRealRegistrations) {
  client::DoctorSystem system = client::SystemDoctor();
  system.run = harness::Start;
  const client::Report report =
      client::Diagnose({harness::SorviExe(), std::nullopt, 30000}, system);
  const std::string text = client::FormatReportText(report);
  for (const char* id : {"registry-32", "registry-64"}) {
    const Finding* finding = FindingOf(report, id);
    ASSERT_NE(finding, nullptr);
    EXPECT_EQ(Detail(*finding, "registered"), "yes") << text;
    EXPECT_TRUE(Detail(*finding, "server").ends_with("sorvi-simkey.dll")) << text;
    EXPECT_EQ(Detail(*finding, "threading_model"), "Apartment");
  }
  // The status is checked for the view of this bitness. The loop above has already asserted that
  // both ids exist, so the pointer can be used directly.
  const Finding* mine = FindingOf(report, kThis64 ? "registry-64" : "registry-32");
  EXPECT_EQ(mine->status, Status::Ok) << text;
  EXPECT_EQ(Detail(*mine, "machine"), Fill("$M"));
  EXPECT_EQ(FindingOf(report, "component")->status, Status::Ok) << text;
  EXPECT_EQ(FindingOf(report, "check")->status, Status::Ok) << text;
  const Finding* exe = FindingOf(report, "exe");
  EXPECT_TRUE(exe->text.ends_with(Fill(" is $M, version 1.0.0.0."))) << exe->text;
  EXPECT_EQ(Detail(*exe, "machine"), Fill("$M"));
  EXPECT_EQ(Detail(*exe, "version"), "1.0.0.0");
  EXPECT_EQ(Detail(*FindingOf(report, "elevation"), "requires_administrator"), "yes");
  const Finding* pages = FindingOf(report, "codepages");
  // The code page depends on the machine, so the expected value is asked from the system and not
  // written down.
  EXPECT_EQ(Detail(*pages, "ansi"), std::to_string(GetACP()));
}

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
    const client::Report report =
        client::Diagnose({c.exe.wstring(), std::nullopt, 30000}, client::SystemDoctor());
    const Finding* exe = FindingOf(report, "exe");
    EXPECT_EQ(exe->status, Status::Problem);
    EXPECT_NE(exe->text.find(c.text), std::string::npos) << exe->text;
    // No check finding at all, as opposed to a failed one: without a usable program file no
    // request is tried.
    EXPECT_EQ(FindingOf(report, "check"), nullptr);
    EXPECT_EQ(FindingOf(report, "component")->status, Status::Warning);
    EXPECT_EQ(report.exitCode, 1);
  }
}

TEST(MaskSecret, HidesPlainAndEscapedForms) {
  // The secret is masked as it stands and in its JSON-escaped form: a real tab in the secret also
  // matches the two characters \t in the text. Each match becomes three stars whatever its length,
  // so "aaaa" with "aa" gives two matches and six stars. An empty secret leaves the text alone.
  const struct {
    std::string text, secret, masked;
  } cases[] = {
      {"pwd=abc and abc", "abc", "pwd=*** and ***"},
      {R"({"x" : "a\"b\\c"})", "a\"b\\c", R"({"x" : "***"})"},
      {"tab\\there", "tab\there", "***"},
      {"aaaa", "aa", "******"},
      {"nothing here", "", "nothing here"},
  };
  for (const auto& c : cases) EXPECT_EQ(client::MaskSecret(c.text, c.secret), c.masked) << c.text;
}

}  // namespace
