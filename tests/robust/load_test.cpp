// Many requests at once, each with its own block, with the diagnostic log
// on: every block holds its own request's answer and every run its own log
// file with its own lines.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/device/sim_run.h"
#include "tests/log/log_test_support.h"

namespace {

namespace fs = std::filesystem;

// Runs 256 requests from 32 threads against a private copy of Sorvi.exe, then checks the answers
// and the logs separately. Each worker takes the next index, and that index fixes the command, the
// input and the expected text. Runs with the right answer leave their index and process id in a
// shared list. Once all threads have joined, the log files are cut into sections and the commands
// found per process id must equal those in the list.
constexpr int kWidth = 32;  // requests in flight at once
constexpr int kRounds = 8;
const std::string kPassword = "Pw-Load-5519";
// The order matters: index i % 4 picks the command here and the matching answer in Expected.
const wchar_t* const kCommands[] = {L"check", L"valid", L"hello", L"auth"};

std::string Expected(int i, const std::wstring& input) {
  const std::map<std::string, std::string> taxpayer = {
      {"nsrmc", simrun::kName}, {"nsrsh", simrun::kNumber}, {"swjg", simrun::kAuthority}};
  // Cases 0 and 1, check and valid, share the default answer. Only auth depends on the input: run
  // 7 is 7 % 4 = 3, so it expects the signature of "load input 7".
  switch (i % 4) {
    case 3: return simrun::SuccessText({{"auth", simrun::SimSignature(input)}});
    case 2: {
      auto data = taxpayer;
      data["hello"] = simrun::kToken;
      return simrun::SuccessText(data);
    }
    default: return simrun::SuccessText(taxpayer);
  }
}

TEST(Load, ConcurrentRequestsEachGetTheirOwnAnswerAndLog) {
  logtest::TempDir dir;
  const fs::path exe = dir.Path() / "Sorvi.exe";
  ASSERT_TRUE(CopyFileW((harness::BinDir() + L"Sorvi.exe").c_str(), exe.c_str(), TRUE));
  logtest::WriteBytes(dir.Path() / "test.ini", "");
  logtest::WriteBytes(dir.Path() / "scenario.json", R"({"password": ")" + kPassword + R"("})");
  // The environment belongs to the whole process, so it is set before the first worker starts and
  // cleared only after the last has joined.
  SetEnvironmentVariableW(L"SORVI_SIMKEY_SCENARIO", (dir.Path() / "scenario.json").c_str());

  struct Done {
    int index;
    unsigned long pid;
  };
  std::vector<Done> done;
  std::vector<std::string> failures;
  std::mutex guard;
  std::atomic<int> next{0};
  const int total = kWidth * kRounds;
  const auto work = [&] {
    for (int i; (i = next.fetch_add(1)) < total;) {
      std::wstring name;
      client::ParentBlock block = harness::MakeBlock(name, 65536);
      const std::wstring input = L"load input " + std::to_wstring(i);
      // The input must be in the block before Sorvi starts. It carries the run's index, so two
      // auth runs expect different signatures.
      const std::string placed = client::EncodeAuthInput(input);
      std::copy(placed.begin(), placed.end(), block.Bytes().begin());

      client::Request request;
      request.exe = exe.wstring();
      request.arguments = {kCommands[i % 4], L"pwd=" + win::FromUtf8(kPassword), L"memory=" + name};
      request.block = &block;
      request.workingDirectory = dir.Path().wstring();
      const client::Response response = harness::Start(request);

      // Taken only after Start has returned, so the requests still overlap and just the
      // bookkeeping is serialized.
      const std::lock_guard<std::mutex> lock(guard);
      if (response.outcome != client::Outcome::Finished || response.exitCode != 0) {
        failures.push_back("run " + std::to_string(i) + " outcome " +
                           std::to_string(static_cast<int>(response.outcome)) + " exit code " +
                           std::to_string(response.exitCode) + " error " +
                           std::to_string(response.error));
      } else if (response.text != Expected(i, input)) {
        failures.push_back("run " + std::to_string(i) + " got " + response.text.substr(0, 120));
      } else {
        // Only runs with the right answer are listed, so a failed run that still wrote its log
        // also shows up as a difference in the final comparison.
        done.push_back({i, response.processId});
      }
    }
  };
  std::vector<std::thread> workers;
  for (int t = 0; t < kWidth; ++t) workers.emplace_back(work);
  for (auto& worker : workers) worker.join();
  SetEnvironmentVariableW(L"SORVI_SIMKEY_SCENARIO", nullptr);
  for (const std::string& failure : failures) ADD_FAILURE() << failure;

  // Log files are named by start minute and process id, and this system
  // reuses ids quickly: a later run with the same id in the same minute
  // appends to the earlier one's file. Each run's lines form one section of
  // its file, opened by its own banner; runs alive at once never share one.
  std::map<unsigned long, std::multiset<std::string>> expected, found;
  for (const Done& run : done) {
    const std::wstring command = kCommands[run.index % 4];
    expected[run.pid].insert(std::string(command.begin(), command.end()));
  }
  const std::vector<std::string> files = logtest::FileNames(dir.Path() / "log");
  int sections = 0;
  for (const std::string& file : files) {
    // Takes the number after the second-last underscore; stoul stops at the next one. For
    // "a_1234_b.log" the search ends at index 1 and yields 1234.
    const unsigned long pid = std::stoul(file.substr(file.rfind('_', file.rfind('_') - 1) + 1));
    const std::string bytes = logtest::ReadBytes(dir.Path() / "log" / file);
    EXPECT_EQ(bytes.find(kPassword), std::string::npos) << file;
    std::vector<std::vector<std::string>> runs;
    for (const std::string& line : logtest::SplitLines(bytes)) {
      if (line.find("log4z thread started!") != std::string::npos) runs.emplace_back();
      // Lines before any banner belong to no section, and runs.back() on an empty vector would be
      // undefined, so the file is given up here.
      if (runs.empty()) {
        ADD_FAILURE() << file << " does not start with the banner";
        break;
      }
      runs.back().push_back(line);
    }
    for (const auto& lines : runs) {
      ++sections;
      std::string command;
      int starts = 0, returns = 0;
      for (const std::string& line : lines) {
        for (const wchar_t* word : kCommands) {
          // The text on both sides of the word makes it match as a whole word in a start line, not
          // anywhere in the log.
          const std::string text =
              " LOG_TRACE " + std::string(word, word + wcslen(word)) + " start ";
          if (line.find(text) != std::string::npos) {
            command = std::string(word, word + wcslen(word));
            ++starts;
          }
        }
        if (line.find(" LOG_TRACE return  ") != std::string::npos) ++returns;
      }
      EXPECT_EQ(starts, 1) << file;
      EXPECT_EQ(returns, 1) << file;
      // A multiset keeps duplicates: if two auth runs had the same process id, both must be found.
      // A section without a start line adds an empty command, which matches no expected one.
      found[pid].insert(command);
    }
  }
  EXPECT_EQ(found, expected);
  std::printf(
      "load: %d requests, %d at once, %zu answers checked, %d runs' log sections in %zu files\n",
      total, kWidth, done.size(), sections, files.size());
}

}  // namespace
