// selftest-run SIMKEY.dll PROGRAM...: the self-test of one Windows PC, as
// selftest.cmd beside it starts it. It registers the simulated key SIMKEY.dll
// of its folder for programs of its own bitness, runs each test program of
// its folder, unregisters the key and tallies their JUnit XML; a summary of
// its own, selftest.xml, gives the verdict for every outcome. Whatever the
// registry or the folder's path hold is only compared and printed, never
// run: that is why this is a program and not part of the script. It says
// each change it makes to the machine as it makes it, and follows no link
// where it writes: a results folder or file that is one is refused.
//
// Exit codes: 0 every test passed, 1 a test failed, 2 a step could not be
// done, 3 the component's class is registered by something else.
#include <windows.h>

#include <cwchar>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "client/parent_request.h"
#include "device/cert_contract.h"
#include "sim/simulated_key.h"
#include "tests/selftest/class_registration.h"
#include "tests/selftest/summary.h"
#include "tests/selftest/tally.h"
#include "win/code_page.h"
#include "win/links.h"
#include "win/module_path.h"
#include "win/unique_resource.h"

namespace {

using selftest::Step;
using selftest::StepState;

enum ExitCode : int { kAllPassed = 0, kTestFailed = 1, kStepNotDone = 2, kRefused = 3 };

constexpr std::wstring_view kArch = sizeof(void*) == 8 ? L"x64" : L"x86";
constexpr std::wstring_view kSummaryFile = L"selftest.xml";
constexpr std::string_view kRegisterStep = "register the simulated key";
constexpr std::string_view kUnregisterStep = "unregister the simulated key";

// What a program runs here besides all its tests.
struct ProgramOptions {
  std::wstring_view program;
  std::wstring_view extra;
};
// This one's probe DLL exists only in the build tree.
constexpr ProgramOptions kProgramOptions[] = {
    {L"device_e2e_tests", L"--gtest_filter=-DllSearch.WorkingFolderIsLeftOut"},
};

std::string Utf8(std::wstring_view text) { return win::ToUtf8(text); }

// Whether what goes to `out` now is the start of what it holds: a file
// appended to already holds something.
bool AtStart(HANDLE out) {
  if (GetFileType(out) != FILE_TYPE_DISK) return true;
  LARGE_INTEGER size{};
  return GetFileSizeEx(out, &size) && size.QuadPart == 0;
}

// One line on standard output: as text on a console; to a file or a pipe as
// UTF-8, a byte-order mark before the first line when it starts the output.
// No code page holds every path, and the console's would turn the rest into
// question marks.
void Say(std::wstring_view line) {
  static bool started = false;
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  const std::wstring text = std::wstring(line) + L"\r\n";
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(out, &mode)) {
    WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  std::string bytes = win::ToUtf8(text);
  if (!started && AtStart(out)) bytes.insert(0, "\xEF\xBB\xBF");
  started = true;
  WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::wstring Hex(HRESULT hr) {
  wchar_t text[16];
  std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// A name of this folder's files, as selftest.cmd passes them: nothing that
// could reach another folder.
bool IsPlainName(std::wstring_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (const wchar_t c : name) {
    const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                    (c >= L'0' && c <= L'9') || c == L'-' || c == L'_' ||
                    (c == L'.' && name.front() != L'.');
    if (!ok) return false;
  }
  return true;
}

bool EndsWith(std::wstring_view text, std::wstring_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool SamePath(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::wstring ErrorText(DWORD error) { return L"(error " + std::to_wstring(error) + L")"; }

constexpr std::wstring_view kLink = L"a link or a junction, which the self-test does not follow";

// `path` written anew with `bytes`; empty, or why not. A link there is
// refused, an old file removed first, and the new one made with CREATE_NEW,
// which refuses a link to nothing too: some systems show that as nothing.
std::wstring WriteAnew(const std::wstring& path, const std::string& bytes) {
  if (win::IsLink(path)) return path + L" is " + std::wstring(kLink);
  if (!DeleteFileW(path.c_str())) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return path + L" cannot be removed " + ErrorText(error);
  }
  const win::UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS) {
      return path + L" is held by something that is no file, such as a link to nothing";
    }
    return path + L" cannot be made " + ErrorText(error);
  }
  DWORD written = 0;
  if (!WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    const DWORD error = GetLastError();
    return path + L" cannot be written " + ErrorText(error);
  }
  if (written != bytes.size()) return path + L" cannot be written whole";
  return {};
}

std::optional<std::string> ReadWhole(const std::wstring& path) {
  std::ifstream file(std::filesystem::path(path), std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Where the results go. The test programs take the path of their XML as
// narrow text in the system's ANSI code page, so `given` is a form of the
// folder that survives it: the folder's own path or its short one.
struct ResultsFolder {
  std::wstring shown;  // ends in a backslash
  std::wstring given;  // the same folder; ends in a backslash
  bool made = false;   // by this run
};

std::optional<std::wstring> AnsiSafeForm(const std::wstring& folder) {
  if (win::WideToNarrowExact(folder, win::CodePage::SystemAnsi)) return folder;
  const DWORD size = GetShortPathNameW(folder.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring shortForm(size, L'\0');
  const DWORD length = GetShortPathNameW(folder.c_str(), shortForm.data(), size);
  if (length == 0 || length >= size) return std::nullopt;
  shortForm.resize(length);
  if (win::WideToNarrowExact(shortForm, win::CodePage::SystemAnsi)) return shortForm;
  return std::nullopt;
}

// The folder made as needed and the summary written into it first: that
// it can be written is known before anything else is done. Neither the
// folder nor any of `files` in it may be a link. Empty: it can be used;
// else why not.
std::wstring TryResultsFolder(const std::wstring& folder, const std::string& summary,
                              const std::vector<std::wstring>& files, ResultsFolder& chosen) {
  if (win::IsLink(folder)) return L"it is " + std::wstring(kLink);
  bool made = true;
  if (!CreateDirectoryW(folder.c_str(), nullptr)) {
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) return L"it cannot be made " + ErrorText(error);
    made = false;
  }
  if (!IsFolder(folder)) return L"something that is no folder stands there";
  for (const std::wstring& file : files) {
    const std::wstring path = folder + L"\\" + file;
    if (win::IsLink(path)) return path + L" is " + std::wstring(kLink);
  }
  const std::optional<std::wstring> given = AnsiSafeForm(folder);
  if (!given) {
    return L"the test programs cannot write to a path the ANSI code page " +
           std::to_wstring(GetACP()) + L" does not hold";
  }
  std::wstring whyNot = WriteAnew(folder + L"\\" + std::wstring(kSummaryFile), summary);
  if (!whyNot.empty()) return whyNot;
  chosen = {folder + L"\\", *given + L"\\", made};
  return {};
}

std::wstring MadeNow(const ResultsFolder& folder) { return folder.made ? L" (made now)" : L""; }

// The results go beside this program, else to the temporary folder; every
// file of them is named in `files`.
std::optional<ResultsFolder> ChooseResultsFolder(const std::wstring& here,
                                                 const std::string& summary,
                                                 const std::vector<std::wstring>& files) {
  ResultsFolder chosen;
  const std::wstring beside = here + L"results";
  const std::wstring whyNotBeside = TryResultsFolder(beside, summary, files, chosen);
  if (whyNotBeside.empty()) {
    Say(L"The results go to " + chosen.shown + MadeNow(chosen) + L".");
    return chosen;
  }
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  std::wstring whyNotTemp = L"there is no temporary folder";
  std::wstring inTemp;
  if (length > 0 && length <= MAX_PATH) {
    inTemp = std::wstring(temp, length) + L"sorvi-selftest-" + std::wstring(kArch);
    whyNotTemp = TryResultsFolder(inTemp, summary, files, chosen);
  }
  Say(L"The results cannot go to " + beside + L": " + whyNotBeside + L".");
  if (whyNotTemp.empty()) {
    Say(L"They go to " + inTemp + L" instead" + MadeNow(chosen) + L".");
    return chosen;
  }
  Say(L"Nor to " + (inTemp.empty() ? std::wstring(L"the temporary folder") : inTemp) + L": " +
      whyNotTemp + L".");
  Say(L"Could not write the results anywhere: nothing was changed, nothing ran.");
  return std::nullopt;
}

// A registry text as printed: control characters, which a console could
// take as commands of its own, shown as \xNN.
std::wstring Shown(const std::optional<std::wstring>& value) {
  if (!value) return L"(none)";
  std::wstring shown;
  for (const wchar_t c : *value) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      wchar_t escaped[8];
      std::swprintf(escaped, 8, L"\\x%02X", static_cast<unsigned>(c));
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

std::wstring ResultsFile(const std::wstring& program) { return program + L".xml"; }

// Starts `program` of this folder with its standard handles passed on, so
// that its progress shows where this program's does, and waits for it. Its
// results file is made anew, empty, first: the program opens it as it
// finds it. Returns why it did not run, or empty.
std::wstring RunProgram(const std::wstring& here, const std::wstring& program,
                        const ResultsFolder& results) {
  const std::wstring whyNot = WriteAnew(results.shown + ResultsFile(program), {});
  if (!whyNot.empty()) return L"its results file cannot be made anew: " + whyNot;
  const std::wstring exe = here + program + L".exe";
  std::vector<std::wstring> arguments{
      exe, L"--gtest_output=xml:" + results.given + ResultsFile(program)};
  for (const ProgramOptions& options : kProgramOptions) {
    if (options.program == program) arguments.emplace_back(options.extra);
  }
  std::wstring commandLine = client::BuildCommandLine(arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return L"it could not be started " + ErrorText(GetLastError());
  }
  const win::UniqueHandle processHandle(process.hProcess);
  const win::UniqueHandle threadHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  return {};
}

std::string Counted(int passed, int failed, int skipped) {
  std::string text = std::to_string(passed) + " passed, " + std::to_string(failed) + " failed";
  if (skipped > 0) text += ", " + std::to_string(skipped) + " skipped";
  return text;
}

struct Totals {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
};

// The program's results as a step of the summary, its line printed. It
// passed when it finished, nothing failed and something passed.
Step TallyProgram(const std::wstring& program, const ResultsFolder& results,
                  const std::wstring& notRun, Totals& totals) {
  Step step{Utf8(program), StepState::Passed, {}, {}};
  const std::optional<std::string> xml = ReadWhole(results.shown + ResultsFile(program));
  const selftest::ProgramTally tally = selftest::TallyResults(xml.value_or(""));
  if (!xml || !tally.complete) {
    const std::wstring why =
        !notRun.empty() ? notRun : L"no complete results: the program did not finish";
    Say(program + L": " + why);
    ++totals.failed;
    return {Utf8(program), StepState::Failed, Utf8(why), {}};
  }
  const std::string counted = Counted(tally.passed, tally.failed, tally.skipped);
  Say(program + L": " + win::FromUtf8(counted));
  for (const selftest::CaseNote& note : tally.failures) {
    step.detail += "failed " + note.name + ": " + note.message + "\n";
  }
  for (const selftest::CaseNote& note : tally.skips) {
    Say(L"    skipped " + win::FromUtf8(note.name) + L": " + win::FromUtf8(note.message));
    step.detail += "skipped " + note.name + ": " + note.message + "\n";
  }
  totals.passed += tally.passed;
  totals.failed += tally.failed;
  totals.skipped += tally.skipped;
  if (tally.failed > 0) {
    step.state = StepState::Failed;
    step.message = counted;
  } else if (tally.passed == 0) {
    step.state = StepState::Failed;
    step.message = counted + ": nothing passed";
  }
  return step;
}

struct Run {
  std::wstring here;  // this program's folder, ending in a backslash
  std::wstring dll;   // the simulated key's full path
  std::vector<std::wstring> programs;
  ResultsFolder results;
  Step registration{std::string(kRegisterStep), StepState::Passed, {}, {}};
  std::vector<Step> ran;  // one for each program that ran, in order
  std::optional<Step> unregistration;
};

std::string Suite() { return "Sorvi self-test " + Utf8(kArch); }

// The summary of the run as it stands: the programs that did not run, with
// `notRun` as the reason.
int Finish(const Run& run, int code, std::string_view notRun) {
  std::vector<Step> steps{run.registration};
  steps.insert(steps.end(), run.ran.begin(), run.ran.end());
  for (std::size_t i = run.ran.size(); i < run.programs.size(); ++i) {
    steps.push_back({Utf8(run.programs[i]), StepState::Skipped, std::string(notRun), {}});
  }
  if (run.unregistration) steps.push_back(*run.unregistration);
  const std::wstring whyNot = WriteAnew(run.results.shown + std::wstring(kSummaryFile),
                                        selftest::SummaryDocument(Suite(), steps));
  if (!whyNot.empty()) {
    Say(L"Could not write the summary: " + whyNot + L".");
    return kStepNotDone;
  }
  Say(L"Summary: " + run.results.shown + std::wstring(kSummaryFile));
  return code;
}

int Refuse(Run& run, const selftest::RegisteredClass& found) {
  const std::wstring clsid = device::kCertDeviceClsidText.data();
  const std::wstring lines[] = {
      L"Refused: the component's class " + clsid + L" is registered for " + std::wstring(kArch) +
          L" programs",
      L"by something other than this folder's simulated key:",
      L"    name:   " + Shown(found.name),
      L"    server: " + Shown(found.server),
      L"That is a real driver or another copy of the key: selftest.cmd changes no",
      L"registration of it. Run it on a PC without the key's driver, or unregister",
      L"the other copy of the simulated key first.",
  };
  std::string detail;
  for (const std::wstring& line : lines) {
    Say(line);
    detail += Utf8(line) + "\n";
  }
  run.registration = {std::string(kRegisterStep), StepState::Error,
                      "Refused: the class is registered by something else: name " +
                          Utf8(Shown(found.name)) + ", server " + Utf8(Shown(found.server)),
                      detail};
  return Finish(run, kRefused, "not run: the self-test refused");
}

// Registers the key; on a failure whatever it left is taken away again,
// since nothing was registered for the class before.
bool Register(Run& run) {
  const HRESULT hr = selftest::RegisterServer(run.dll);
  if (SUCCEEDED(hr)) {
    Say(L"Registered the simulated key " + run.dll + L" for " + std::wstring(kArch) +
        L" programs.");
    return true;
  }
  if (selftest::ReadRegisteredClass(device::kCertDeviceClsidText.data()).present) {
    selftest::UnregisterServer(run.dll);
  }
  const std::wstring why = L"Could not register " + run.dll + L" (" + Hex(hr) + L"):";
  const std::wstring what = L"run selftest.cmd from an elevated prompt (Run as administrator).";
  Say(why);
  Say(what);
  run.registration = {std::string(kRegisterStep), StepState::Error, Utf8(why + L" " + what), {}};
  return false;
}

// Takes the key away again; a registration still there afterwards is a step
// not done, and the line says how to finish it.
bool Unregister(Run& run) {
  const HRESULT hr = selftest::UnregisterServer(run.dll);
  if (!selftest::ReadRegisteredClass(device::kCertDeviceClsidText.data()).present) {
    Say(L"Unregistered the simulated key " + run.dll + L" for " + std::wstring(kArch) +
        L" programs.");
    run.unregistration = Step{std::string(kUnregisterStep), StepState::Passed, {}, {}};
    return true;
  }
  const std::wstring why = L"The simulated key is still registered after unregistering it (" +
                           Hex(hr) + L"): remove it with";
  const std::wstring how =
      L"    regsvr32 /u \"" + run.dll + L"\"  (the " + std::wstring(kArch) + L" regsvr32)";
  Say(why);
  Say(how);
  run.unregistration =
      Step{std::string(kUnregisterStep), StepState::Error, Utf8(why + L" " + how), {}};
  return false;
}

int SelfTest(const std::wstring& simkey, const std::vector<std::wstring>& programs) {
  Run run;
  run.programs = programs;
  run.here = win::ProgramDirectory();
  run.dll = run.here + simkey;
  Say(L"Sorvi self-test, " + std::wstring(kArch) + L", in " + run.here);

  const std::vector<Step> unfinished{
      {"selftest", StepState::Error, "the self-test did not finish", {}}};
  std::vector<std::wstring> files{std::wstring(kSummaryFile)};
  for (const std::wstring& program : programs) files.push_back(ResultsFile(program));
  const std::optional<ResultsFolder> results =
      ChooseResultsFolder(run.here, selftest::SummaryDocument(Suite(), unfinished), files);
  if (!results) return kStepNotDone;
  run.results = *results;

  const selftest::RegisteredClass found =
      selftest::ReadRegisteredClass(device::kCertDeviceClsidText.data());
  bool ours = false;
  if (!found.present) {
    if (!Register(run)) return Finish(run, kStepNotDone, "not run: the key is not registered");
    ours = true;
  } else if (found.name == sim::kRegisteredName && found.server &&
             SamePath(*found.server, run.dll)) {
    Say(L"The simulated key of this folder is registered already, from a run that did");
    Say(L"not finish: it is used and left registered, as it was found.");
    run.registration = {std::string(kRegisterStep),
                        StepState::Skipped,
                        "registered already from a run that did not finish: used as found",
                        {}};
  } else {
    return Refuse(run, found);
  }

  std::vector<std::wstring> notRun;
  for (const std::wstring& program : run.programs) {
    Say(L"== " + program);
    notRun.push_back(RunProgram(run.here, program, run.results));
  }

  bool stepsDone = true;
  if (ours) {
    stepsDone = Unregister(run);
  } else {
    run.unregistration = Step{
        std::string(kUnregisterStep), StepState::Skipped, "left registered, as it was found", {}};
  }

  Say(L"Results: " + run.results.shown);
  Totals totals;
  for (std::size_t i = 0; i < run.programs.size(); ++i) {
    run.ran.push_back(TallyProgram(run.programs[i], run.results, notRun[i], totals));
  }
  Say(win::FromUtf8(Counted(totals.passed, totals.failed, totals.skipped)));
  bool passed = !run.ran.empty();
  for (const Step& step : run.ran) passed = passed && step.state == StepState::Passed;
  return Finish(run, !stepsDone ? kStepNotDone : passed ? kAllPassed : kTestFailed, "");
}

int Usage() {
  const char text[] = "usage: selftest-run SIMKEY.dll PROGRAM... (selftest.cmd starts it)\r\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, sizeof text - 1, &written, nullptr);
  return kStepNotDone;
}

}  // namespace

// An exception must not end the program as abort() does, with 3, the
// refusal's code.
int wmain(int argc, wchar_t** argv) {
  if (argc < 3 || !IsPlainName(argv[1]) || !EndsWith(argv[1], L".dll")) return Usage();
  std::vector<std::wstring> programs;
  for (int i = 2; i < argc; ++i) {
    if (!IsPlainName(argv[i])) return Usage();
    programs.emplace_back(argv[i]);
  }
  try {
    return SelfTest(argv[1], programs);
  } catch (const std::exception& e) {
    Say(L"selftest-run stopped: " + win::FromUtf8(e.what()));
    Say(L"The simulated key may still be registered: regsvr32 /u " + std::wstring(argv[1]) +
        L" (the " + std::wstring(kArch) + L" regsvr32) removes it.");
    return kStepNotDone;
  }
}
