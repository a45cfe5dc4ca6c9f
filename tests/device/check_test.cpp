// "check" end to end: Sorvi.exe against the simulated key, exact block bytes
// and the key's journal by literal slot number.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/device/sim_run.h"
#include "tests/support/harness.h"
#include "tests/support/table_case.h"

namespace {

using harness::PrintTo;
using simrun::FailureText;
using simrun::Join;
using simrun::SuccessText;

using simrun::kAuthority;
using simrun::kName;
using simrun::kNumber;
// The document for the simulated key's default certificate, expected wherever a case changes
// nothing that the check reads from it.
const std::string kDefaultData =
    SuccessText({{"nsrmc", kName}, {"nsrsh", kNumber}, {"swjg", kAuthority}});
// One text covers a failing call at opening, at reading and at the final close; the expected slots
// tell these cases apart.
const std::string kComponentCallFailed = FailureText("调用组件接口异常");

// QueryDeviceOpen 500, SetCertPassword 497, OpenDeviceEx 493, CloseDevice 499;
// the certificate: LoadCertificate 508, ReadOutput 489, ReadCertField 539.
const std::vector<int> kOpen{500, 497, 493};
// The load and each of the three field reads are followed by a ReadOutput that fetches the result,
// hence 489 four times.
const std::vector<int> kReadCertificate{508, 489, 539, 489, 539, 489, 539, 489};
const std::vector<int> kClose{499};

struct CheckCase {
  // Becomes the last part of the test's name through the generator below, so it must be unique in
  // its table and made of letters, digits and underscores.
  const char* name;
  // JSON that changes the simulated key's behaviour; "{}" leaves its defaults.
  const char* scenario;
  std::vector<std::wstring> extra;  // arguments besides the command and memory
  std::string blockText;
  std::vector<int> slots;
};

const CheckCase kCheckCases[] = {
    {"opened", "{}", {}, kDefaultData, Join({kOpen, kReadCertificate, kClose})},
    {"status_minus_one_is_open",
     R"({"open_status": [-1]})",
     {},
     kDefaultData,
     Join({kOpen, kReadCertificate, kClose})},
    {"status_87_is_present",
     R"({"open_status": [87]})",
     {},
     kDefaultData,
     Join({kOpen, kReadCertificate, kClose})},
    {"other_status_is_no_key",
     R"({"open_status": [5]})",
     {},
     FailureText("未检测到usbkey设备，请检查usbkey设备、驱动是否插入和安装。"),
     Join({kOpen, kClose})},
    {"open_state_nonzero_closes_first",
     R"({"query_open": 1})",
     {},
     kDefaultData,
     Join({{500, 499, 497, 493}, kReadCertificate, kClose})},
    {"component_missing",
     R"({"create_hr": "0x80040154"})",
     {},
     FailureText("请先安装驱动组件"),
     {-1}},
    {"open_hresult_fails", R"({"open_hr": ["0x80004005"]})", {}, kComponentCallFailed, kOpen},
    {"certificate_read_fails",
     R"({"fail": [{"method": "ReadCertField", "call": 2, "hr": "0x80004005"}]})",
     {},
     kComponentCallFailed,
     Join({kOpen, {508, 489, 539, 489, 539}})},
    {"final_close_fails",
     R"({"fail": [{"method": "CloseDevice", "call": 1, "hr": "0x80004005"}]})",
     {},
     kComponentCallFailed,
     Join({kOpen, kReadCertificate, kClose})},
    {"password_ignored",
     "{}",
     {L"pwd=" + harness::KeyPassword()},
     kDefaultData,
     Join({kOpen, kReadCertificate, kClose})},
};

class CheckCases : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckCases, WritesDocumentAndCallsInOrder) {
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096, client::BlockAccess::ReadWrite, 'x');
  std::vector<std::wstring> arguments{L"check"};
  arguments.insert(arguments.end(), GetParam().extra.begin(), GetParam().extra.end());
  arguments.push_back(L"memory=" + name);
  const simrun::Result result =
      simrun::RunWithSim(arguments, block, simrun::WithScenario(GetParam().scenario));
  EXPECT_TRUE(harness::AnsweredWith(result.run, GetParam().blockText));
  // Compares the whole sequence, so a call that is added, missing or out of order fails the case.
  EXPECT_EQ(simrun::Slots(result.journal), GetParam().slots);
  // The check never passes a password, whatever pwd says.
  for (const Json::Value& args : simrun::ArgsOf(result.journal, 497)) {
    EXPECT_TRUE(args[0].isNull()) << args.toStyledString();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CheckCases, testing::ValuesIn(kCheckCases), harness::CaseName());

// Field 82, the tax authority: its first comma piece through the ANSI code
// pages, or the comma-free text as the component gives it. The cases under
// code page 936 are in cp936_test.cpp.
struct AuthorityCase {
  const char* name;
  const char* fields;  // the scenario's "fields" object
  std::map<std::string, std::string> data;
  // True exactly for the rows whose field 82 has no comma, the empty and missing fields included.
  bool extraRead;          // a comma-free field is read once more
  // Rows that leave this out get 0 and run under every code page.
  unsigned onlyUnder = 0;  // the system ANSI code page the piece needs; 0: any
};

const AuthorityCase kAuthorityCases[] = {
    {"three_pieces",
     R"({"27": "N", "71": "1", "82": "A,B,C"})",
     {{"nsrmc", "N"}, {"nsrsh", "1"}, {"swjg", "A"}},
     false},
    {"no_comma",
     R"({"27": "N", "71": "1", "82": "ABC"})",
     {{"nsrmc", "N"}, {"nsrsh", "1"}, {"swjg", "ABC"}},
     true},
    {"leading_comma_is_empty",
     R"({"27": "N", "71": "1", "82": ",B"})",
     {{"nsrmc", "N"}, {"nsrsh", "1"}},
     false},
    {"trailing_comma",
     R"({"27": "N", "71": "1", "82": "A,"})",
     {{"nsrmc", "N"}, {"nsrsh", "1"}, {"swjg", "A"}},
     false},
    {"empty_middle",
     R"({"27": "N", "71": "1", "82": "A,,B"})",
     {{"nsrmc", "N"}, {"nsrsh", "1"}, {"swjg", "A"}},
     false},
    {"empty", R"({"27": "N", "71": "1", "82": ""})", {{"nsrmc", "N"}, {"nsrsh", "1"}}, true},
    {"missing", R"({"27": "N", "71": "1"})", {{"nsrmc", "N"}, {"nsrsh", "1"}}, true},
    {"name_and_number_never_split",
     R"({"27": "甲,乙", "71": "1,2", "82": "A,B"})",
     {{"nsrmc", "甲,乙"}, {"nsrsh", "1,2"}, {"swjg", "A"}},
     false},
    {"piece_lacking_in_1252",
     R"({"27": "N", "71": "1", "82": "甲乙,B"})",
     {{"nsrmc", "N"}, {"nsrsh", "1"}, {"swjg", "??"}},
     false,
     1252},
    {"comma_free_kept_in_1252",
     R"({"27": "N", "71": "1", "82": "甲乙"})",
     {{"nsrmc", "N"}, {"nsrsh", "1"}, {"swjg", "甲乙"}},
     true},
};

class AuthorityCases : public testing::TestWithParam<AuthorityCase> {};

TEST_P(AuthorityCases, TakesTheFirstPiece) {
  // Skipped rather than failed, because the system's code page belongs to the PC and the expected
  // piece holds only under the one named.
  if (GetParam().onlyUnder != 0 && GetParam().onlyUnder != GetACP()) {
    GTEST_SKIP() << "holds only under the system ANSI code page " << GetParam().onlyUnder
                 << "; on this PC it is code page " << GetACP();
  }
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096);
  simrun::Options options;
  // Wraps the row's object, giving for example {"fields": {"27": "N", "71": "1", "82": "ABC"}}.
  options.scenario = std::string(R"({"fields": )") + GetParam().fields + "}";
  const simrun::Result result = simrun::RunWithSim({L"check", L"memory=" + name}, block, options);
  const std::string blockText = SuccessText(GetParam().data);
  EXPECT_TRUE(harness::AnsweredWith(result.run, blockText));
  // The additional ReadOutput falls between the last certificate read and the close, so a
  // comma-free field ends the journal with 489, 489, 499.
  const std::vector<int> extraRead =
      GetParam().extraRead ? std::vector<int>{489} : std::vector<int>{};
  EXPECT_EQ(simrun::Slots(result.journal), Join({kOpen, kReadCertificate, extraRead, kClose}));
}

INSTANTIATE_TEST_SUITE_P(Table, AuthorityCases, testing::ValuesIn(kAuthorityCases),
                         harness::CaseName());

// One instance per run, made and released once, before the process's COM
// use ends (DllCanUnloadNow, then the unload that CoUninitialize triggers).
struct LifetimeCase {
  const char* name;
  std::vector<std::wstring> arguments;  // memory= is added
};

const LifetimeCase kLifetimeCases[] = {
    {"check", {L"check"}},
    {"check_no_key", {L"check"}},
    {"valid", {L"valid", L"pwd=" + harness::KeyPassword()}},
    {"hello", {L"hello", L"pwd=" + harness::KeyPassword()}},
    {"auth", {L"auth", L"pwd=" + harness::KeyPassword()}},
};

class LifetimeCases : public testing::TestWithParam<LifetimeCase> {};

TEST_P(LifetimeCases, OneInstanceReleasedOnceBeforeComEnds) {
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096);
  std::vector<std::wstring> arguments = GetParam().arguments;
  arguments.push_back(L"memory=" + name);
  const std::string scenario =
      std::string(GetParam().name) == "check_no_key" ? R"({"open_status": [5]})" : "{}";
  const simrun::Result result =
      simrun::RunWithSim(arguments, block, simrun::WithScenario(scenario));
  // A run that did not finish may have logged only part of its events, so the comparison below
  // would mislead.
  ASSERT_EQ(result.run.response.outcome, client::Outcome::Finished);
  std::vector<std::string> events;
  for (const Json::Value& event : result.events) {
    // Each event becomes one line, its name followed by whichever numbers it carries: a Create
    // with count 1 reads "Create 1", and an unload with live 0 reads "ProcessDetach live 0".
    std::string line = event["event"].asString();
    if (event.isMember("count")) line.append(" ").append(event["count"].asString());
    if (event.isMember("live")) line.append(" live ").append(event["live"].asString());
    events.push_back(line);
  }
  // The exact list rules out a second instance, a reference still held at the end, and a release
  // that comes only after COM has begun unloading.
  EXPECT_EQ(events, (std::vector<std::string>{"Create 1", "Release 0", "DllCanUnloadNow live 0",
                                              "ProcessDetach live 0"}));
}

INSTANTIATE_TEST_SUITE_P(Table, LifetimeCases, testing::ValuesIn(kLifetimeCases),
                         harness::CaseName());

// A DLL planted in the working folder is not found by a bare name inside
// Sorvi, although the same load finds it from a process that keeps the
// default search.
TEST(DllSearch, WorkingFolderIsLeftOut) {
  // The process ID keeps test processes running side by side out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("probe-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(folder);
  const wchar_t* const probe = L"sorvi-search-probe.dll";
  // LoadLibrary looks in the program's own folder before the working folder, so the probe is kept
  // in a separate one; found beside the program, it would prove nothing about the working folder.
  ASSERT_TRUE(CopyFileW((harness::BinDir() + L"..\\probe\\" + probe).c_str(),
                        (folder / probe).c_str(), FALSE));
  {
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    SetCurrentDirectoryW(folder.c_str());
    // The control: it shows that the planted copy can be loaded at all, so that a failure inside
    // Sorvi means the search left the folder out.
    HMODULE control = LoadLibraryW(probe);
    // Put back before the assertion, which may leave the test, and because Windows does not remove
    // a folder that is a process's working folder.
    SetCurrentDirectoryW(previous);
    ASSERT_NE(control, nullptr) << "the default search should find the planted DLL";
    // A loaded DLL's file cannot be deleted, so it is let go before the folder is removed.
    FreeLibrary(control);
  }
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096);
  // Has the simulated key try this bare name from inside Sorvi and log the attempt as a Probe
  // event.
  simrun::Options options = simrun::WithScenario(R"({"probe_dll": "sorvi-search-probe.dll"})");
  options.workingDirectory = folder.wstring();
  const simrun::Result result = simrun::RunWithSim({L"check", L"memory=" + name}, block, options);
  std::error_code ignored;
  // Removed before the assertions, which could return early; the error_code form keeps a failed
  // removal from throwing.
  std::filesystem::remove_all(folder, ignored);
  ASSERT_EQ(result.run.response.outcome, client::Outcome::Finished);
  // Wine reads an empty DLL directory as none set and keeps the working
  // folder in the search; only Windows drops it.
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  int probes = 0;
  for (const Json::Value& event : result.events) {
    if (event["event"] != "Probe") continue;
    ++probes;
    // Skips only when Wine did load the DLL; if Wine leaves the folder out, the expectations below
    // apply as on Windows.
    if (wine && !event["loaded"].isNull()) {
      GTEST_SKIP() << "Wine keeps the working folder in the DLL search: "
                   << event["loaded"].asString();
    }
    EXPECT_TRUE(event["loaded"].isNull()) << event.toStyledString();
    // This error means the module was not found, unlike a DLL that was found but has the wrong
    // format.
    EXPECT_EQ(event["error"].asUInt(), static_cast<unsigned>(ERROR_MOD_NOT_FOUND));
  }
  // Without this count, a run that logged no Probe event would pass the loop unchecked.
  EXPECT_EQ(probes, 1);
  EXPECT_TRUE(harness::AnsweredWith(result.run, kDefaultData));
}

}  // namespace
