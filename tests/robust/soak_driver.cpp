// sorvi-soak [N] [--width W]: N mixed requests (default 10000), W at a time
// (default 32), each through sorvi-call.exe against the simulated key's
// default scenario. Every block must hold exactly the answer its request
// deserves, and no Sorvi.exe or sorvi-call.exe of ours may outlive the run.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "client/parent_request.h"
#include "tests/device/sim_run.h"
#include "tests/robust/document_check.h"
#include "tests/robust/scale_seed.h"
#include "tests/support/harness.h"
#include "win/code_page.h"
#include "win/module_path.h"
#include "win/unique_resource.h"

namespace {

const std::wstring& kPassword = harness::kKeyPassword;
const std::string kMissing = "缺少证书密码";
const std::string kRefused = "证书密码错误";
// One minute more than the 120000 ms given to sorvi-call as its own timeout, so a slow request is
// reported by sorvi-call before the driver gives up on it.
constexpr unsigned long kWaitMs = 180000;

// One request as the command line will carry it. givePassword is kept apart from password because
// a password given empty and one not given at all are different command lines.
struct Request {
  std::wstring word;
  bool givePassword = false;
  std::wstring password;
  std::size_t size = 65536;
  // Describe uses these values as indexes into its table of names, so both must keep the same
  // order.
  enum class Input { None, Text, File, Fill } input = Input::None;
  std::wstring text;  // for Text and File
};

// Made before the workers start and only read by them, so they share the plans without a lock.
struct Plan {
  Request request;
  std::string expected;  // the whole block after the run
  // sorvi-call refuses, before anything starts, an input the code page Sorvi
  // reads it in cannot hold: exit 2 and nothing printed.
  bool refused = false;
};

// The distribution includes both ends, hence n - 1. n must be at least 1: for 0 the subtraction
// would wrap to the largest size_t.
std::size_t Pick(std::mt19937& random, std::size_t n) {
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
}

// The last two units are Chinese, which code page 1252 cannot hold; `wide`
// takes them too.
std::wstring Text(std::mt19937& random, std::size_t length, bool wide = true) {
  static constexpr wchar_t kUnits[] = L"abcxyzABC0189 =\"\\'/{}\t\u00e9\u00df\u20ac\u4e2d\u6587";
  // The array has 28 elements with its closing zero, which is never drawn. That leaves 27 choices
  // when wide, and 25 otherwise, ending at the euro sign.
  const std::size_t choices = std::size(kUnits) - 1 - (wide ? 0 : 2);
  std::wstring text;
  for (std::size_t i = 0; i < length; ++i) text += kUnits[Pick(random, choices)];
  return text;
}

// Whether Sorvi can read `text` back exactly, in the code page of the
// user's locale; otherwise sorvi-call refuses it.
bool Holdable(const std::wstring& text) {
  return win::WideToNarrowExact(text, win::UserAnsiCodePage()).has_value();
}

// Draws a request, then derives from the same values the block it must leave. Each draw advances
// the shared generator, so adding or moving one changes all the plans after it for a given seed.
Plan MakePlan(std::mt19937& random) {
  static const wchar_t* const kWords[] = {L"check", L"valid", L"hello", L"auth"};
  static const wchar_t* const kUnknown[] = {L"Check",  L"AUTH", L"sign",  L"",
                                            L"cmdkey", L"pwd",  L"\u4e2d"};
  Plan plan;
  Request& r = plan.request;
  const bool known = Pick(random, 10) != 0;
  r.word = known ? kWords[Pick(random, 4)] : kUnknown[Pick(random, std::size(kUnknown))];
  // Of 20 equal chances, 12 give the right password, 5 a wrong one, 2 none at all and 1 an empty
  // one.
  const std::size_t password = Pick(random, 20);
  if (password < 12) {
    r.givePassword = true;
    r.password = kPassword;
  } else if (password < 17) {
    r.givePassword = true;
    // A draw that hits the real password is repeated, or the plan would expect a success under a
    // wrong-password case. The length is 1 to 24, so it cannot turn into the missing-password case
    // either.
    do r.password = Text(random, 1 + Pick(random, 24));
    while (r.password == kPassword);
  } else if (password < 19) {
    r.givePassword = false;
  } else {
    r.givePassword = true;  // pwd= with nothing after it
  }
  r.size = Pick(random, 4) == 0 ? 4096 : 65536;
  // What an auth is expected to sign. It stays empty when the request has no input.
  std::wstring signedText;
  switch (Pick(random, 6)) {
    case 0: break;
    case 1:
    case 2:
      r.input = Request::Input::Text;
      r.text = Text(random, 1 + Pick(random, 200), Pick(random, 8) == 0);
      signedText = r.text;
      break;
    case 3:
    case 4:
      // Up to half the block, so that even a two-byte code page fits it.
      r.input = Request::Input::File;
      // For a block of 4096 the length is 1 to 2047 units, at most 4094 bytes at two bytes each.
      // One text in eight may hold Chinese.
      r.text = Text(random, 1 + Pick(random, r.size / 2 - 1), Pick(random, 8) == 0);
      signedText = r.text;
      break;
    // The expected signature covers as many q's as the block has bytes. r.text stays empty, so
    // Describe shows 0 units for a fill.
    default: r.input = Request::Input::Fill; signedText = std::wstring(r.size, L'q');
  }

  std::string text;
  const bool needsPassword = r.word == L"valid" || r.word == L"hello" || r.word == L"auth";
  const std::map<std::string, std::string> taxpayer = {
      {"nsrmc", simrun::kName}, {"nsrsh", simrun::kNumber}, {"swjg", simrun::kAuthority}};
  // The order of these cases matters. An unknown word expects an empty success whatever its
  // password, and an empty password must be caught before the comparison that would call it wrong.
  // check needs no password, so it falls through to the last case.
  if (!known) {
    text = simrun::SuccessText({});
  } else if (needsPassword && r.password.empty()) {
    text = simrun::FailureText(kMissing);
  } else if (needsPassword && r.password != kPassword) {
    text = simrun::FailureText(kRefused);
  } else if (r.word == L"auth") {
    text = simrun::SuccessText({{"auth", simrun::SimSignature(signedText)}});
  } else if (r.word == L"hello") {
    auto data = taxpayer;
    data["hello"] = simrun::kToken;
    text = simrun::SuccessText(data);
  } else {
    text = simrun::SuccessText(taxpayer);
  }
  // The rest of the block must be zero, so input left behind the answer, such as the q's of a
  // fill, counts as a wrong answer. The text must fit the block, since the unsigned subtraction
  // would wrap otherwise.
  plan.expected = text + std::string(r.size - text.size(), '\0');
  // Only text and file inputs can be refused. A password with Chinese units does not make a plan
  // refused.
  plan.refused =
      (r.input == Request::Input::Text || r.input == Request::Input::File) && !Holdable(r.text);
  return plan;
}

// Gives the input's length instead of its text, which can run to 32767 units, and tells an absent
// password from an empty one, shown as \"\".
std::string Describe(const Request& r) {
  static const char* const kInputs[] = {"none", "text", "file", "fill"};
  return "word \"" + win::ToUtf8(r.word) + "\" pwd " +
         (r.givePassword ? "\"" + win::ToUtf8(r.password) + "\"" : std::string("absent")) +
         " size " + std::to_string(r.size) + " input " + kInputs[static_cast<int>(r.input)] + " (" +
         std::to_string(r.text.size()) + " units)";
}

// Binary mode keeps the block's zeros and line ends as they were written. A file that cannot be
// opened reads as empty.
std::string ReadAll(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The handle must be inheritable to serve as the child's standard output or error. A child started
// by another worker at the same moment inherits it too, so the share modes let this worker still
// read, remake and delete the file. CREATE_ALWAYS drops what the worker's previous request wrote.
HANDLE OutputFile(const std::wstring& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// What a request came to; a start that had to be repeated is counted but is no failure by itself.
struct Outcome {
  std::string failure;  // empty: the block was right
  int startRetries = 0;
};

// One request through sorvi-call, its whole block on its standard output.
// sorvi-call joins `job` before it runs, and its Sorvi.exe with it.
Outcome RunOne(const Plan& plan, const std::wstring& scratch, HANDLE job) {
  const Request& r = plan.request;
  const std::wstring call = win::ProgramDirectory() + L"sorvi-call.exe";
  std::vector<std::wstring> arguments{call,      L"--whole-block", L"--timeout",
                                      L"120000", L"--size",        std::to_wstring(r.size)};
  if (r.givePassword) arguments.insert(arguments.end(), {L"--pwd", r.password});
  if (r.input == Request::Input::Text) arguments.insert(arguments.end(), {L"--input", r.text});
  if (r.input == Request::Input::File) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // sorvi-call starts.
    std::ofstream(std::filesystem::path(scratch + L".in"), std::ios::binary) << win::ToUtf8(r.text);
    arguments.insert(arguments.end(), {L"--input-file", scratch + L".in"});
  }
  if (r.input == Request::Input::Fill) arguments.insert(arguments.end(), {L"--input-fill", L"q"});
  // An auth without input is signed as zero bytes, which is what it expects.
  if (r.input == Request::Input::None) arguments.emplace_back(L"--allow-empty-input");
  // Words Sorvi does not know are sent on purpose.
  if (!client::IsSorviCommand(r.word)) arguments.emplace_back(L"--any-word");
  arguments.push_back(r.word);
  // Not const, because CreateProcessW may write into the command line it is given.
  std::wstring line = client::BuildCommandLine(arguments);

  Outcome outcome;
  win::UniqueHandle process;
  win::UniqueHandle thread;
  unsigned long startError = 0;
  // The lambda makes one start and returns its error, or 0 when there is nothing to repeat. Both
  // files are made afresh on each try, and the driver's handles to them close when the lambda
  // returns.
  const int tries =
      harness::RetryRefusedStart(harness::CommandText(call, std::span(arguments).subspan(1)), [&] {
        win::UniqueFileHandle out(OutputFile(scratch + L".out"));
        win::UniqueFileHandle err(OutputFile(scratch + L".err"));
        if (!out || !err) {
          outcome.failure = "cannot make the output files";
          return 0ul;  // no start to make again
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = out.Get();
        startup.hStdError = err.Get();
        PROCESS_INFORMATION started{};
        // Suspended, so that the process can join the job before it runs. A Sorvi.exe it started
        // earlier than that would be outside the job and escape the check for leftovers.
        if (!CreateProcessW(call.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                            nullptr, nullptr, &startup, &started)) {
          startError = GetLastError();
          return startError;
        }
        process.Reset(started.hProcess);
        thread.Reset(started.hThread);
        return 0ul;
      });
  outcome.startRetries = tries - 1;
  // Checked before the process handle, which is also empty when the files could not be made; the
  // other way round, the message would blame the start.
  if (!outcome.failure.empty()) return outcome;
  if (!process) {
    outcome.failure = "sorvi-call did not start, error " + std::to_string(startError);
    return outcome;
  }
  const bool watched = AssignProcessToJobObject(job, process.Get()) != 0;
  // Read before ResumeThread, which may overwrite the last error.
  const unsigned long watchError = watched ? 0 : GetLastError();
  ResumeThread(thread.Get());
  // The process was resumed even though it is outside the job, so that it can end instead of
  // staying suspended. The request still fails, because nothing could tell whether its Sorvi.exe
  // outlived it.
  if (!watched) {
    WaitForSingleObject(process.Get(), kWaitMs);
    outcome.failure = "cannot watch sorvi-call, error " + std::to_string(watchError);
    return outcome;
  }
  // The process is not ended here. If it is still running after the workers finish, LeftBehind
  // finds it in the job.
  if (WaitForSingleObject(process.Get(), kWaitMs) != WAIT_OBJECT_0) {
    outcome.failure = "sorvi-call did not end";
    return outcome;
  }
  // Starts at 1, which is neither the 0 of a success nor the 2 of a refusal, so a failed query
  // cannot pass for either.
  DWORD code = 1;
  GetExitCodeProcess(process.Get(), &code);
  const std::string region = ReadAll(scratch + L".out");
  std::string why;
  Json::Value document;
  // Must come first, since MakePlan fills in an expected block for refused plans as well.
  if (plan.refused) {
    if (code != 2 || !region.empty()) {
      outcome.failure = "an input it cannot hold was not refused: exit " + std::to_string(code) +
                        ": " + ReadAll(scratch + L".err");
    }
  } else if (code != 0) {
    outcome.failure = "sorvi-call exit " + std::to_string(code) + ": " + ReadAll(scratch + L".err");
  } else if (!HoldsOneDocument(region, document, why)) {
    outcome.failure = why;
  } else if (region != plan.expected) {
    outcome.failure = "another answer: " + std::string(win::UpToFirstZero(region));
  }
  return outcome;
}

// Our Sorvi.exe and sorvi-call.exe processes still running. A process stays
// in its parent's job, so the job holds every Sorvi.exe that a sorvi-call
// started; it can also hold Wine's own helpers (explorer.exe) when one of
// ours happened to start them, and those are only noted.
std::vector<std::string> LeftBehind(HANDLE job, unsigned long& started) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  std::vector<std::string> found;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) Sleep(2000);  // a process that just ended may still be counted
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                   sizeof accounting, nullptr)) {
      // Returned as if it were a leftover, so that the run fails. started is left as it was.
      return {"cannot query the job, error " + std::to_string(GetLastError())};
    }
    if (accounting.ActiveProcesses == 0) break;
  }
  // Counts ended processes too, unlike ActiveProcesses; wmain needs the total to tell whether the
  // job saw every request.
  started = accounting.TotalProcesses;
  if (accounting.ActiveProcesses == 0) return {};

  // The list type ends in an array of one id; the 255 after it make room for 256 in one block of
  // memory.
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[255];
  } ids{};
  ids.list.NumberOfAssignedProcesses = 256;
  QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr);
  const std::set<ULONG_PTR> alive(ids.list.ProcessIdList,
                                  ids.list.ProcessIdList + ids.list.NumberOfProcessIdsInList);
  const win::UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = snapshot && Process32FirstW(snapshot.Get(), &entry); more;
       more = Process32NextW(snapshot.Get(), &entry)) {
    // The snapshot covers the whole system, so a Sorvi.exe that is not in the job is passed over.
    if (!alive.count(entry.th32ProcessID)) continue;
    const std::string process =
        win::ToUtf8(entry.szExeFile) + " pid " + std::to_string(entry.th32ProcessID);
    if (_wcsicmp(entry.szExeFile, L"Sorvi.exe") == 0 ||
        _wcsicmp(entry.szExeFile, L"sorvi-call.exe") == 0) {
      found.push_back(process);
    } else {
      std::printf("soak: still in the job, not ours: %s\n", process.c_str());
    }
  }
  return found;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int total = 10000;
  int width = 32;
  for (int i = 1; i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--width") == 0 && i + 1 < argc) {
      // _wtoi gives 0 for a word that is not a number, and max turns that into 1.
      width = std::max(1, _wtoi(argv[++i]));
    } else {
      total = std::max(1, _wtoi(argv[i]));
    }
  }
  // The default scenario's answers are the expected ones.
  SetEnvironmentVariableW(L"SORVI_SIMKEY_SCENARIO", nullptr);
  // Children inherit this process's environment, so clearing the variables here, before any worker
  // starts, reaches each sorvi-call.
  SetEnvironmentVariableW(L"SORVI_SIMKEY_JOURNAL", nullptr);

  const unsigned seed = ScaleSeed("soak");
  std::mt19937 random(seed);
  std::vector<Plan> plans;
  // All plans are drawn on this one thread, so the order in which workers take them has no effect
  // on what they hold.
  for (int i = 0; i < total; ++i) plans.push_back(MakePlan(random));

  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // The process id keeps two soaks running at once apart, and the worker's number added later
  // keeps the workers apart.
  const std::wstring scratchBase =
      std::wstring(temp) + L"sorvi-soak-" + std::to_wstring(GetCurrentProcessId());

  std::mutex guard;
  std::vector<std::string> failures;
  const win::UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) {
    std::printf("soak: cannot make a job object, error %lu\n", GetLastError());
    return 1;
  }
  std::atomic<int> next{0}, done{0}, failed{0}, retries{0};
  const auto started = std::chrono::steady_clock::now();
  const auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  const auto work = [&](int worker) {
    const std::wstring scratch = scratchBase + L"-" + std::to_wstring(worker);
    // fetch_add hands out each index once; a worker stops at its first index past the end.
    for (int i; (i = next.fetch_add(1)) < total;) {
      const auto& plan = plans[static_cast<std::size_t>(i)];
      const Outcome outcome = RunOne(plan, scratch, job.Get());
      retries += outcome.startRetries;
      // Taken only after RunOne returns, so requests run side by side. The lock protects failures;
      // the counters are atomic because the progress thread reads them without it.
      const std::lock_guard<std::mutex> lock(guard);
      if (!outcome.failure.empty()) {
        ++failed;
        // Only the first 20 are kept in words, while failed counts them all.
        if (failures.size() < 20) {
          failures.push_back("request " + std::to_string(i) + " (" + Describe(plan.request) +
                             "): " + outcome.failure);
        }
      }
      ++done;
    }
    for (const wchar_t* end : {L".out", L".err", L".in"}) DeleteFileW((scratch + end).c_str());
  };

  std::vector<std::thread> workers;
  for (int t = 0; t < width; ++t) workers.emplace_back(work, t);
  std::atomic<bool> finished{false};
  std::thread progress([&] {
    while (!finished) {
      std::fprintf(stderr, "\rsoak: %d/%d done, %d failed, %.1f requests/s   ", done.load(), total,
                   failed.load(), done.load() / std::max(seconds(), 0.001));
      // Sleeps in tenths of a second, so the line is redrawn about once a second but the thread
      // ends soon after finished is set.
      for (int k = 0; k < 10 && !finished; ++k) Sleep(100);
    }
  });
  for (auto& worker : workers) worker.join();
  // Taken before the progress thread is joined and leftovers are looked for, so neither wait
  // lowers the rate.
  const double elapsed = seconds();
  finished = true;
  progress.join();

  unsigned long processes = 0;
  // Must follow the joins: only then does a process still in the job count as having outlived its
  // request.
  const std::vector<std::string> left = LeftBehind(job.Get(), processes);
  std::fprintf(stderr, "\n");
  for (const std::string& failure : failures) std::printf("FAILED %s\n", failure.c_str());
  for (const std::string& process : left) std::printf("LEFT BEHIND %s\n", process.c_str());
  std::printf(
      "soak: %d requests, %d at a time, %d failed, %d start retries, %lu processes "
      "started, %zu left behind, %.1f s, %.1f requests/s\n",
      total, width, failed.load(), retries.load(), processes, left.size(), elapsed,
      total / elapsed);
  // Every request started a sorvi-call and a Sorvi, but for a refused input;
  // fewer means the job did not see them all, and "none left behind" would
  // prove nothing.
  const auto refused = static_cast<unsigned long>(
      std::count_if(plans.begin(), plans.end(), [](const Plan& plan) { return plan.refused; }));
  // With 10000 requests of which 300 are refused, at least 19700 processes are needed. More is no
  // error, as helpers can be in the job too.
  const bool watchedAll = processes >= 2ul * static_cast<unsigned long>(total) - refused;
  if (!watchedAll) std::printf("soak: the job saw fewer processes than were started\n");
  return failed == 0 && left.empty() && watchedAll ? 0 : 1;
}
