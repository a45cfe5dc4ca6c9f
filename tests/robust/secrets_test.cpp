// The password reaches the key and nothing else: not the document, not the
// log, not what sorvi-call prints.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/log/log_test_support.h"
#include "tests/support/harness.h"

namespace {

namespace fs = std::filesystem;

struct Handle {
  HANDLE value;
  ~Handle() {
    if (value != INVALID_HANDLE_VALUE && value != nullptr) CloseHandle(value);
  }
};

HANDLE InheritableFile(const fs::path& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(Secrets, PasswordAppearsInNoDocumentLogOrOutput) {
  const std::string password = "Pw-Secret \"7\\\" 9=";
  logtest::TempDir dir;
  const fs::path exe = dir.Path() / "Sorvi.exe";
  ASSERT_TRUE(CopyFileW((harness::BinDir() + L"Sorvi.exe").c_str(), exe.c_str(), TRUE));
  logtest::WriteBytes(dir.Path() / "test.ini", "");
  logtest::WriteBytes(dir.Path() / "scenario.json",
                      "{\"password\": \"Pw-Secret \\\"7\\\\\\\" 9=\"}");
  SetEnvironmentVariableW(L"SORVI_SIMKEY_SCENARIO", (dir.Path() / "scenario.json").c_str());

  for (const wchar_t* command : {L"check", L"valid", L"hello", L"auth"}) {
    const Handle out{InheritableFile(dir.Path() / "stdout.txt")};
    const Handle err{InheritableFile(dir.Path() / "stderr.txt")};
    std::wstring line = client::BuildCommandLine(std::vector<std::wstring>{
        harness::BinDir() + L"sorvi-call.exe", L"--exe", exe.wstring(), L"--pwd",
        client::FromUtf8(password), L"--input", L"data to sign", command});
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out.value;
    startup.hStdError = err.value;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               dir.Path().c_str(), &startup, &info));
    ASSERT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    EXPECT_EQ(code, 0u);

    const std::string printed = logtest::ReadBytes(dir.Path() / "stdout.txt");
    EXPECT_EQ(printed.rfind("{\n\t", 0), 0u) << printed;
    EXPECT_NE(printed.find("\"suc\" : true"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Pw-Secret"), std::string::npos);
    EXPECT_EQ(logtest::ReadBytes(dir.Path() / "stderr.txt").find("Pw-Secret"), std::string::npos);
  }
  SetEnvironmentVariableW(L"SORVI_SIMKEY_SCENARIO", nullptr);

  const auto files = logtest::FileNames(dir.Path() / "log");
  EXPECT_GE(files.size(), 1u);
  for (const std::string& file : files) {
    const std::string bytes = logtest::ReadBytes(dir.Path() / "log" / file);
    EXPECT_NE(bytes.find(" start "), std::string::npos) << file;
    EXPECT_EQ(bytes.find("Pw-Secret"), std::string::npos) << file;
  }
}

}  // namespace
