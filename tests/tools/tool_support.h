#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/harness.h"

// Pieces of the tests that run sorvi-call and doctor against the simulated key.
namespace tooltest {

// The simulated key reads this scenario (JSON text) while the holder lives;
// children started meanwhile inherit it.
class ScopedScenario {
 public:
  explicit ScopedScenario(const std::string& json);
  ScopedScenario(const ScopedScenario&) = delete;
  ScopedScenario& operator=(const ScopedScenario&) = delete;
  ~ScopedScenario();

 private:
  std::filesystem::path file_;
  harness::ScopedVariable variable_;
};

struct ToolRun {
  unsigned long exitCode = 0;
  std::string out;  // standard output, byte for byte
  std::string err;
};

// sorvi-call.exe from beside the test with `arguments`, its standard output
// and error caught in files; put in `job` before it runs, when given. Its
// start is tried again by harness::RetryRefusedStart; still running after
// `waitMs`, it is ended and fails the test by its name.
ToolRun RunTool(const std::vector<std::wstring>& arguments,
                const std::filesystem::path& workingDirectory = {}, void* job = nullptr,
                unsigned long waitMs = harness::kHangGuardMs);
// The same for any program: `line` is its path, then its arguments.
ToolRun RunProgram(const std::vector<std::wstring>& line,
                   const std::filesystem::path& workingDirectory = {}, void* job = nullptr,
                   unsigned long waitMs = harness::kHangGuardMs);

// A file whose headers claim a program for `machine`: enough for the
// checks that read only a PE file's headers.
void WritePeStub(const std::filesystem::path& file, unsigned short machine);

}  // namespace tooltest
