// sorvi-soak [N] [--width W]: N mixed requests (default 10000), W at a time
// (default 32), each through sorvi-call.exe against the simulated key's
// default scenario. Every block must hold exactly the answer its request
// deserves, and no Sorvi.exe or sorvi-call.exe of ours may outlive the run.
// Beside it: what is asked and deserved (soak_plan.h), one request's run
// (soak_run.h), the check of its answer (soak_check.h) and the audit of
// what outlived the run (soak_leftovers.h).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/robust/scale_seed.h"
#include "tests/robust/soak_leftovers.h"
#include "tests/robust/soak_plan.h"
#include "tests/robust/soak_run.h"
#include "win/unique_resource.h"

int wmain(int argc, wchar_t** argv) {
  int total = 10000;
  int width = 32;
  for (int i = 1; i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--width") == 0 && i + 1 < argc) {
      width = std::max(1, _wtoi(argv[++i]));
    } else {
      total = std::max(1, _wtoi(argv[i]));
    }
  }
  // The default scenario's answers are the expected ones.
  SetEnvironmentVariableW(L"SORVI_SIMKEY_SCENARIO", nullptr);
  SetEnvironmentVariableW(L"SORVI_SIMKEY_JOURNAL", nullptr);

  const unsigned seed = ScaleSeed("soak");
  std::mt19937 random(seed);
  std::vector<soak::Plan> plans;
  for (int i = 0; i < total; ++i) plans.push_back(soak::MakePlan(random));

  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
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
    for (int i; (i = next.fetch_add(1)) < total;) {
      const auto& plan = plans[static_cast<std::size_t>(i)];
      const soak::Outcome outcome = soak::RunOne(plan, scratch, job.Get());
      retries += outcome.startRetries;
      const std::lock_guard<std::mutex> lock(guard);
      if (!outcome.failure.empty()) {
        ++failed;
        if (failures.size() < 20) {
          failures.push_back("request " + std::to_string(i) + " (" + soak::Describe(plan.request) +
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
      for (int k = 0; k < 10 && !finished; ++k) Sleep(100);
    }
  });
  for (auto& worker : workers) worker.join();
  const double elapsed = seconds();
  finished = true;
  progress.join();

  unsigned long processes = 0;
  const std::vector<std::string> left = soak::LeftBehind(job.Get(), processes);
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
  const auto refused = static_cast<unsigned long>(std::count_if(
      plans.begin(), plans.end(), [](const soak::Plan& plan) { return plan.refused; }));
  const bool watchedAll = processes >= 2ul * static_cast<unsigned long>(total) - refused;
  if (!watchedAll) std::printf("soak: the job saw fewer processes than were started\n");
  return failed == 0 && left.empty() && watchedAll ? 0 : 1;
}
