#include "tests/tools/tool_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "client/sorvi_client.h"
#include "tests/log/log_test_support.h"
#include "tests/support/harness.h"
#include "win/unique_resource.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kScenarioVariable = L"SORVI_SIMKEY_SCENARIO";

fs::path TempFile(const std::wstring& suffix) {
  wchar_t dir[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, dir);
  return fs::path(dir) / (client::UniqueBlockName() + suffix);
}

// A file the child inherits as a standard handle.
win::UniqueFileHandle InheritableOutput(const fs::path& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return win::UniqueFileHandle(CreateFileW(path.c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit,
                                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

fs::path WrittenScenario(const std::string& json) {
  fs::path file = TempFile(L"-scenario.json");
  logtest::WriteBytes(file, json);
  return file;
}

}  // namespace

ScopedScenario::ScopedScenario(const std::string& json)
    : file_(WrittenScenario(json)), variable_(kScenarioVariable, file_.wstring()) {}

ScopedScenario::~ScopedScenario() {
  std::error_code ignored;
  fs::remove(file_, ignored);
}

ToolRun RunTool(const std::vector<std::wstring>& arguments, const fs::path& workingDirectory,
                void* job) {
  std::vector<std::wstring> line{harness::BinDir() + L"sorvi-call.exe"};
  line.insert(line.end(), arguments.begin(), arguments.end());
  return RunProgram(line, workingDirectory, job);
}

ToolRun RunProgram(const std::vector<std::wstring>& line, const fs::path& workingDirectory,
                   void* job) {
  const fs::path outFile = TempFile(L"-stdout.txt");
  const fs::path errFile = TempFile(L"-stderr.txt");
  ToolRun run;
  run.exitCode = ~0ul;
  // Wine refuses a process start now and then when many start at once.
  for (int attempt = 0; attempt < 5; ++attempt) {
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
      Sleep(200);
      continue;
    }
    const win::UniqueHandle process(info.hProcess);
    const win::UniqueHandle thread(info.hThread);
    if (job != nullptr) {
      EXPECT_TRUE(AssignProcessToJobObject(job, process.Get())) << GetLastError();
    }
    ResumeThread(thread.Get());
    EXPECT_EQ(WaitForSingleObject(process.Get(), harness::kHangGuardMs), WAIT_OBJECT_0);
    GetExitCodeProcess(process.Get(), &run.exitCode);
    run.out = logtest::ReadBytes(outFile);
    // Standard error is written in text mode: its lines end in CR LF.
    run.err = logtest::ReadBytes(errFile);
    std::erase(run.err, '\r');
    // ... and so it refuses the program's own children: the tools say so
    // with the system's code, ERROR_INTERNAL_ERROR.
    if (run.exitCode == 0 || run.err.find("(error 1359)") == std::string::npos) break;
    Sleep(200);
  }
  std::error_code ignored;
  fs::remove(outFile, ignored);
  fs::remove(errFile, ignored);
  return run;
}

void WritePeStub(const fs::path& file, unsigned short machine) {
  std::string bytes(0x200, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[0x3c] = 0x40;
  bytes.replace(0x40, 4, std::string("PE\0\0", 4));
  bytes[0x44] = static_cast<char>(machine & 0xff);
  bytes[0x45] = static_cast<char>(machine >> 8);
  logtest::WriteBytes(file, bytes);
}

}  // namespace tooltest
