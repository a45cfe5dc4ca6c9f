// The cost of one DebugTrace call in this process, with the log on or off
// (a marker beside this program decides), and the longest single call while
// the writer thread writes and flushes: a caller that waited for the disk
// would show a pass's worth of milliseconds there.
//
// Figures go to standard error; the log's own lines go to standard output.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "log/debug_log.h"

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void Measure(const char* label, const std::string& text, int calls) {
  std::vector<double> latency(static_cast<std::size_t>(calls));
  const auto begin = Clock::now();
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    logkit::DebugTrace("SharedMemory size ", i, " write size ", text);
    latency[static_cast<std::size_t>(i)] = Micros(Clock::now() - start);
  }
  const auto end = Clock::now();
  logkit::DrainDebugLog(std::chrono::milliseconds(30000));
  const double drainMs = Micros(Clock::now() - end) / 1000;

  std::sort(latency.begin(), latency.end());
  const auto at = [&](double share) {
    return latency[std::min(latency.size() - 1,
                            static_cast<std::size_t>(share * static_cast<double>(latency.size())))];
  };
  const double seconds = Micros(end - begin) / 1e6;
  std::fprintf(stderr, "%-26s %7d %12.0f %9.2f %9.2f %9.2f %9.2f %10.1f %9.1f\n", label, calls,
               calls / seconds, at(0.5), at(0.99), at(0.999), latency.back(), seconds * 1000,
               drainMs);
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
  const auto startBegin = Clock::now();
  logkit::InitDebugLog();
  const double startMs = Micros(Clock::now() - startBegin) / 1000;
  const char* mode = logkit::DebugMarkerPresent() ? "on" : "off";
  // One line and its drain, as a Sorvi run ends: the drain must not wait
  // out the writer's pause.
  logkit::DebugTrace("return ");
  const auto drainBegin = Clock::now();
  logkit::DrainDebugLog(std::chrono::milliseconds(1000));
  const double oneLineDrainMs = Micros(Clock::now() - drainBegin) / 1000;
  std::fprintf(stderr, "log %s: start %.1f ms, drain of one line %.2f ms\n", mode, startMs,
               oneLineDrainMs);
  std::fprintf(stderr, "%-26s %7s %12s %9s %9s %9s %9s %10s %9s\n", "log", "calls", "calls/s",
               "p50 us", "p99 us", "p99.9 us", "max us", "loop ms", "drain ms");
  Measure((std::string(mode) + ", 18-byte text").c_str(), "18", calls);
  Measure((std::string(mode) + ", 8 KiB text").c_str(), std::string(8192, 'x'), calls / 10);
  TerminateProcess(GetCurrentProcess(), 0);
  return 0;
}
