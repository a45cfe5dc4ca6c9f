#include "tests/robust/soak_run.h"

#include <filesystem>
#include <fstream>
#include <span>
#include <vector>

#include "client/parent_request.h"
#include "tests/robust/soak_check.h"
#include "tests/support/harness.h"
#include "win/code_page.h"
#include "win/module_path.h"
#include "win/unique_resource.h"

namespace soak {
namespace {

constexpr unsigned long kWaitMs = 180000;

std::string ReadAll(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

HANDLE OutputFile(const std::wstring& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Outcome RunOne(const Plan& plan, const std::wstring& scratch, HANDLE job) {
  const Request& r = plan.request;
  const std::wstring call = win::ProgramDirectory() + L"sorvi-call.exe";
  std::vector<std::wstring> arguments{call,      L"--whole-block", L"--timeout",
                                      L"120000", L"--size",        std::to_wstring(r.size)};
  if (r.givePassword) arguments.insert(arguments.end(), {L"--pwd", r.password});
  if (r.input == Request::Input::Text) arguments.insert(arguments.end(), {L"--input", r.text});
  if (r.input == Request::Input::File) {
    std::ofstream(std::filesystem::path(scratch + L".in"), std::ios::binary) << win::ToUtf8(r.text);
    arguments.insert(arguments.end(), {L"--input-file", scratch + L".in"});
  }
  if (r.input == Request::Input::Fill) arguments.insert(arguments.end(), {L"--input-fill", L"q"});
  // An auth without input is signed as zero bytes, which is what it expects.
  if (r.input == Request::Input::None) arguments.emplace_back(L"--allow-empty-input");
  // Words Sorvi does not know are sent on purpose.
  if (!client::IsSorviCommand(r.word)) arguments.emplace_back(L"--any-word");
  arguments.push_back(r.word);
  std::wstring line = client::BuildCommandLine(arguments);

  Outcome outcome;
  win::UniqueHandle process;
  win::UniqueHandle thread;
  unsigned long startError = 0;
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
  if (!outcome.failure.empty()) return outcome;
  if (!process) {
    outcome.failure = "sorvi-call did not start, error " + std::to_string(startError);
    return outcome;
  }
  const bool watched = AssignProcessToJobObject(job, process.Get()) != 0;
  const unsigned long watchError = watched ? 0 : GetLastError();
  ResumeThread(thread.Get());
  if (!watched) {
    WaitForSingleObject(process.Get(), kWaitMs);
    outcome.failure = "cannot watch sorvi-call, error " + std::to_string(watchError);
    return outcome;
  }
  if (WaitForSingleObject(process.Get(), kWaitMs) != WAIT_OBJECT_0) {
    outcome.failure = "sorvi-call did not end";
    return outcome;
  }
  DWORD code = 1;
  GetExitCodeProcess(process.Get(), &code);
  outcome.failure = Misanswer(plan, code, ReadAll(scratch + L".out"), ReadAll(scratch + L".err"));
  return outcome;
}

}  // namespace soak
