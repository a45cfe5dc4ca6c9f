#pragma once

#include <json/json.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/harness.h"

// Sorvi.exe run as a child against the simulated key, with a scenario of the
// test's own and the key's journal read back afterwards.
namespace simrun {

// The simulated key's built-in taxpayer data and token: constants, which
// other files' tables of cases can read while they are initialised.
inline constexpr char kName[] = "模拟纳税人有限公司";
inline constexpr char kNumber[] = "91110000SIM0000001";
inline constexpr char kAuthority[] = "Simulated Tax Office";
inline constexpr char kToken[] = "SIM-HELLO-TOKEN";

struct JournalLine {
  int slot = 0;
  std::string method;
  Json::Value args;
  Json::Value out;
};

struct Options {
  std::string scenario = "{}";  // the scenario file's JSON text
  std::wstring exe = harness::SorviExe();
  std::wstring workingDirectory;  // empty: the test's own
};

Options WithScenario(std::string scenario);

struct Result {
  harness::Run run;
  std::vector<JournalLine> journal;  // the method calls
  std::vector<Json::Value> events;   // lifetime and module lines, in order
};

// Every run is checked against the key's journal: no call refused as a
// violation, and every instance made released exactly once, never below
// zero, before the process ended its COM use (the DllCanUnloadNow that
// CoUninitialize triggers, with no instance alive).
void ExpectSoundLifetime(const Result& result);

Result RunWithSim(const std::vector<std::wstring>& arguments, client::ParentBlock& block,
                  const Options& options);

// The slot numbers of the journal, in call order (-1 for a failed creation).
std::vector<int> Slots(const std::vector<JournalLine>& journal);
// The args of every call to `slot`, in call order.
std::vector<Json::Value> ArgsOf(const std::vector<JournalLine>& journal, int slot);

std::vector<int> Join(std::initializer_list<std::vector<int>> parts);

// Block texts as Sorvi writes them (document and one more LF), for values
// that need no escapes. `data` maps result keys to UTF-8 values.
std::string FailureText(const std::string& msg);
std::string SuccessText(const std::map<std::string, std::string>& data);

// The simulated key's signature over `data`: prefix and FNV-1a-64 of its
// UTF-16LE bytes in 16 upper-case hex digits.
std::string SimSignature(const std::wstring& data, const std::string& prefix = "SIG-");

}  // namespace simrun
