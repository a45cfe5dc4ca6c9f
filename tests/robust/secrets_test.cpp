// The password reaches the key and nothing else: not the document, not the
// log, not what sorvi-call prints.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/log/log_test_support.h"
#include "tests/support/harness.h"
#include "tests/tools/tool_support.h"

namespace {

namespace fs = std::filesystem;

// Runs all four commands through the command-line tool with a password full of quotes, a
// backslash, a blank and an equals sign. Each run must succeed, which shows the password arrived
// intact, and its output must not contain it. The log files are searched afterwards.
TEST(Secrets, PasswordAppearsInNoDocumentLogOrOutput) {
  const std::string password = "Pw-Secret \"7\\\" 9=";
  logtest::TempDir dir;
  const fs::path exe = dir.Path() / "Sorvi.exe";
  ASSERT_TRUE(CopyFileW((harness::BinDir() + L"Sorvi.exe").c_str(), exe.c_str(), TRUE));
  logtest::WriteBytes(dir.Path() / "test.ini", "");
  {
    // JSON needs its own escapes: \\\" decodes to a backslash and a quote, giving exactly
    // `password`.
    const tooltest::ScopedScenario scenario("{\"password\": \"Pw-Secret \\\"7\\\\\\\" 9=\"}");
    for (const wchar_t* command : {L"check", L"valid", L"hello", L"auth"}) {
      SCOPED_TRACE(win::ToUtf8(command));
      const tooltest::ToolRun run =
          tooltest::RunTool({L"--exe", exe.wstring(), L"--pwd", win::FromUtf8(password), L"--input",
                             L"data to sign", command},
                            dir.Path());
      EXPECT_EQ(run.exitCode, 0u);
      EXPECT_EQ(run.out.rfind("{\n\t", 0), 0u) << run.out;
      EXPECT_NE(run.out.find("\"suc\" : true"), std::string::npos) << run.out;
      // Searching for the plain prefix finds the password even where the rest was escaped.
      EXPECT_EQ(run.out.find("Pw-Secret"), std::string::npos);
      EXPECT_EQ(run.err.find("Pw-Secret"), std::string::npos);
    }
  }

  const auto files = logtest::FileNames(dir.Path() / "log");
  EXPECT_GE(files.size(), 1u);
  for (const std::string& file : files) {
    const std::string bytes = logtest::ReadBytes(dir.Path() / "log" / file);
    // Proves that a request was logged, so the absence checked next means something.
    EXPECT_NE(bytes.find(" start "), std::string::npos) << file;
    EXPECT_EQ(bytes.find("Pw-Secret"), std::string::npos) << file;
  }
}

}  // namespace
