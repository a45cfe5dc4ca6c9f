#include "tests/tools/tool_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <iostream>
#include <span>
#include <string_view>

#include "client/parent_request.h"
#include "sim/simulated_key.h"
#include "tests/log/log_test_support.h"
#include "tests/support/harness.h"
#include "win/unique_resource.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;

fs::path TempFile(const std::wstring& suffix) {
  wchar_t dir[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, dir);
  return fs::path(dir) / (client::UniqueBlockName() + suffix);
}

// A file the child inherits as a standard handle.
win::UniqueFileHandle InheritableOutput(const fs::path& path) {
  // TRUE makes the handle inheritable. Without it the child would get a handle number that is not
  // open in its own process.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // FILE_SHARE_READ lets RunProgram read the file back while its own writing handle is still open.
  // CREATE_ALWAYS empties the file, so a repeated attempt does not keep the output of the one
  // before.
  return win::UniqueFileHandle(CreateFileW(path.c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit,
                                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

fs::path WrittenScenario(const std::string& json) {
  fs::path file = TempFile(L"-scenario.json");
  logtest::WriteBytes(file, json);
  return file;
}

// A test's child that starts children of its own says its retries on its
// standard error, since its output is what the test reads: they go on to
// the test's.
void PassOnRetries(const std::string& err) {
  const std::string_view mark = harness::kRetryMark;
  for (std::size_t at = err.find(mark); at != std::string::npos; at = err.find(mark, at + 1)) {
    if (at != 0 && err[at - 1] != '\n') continue;
    std::cout << err.substr(at, err.find('\n', at) - at) + "\n" << std::flush;
  }
}

}  // namespace

ScopedScenario::ScopedScenario(const std::string& json)
    : file_(WrittenScenario(json)), variable_(sim::kScenarioVariable, file_.wstring()) {}

ScopedScenario::~ScopedScenario() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove(file_, ignored);
}

ToolRun RunTool(const std::vector<std::wstring>& arguments, const fs::path& workingDirectory,
                void* job, unsigned long waitMs) {
  std::vector<std::wstring> line{harness::BinDir() + L"sorvi-call.exe"};
  line.insert(line.end(), arguments.begin(), arguments.end());
  return RunProgram(line, workingDirectory, job, waitMs);
}

ToolRun RunProgram(const std::vector<std::wstring>& line, const fs::path& workingDirectory,
                   void* job, unsigned long waitMs) {
  const fs::path outFile = TempFile(L"-stdout.txt");
  const fs::path errFile = TempFile(L"-stderr.txt");
  const std::string what = harness::CommandText(line.front(), std::span(line).subspan(1));
  ToolRun run;
  run.exitCode = ~0ul;
  win::UniqueHandle process;
  win::UniqueHandle thread;
  unsigned long startError = 0;
  harness::RetryRefusedStart(what, [&] {
    const win::UniqueFileHandle out = InheritableOutput(outFile);
    const win::UniqueFileHandle err = InheritableOutput(errFile);
    std::wstring commandLine = client::BuildCommandLine(line);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out.Get();
    startup.hStdError = err.Get();
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                        nullptr, workingDirectory.empty() ? nullptr : workingDirectory.c_str(),
                        &startup, &info)) {
      startError = GetLastError();
      return startError;
    }
    process.Reset(info.hProcess);
    thread.Reset(info.hThread);
    return 0ul;
  });
  if (!process) {
    ADD_FAILURE() << what << ": did not start, error " << startError;
  } else {
    if (job != nullptr) {
      EXPECT_TRUE(AssignProcessToJobObject(job, process.Get())) << GetLastError();
    }
    ResumeThread(thread.Get());
    if (WaitForSingleObject(process.Get(), waitMs) != WAIT_OBJECT_0) {
      TerminateProcess(process.Get(), ~0u);
      harness::FailHung(what, waitMs);
    }
    GetExitCodeProcess(process.Get(), &run.exitCode);
    run.out = logtest::ReadBytes(outFile);
    // Standard error is written in text mode: its lines end in CR LF.
    run.err = logtest::ReadBytes(errFile);
    std::erase(run.err, '\r');
    PassOnRetries(run.err);
  }
  std::error_code ignored;
  fs::remove(outFile, ignored);
  fs::remove(errFile, ignored);
  return run;
}

// The file has 512 bytes. The field at 0x3c points to the PE signature at 0x40, and the machine
// follows it at 0x44, low byte first: 0x8664 is stored as 64 86.
void WritePeStub(const fs::path& file, unsigned short machine) {
  std::string bytes(0x200, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[0x3c] = 0x40;
  // The length 4 is needed: without it the string would stop at the first zero and hold "PE"
  // alone.
  bytes.replace(0x40, 4, std::string("PE\0\0", 4));
  bytes[0x44] = static_cast<char>(machine & 0xff);
  bytes[0x45] = static_cast<char>(machine >> 8);
  logtest::WriteBytes(file, bytes);
}

}  // namespace tooltest
