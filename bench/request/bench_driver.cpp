// Times whole requests the way a parent makes them, alternating Sorvi.exe
// with the floor program run by run so that both see the same machine, and
// prints medians side by side.
//   sorvi-bench.exe [runs] [--samples FILE]
//                                     requests and large blocks; FILE gets
//                                     every sample, one a line, for the report
//   sorvi-bench.exe [runs] --only WORD
//                                     the latency of one command alone
//   sorvi-bench.exe --startup [--stable PCT] [--max N] [--minutes M] [LABEL=DIR ...]
//                                     every command of every DIR (holding
//                                     Sorvi.exe and sorvi-floor.exe; default:
//                                     this program's own) in each round, until
//                                     every ratio's interval is within PCT %
//                                     (2) of it, N rounds (3000) are done or
//                                     M minutes have passed;
//                                     --samples then writes LABEL's sections
//                                     as latency-LABEL and cpu-LABEL
//   --cpu FILE                        also the CPU time of each request, from
//                                     a control group's counter (bench/run.sh)
//   sorvi-bench.exe --log DIR [runs]  DIR\off\Sorvi.exe against DIR\on\Sorvi.exe,
//                                     which has test.ini beside it
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/request/bench_stats.h"
#include "client/parent_request.h"
#include "protocol/program.h"
#include "protocol/request.h"
#include "sim/simulated_key.h"
#include "win/code_page.h"
#include "win/module_path.h"
#include "win/unique_resource.h"

namespace {

using bench::Median;
using bench::Ratio;

const std::wstring kPassword(sim::kSimulatedKeyPassword);
const std::wstring kSorvi(protocol::kProgramFileName);

// CPU time of every process in the bench's control group, read from the
// group's cumulative counter (nanoseconds) through Wine's Z: drive. A busy
// host steals whole milliseconds from a run's wall time but not from its CPU
// time, so CPU time varies less there. Empty: not measured.
std::wstring cpuCounter;
// The child's unix process and the server still tidy up after the wait ends;
// idle time costs no CPU, so waiting for them adds nothing else.
constexpr DWORD kSettleMs = 50;

double CpuNowMs() {
  win::UniqueFile file(_wfopen(cpuCounter.c_str(), L"r"));
  unsigned long long ns = 0;
  if (!file || std::fscanf(file.Get(), "%llu", &ns) != 1) return 0;
  return static_cast<double>(ns) / 1e6;
}

struct Sample {
  double ms = 0;
  double cpuMs = 0;
  std::size_t peak = 0;
  bool ok = false;
};

// How much of a block holds input: none, a short text, or all of it.
enum class Fill { None, Short, Full };

// One request against a fresh block of `size` bytes holding `fill` input; the
// time covers start to end of the child only.
Sample Request(const std::wstring& exe, const std::wstring& word, std::size_t size, Fill fill,
               bool sampleMemory = false, const std::wstring& directory = {}) {
  const std::wstring name = client::UniqueBlockName();
  client::ParentBlock block =
      client::ParentBlock::Create(name, size, client::BlockAccess::ReadWrite);
  const std::size_t filled = fill == Fill::Full ? size : fill == Fill::Short ? 32 : 0;
  std::fill(block.Bytes().begin(), block.Bytes().begin() + static_cast<std::ptrdiff_t>(filled),
            'a');
  client::Request request;
  request.exe = exe;
  request.arguments = client::RequestArguments(word, kPassword, name);
  request.block = &block;
  request.timeoutMs = 120000;
  request.sampleMemory = sampleMemory;
  request.workingDirectory = directory;
  request.allowEmptyAuthInput = true;  // Fill::None times auth on an empty input
  const double cpuStart = cpuCounter.empty() ? 0 : CpuNowMs();
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  const client::Response response = client::Run(request);
  QueryPerformanceCounter(&end);
  Sample sample;
  if (!cpuCounter.empty()) {
    Sleep(kSettleMs);
    sample.cpuMs = CpuNowMs() - cpuStart;
  }
  sample.ms = 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) /
              static_cast<double>(frequency.QuadPart);
  sample.peak = response.peakWorkingSet;
  sample.ok = response.outcome == client::Outcome::Finished && response.exitCode == 0 &&
              response.text.rfind("{\n\t", 0) == 0;
  if (!sample.ok) {
    std::string opening = response.text.substr(0, 40);
    for (char& ch : opening) ch = ch >= ' ' && ch < 127 ? ch : '.';
    std::fprintf(stderr,
                 "no document: %ls %ls, outcome %d, exit code %lu, error %lu, %.1f ms, block "
                 "starts \"%s\"\n",
                 exe.c_str(), word.c_str(), static_cast<int>(response.outcome), response.exitCode,
                 response.error, sample.ms, opening.c_str());
  }
  return sample;
}

struct Contender {
  std::wstring exe;
  std::wstring word;
  std::wstring directory = {};
  std::vector<double> times = {};
  std::vector<double> cpu = {};
};

// Runs every contender once a round, `runs` rounds after one warm-up round,
// in an order drawn afresh each round: no contender always follows another,
// whose leftovers in caches and the server would then count against it.
bool Alternate(std::vector<Contender>& contenders, int runs, std::size_t size, Fill fill,
               bool warmUp = true) {
  static std::mt19937 shuffle(2024);
  std::vector<std::size_t> order(contenders.size());
  std::iota(order.begin(), order.end(), 0);
  bool ok = true;
  for (int round = warmUp ? -1 : 0; round < runs; ++round) {
    std::shuffle(order.begin(), order.end(), shuffle);
    for (const std::size_t k : order) {
      Contender& c = contenders[k];
      const Sample sample = Request(c.exe, c.word, size, fill, false, c.directory);
      ok = ok && sample.ok;
      if (round >= 0) {
        c.times.push_back(sample.ok ? sample.ms : std::nan(""));
        c.cpu.push_back(sample.ok ? sample.cpuMs : std::nan(""));
      }
    }
  }
  return ok;
}

// The whole run with the diagnostic log on against off, drain included.
int CompareLog(const std::wstring& dir, int runs) {
  std::vector<Contender> c = {{dir + L"\\off\\" + kSorvi, L"check", dir},
                              {dir + L"\\on\\" + kSorvi, L"check", dir}};
  const bool ok = Alternate(c, runs, client::kDefaultBlockSize, Fill::None);
  const double off = Median(c[0].times), on = Median(c[1].times);
  std::printf("median of %d alternating check runs: log off %.1f ms, log on %.1f ms\n", runs, off,
              on);
  std::printf("ratio on/off %.3f (target <= 1.25) %s\n", on / off,
              on / off <= 1.25 ? "ok" : "MISSED");
  return ok ? 0 : 1;
}

// Every sample for the report: section, label, contender, value.
struct Samples {
  win::UniqueFile file;
  void Add(const char* section, const std::string& label, const char* who,
           const std::vector<double>& values) {
    if (!file) return;
    for (double v : bench::Measured(values))
      std::fprintf(file.Get(), "%s %s %s %.3f\n", section, label.c_str(), who, v);
  }
};

void PrintHeader(const std::string& rounds, bool noCom) {
  std::printf(
      "== request latency in ms: medians, and the paired ratio of %salternated runs with its 95 "
      "%% interval (target: ratio <= 1.05) ==\n",
      rounds.empty() ? "" : (rounds + " ").c_str());
  std::printf("%-9s%9s%9s%8s%17s%8s%8s%s\n", "request", "sorvi", "floor", "ratio", "95% interval",
              "+-", "rounds", noCom ? "    no-COM" : "");
}

// Sorvi against the floor, then the no-COM floor when there is one.
void PrintRatio(const char* label, const std::vector<double>& sorvi,
                const std::vector<double>& floor, const std::vector<double>* noCom,
                double stableWanted) {
  const Ratio r = bench::PairedRatio(sorvi, floor);
  std::printf("%-9s%9.1f%9.1f%8.3f%9.3f - %.3f%7.1f%%%8zu", label, Median(sorvi), Median(floor),
              r.value, r.low, r.high, 100 * bench::HalfWidth(r), r.rounds);
  if (noCom) std::printf("%10.1f", Median(*noCom));
  std::printf("  %s%s\n", bench::Meets(r, 1.05) ? "ok" : "MISSED",
              stableWanted > 0 && bench::HalfWidth(r) > stableWanted ? ", not stable" : "");
}

// One command's figures, wall time and then CPU time when it is measured,
// printed and kept as samples under "latency" and "cpu" followed by `suffix`.
void Report(Samples& samples, const std::string& word, const std::string& suffix,
            const Contender& sorvi, const Contender& floor, const Contender* noCom,
            double stableWanted) {
  using Series = std::vector<double> Contender::*;
  const std::pair<const char*, Series> kinds[] = {{"latency", &Contender::times},
                                                  {"cpu", &Contender::cpu}};
  for (const auto& [section, series] : kinds) {
    const bool wall = series == &Contender::times;
    if (!wall && cpuCounter.empty()) continue;
    PrintRatio(wall ? word.c_str() : " cpu", sorvi.*series, floor.*series,
               noCom ? &(noCom->*series) : nullptr, stableWanted);
    samples.Add((section + suffix).c_str(), word, "sorvi", sorvi.*series);
    samples.Add((section + suffix).c_str(), word, "floor", floor.*series);
  }
}

struct Folder {
  std::string label;
  std::wstring path;  // ends in a backslash
};

// Start-up alone, long enough to be sure of it: every command of every
// folder runs in each round, so all see the same stretch of the machine's
// day, and rounds go on until the widest interval is narrow enough.
int Startup(const std::vector<Folder>& folders, double stable, int maxRounds, int minutes,
            Samples& samples) {
  const ULONGLONG deadline = GetTickCount64() + 60000ULL * static_cast<ULONGLONG>(minutes);
  std::vector<Contender> c;
  for (const Folder& folder : folders) {
    for (const std::wstring_view word : protocol::kCommandWords) {
      c.push_back({folder.path + kSorvi, std::wstring(word)});
      c.push_back({folder.path + L"sorvi-floor.exe", std::wstring(word)});
    }
  }
  const auto widest = [&c] {
    std::vector<Ratio> ratios;
    for (std::size_t k = 0; k < c.size(); k += 2)
      ratios.push_back(bench::PairedRatio(c[k].times, c[k + 1].times));
    return bench::WidestHalfWidth(ratios);
  };
  bool ok = Alternate(c, 0, client::kDefaultBlockSize, Fill::None);  // the warm-up round
  constexpr int kBatch = 25;
  while (static_cast<int>(c[0].times.size()) < maxRounds) {
    ok = Alternate(c, std::min(kBatch, maxRounds - static_cast<int>(c[0].times.size())),
                   client::kDefaultBlockSize, Fill::None, false) &&
         ok;
    const double width = widest();
    std::fprintf(stderr, "%zu rounds: widest interval +-%.1f %%\n", c[0].times.size(), 100 * width);
    if (width <= stable || (minutes > 0 && GetTickCount64() > deadline)) break;
  }
  for (std::size_t f = 0; f < folders.size(); ++f) {
    std::printf("%s==== %s ====\n", f ? "\n" : "", folders[f].label.c_str());
    PrintHeader({}, false);
    for (std::size_t w = 0; w < std::size(protocol::kCommandWords); ++w) {
      const std::size_t k = 2 * (f * std::size(protocol::kCommandWords) + w);
      Report(samples, win::ToUtf8(protocol::kCommandWords[w]), "-" + folders[f].label, c[k],
             c[k + 1], nullptr, stable);
    }
  }
  if (!ok) std::printf("\nsome runs did not end with a document\n");
  return ok ? 0 : 1;
}

// The programs the table times, from this program's own folder.
struct Programs {
  std::wstring sorvi;
  std::wstring floor;
};

// Each command against its floor, and the no-COM floor beside them unless
// `only` names one command.
bool Latency(const Programs& p, int runs, const std::wstring& only, Samples& samples) {
  bool ok = true;
  PrintHeader(std::to_string(runs), only.empty());
  for (const std::wstring_view word : protocol::kCommandWords) {
    if (!only.empty() && only != word) continue;
    // Alone, a command is timed against its floor only: every run then
    // narrows the ratio.
    std::vector<Contender> c = {{p.sorvi, std::wstring(word)}, {p.floor, std::wstring(word)}};
    if (only.empty()) c.push_back({p.floor, L"nocom"});
    ok = Alternate(c, runs, client::kDefaultBlockSize, Fill::None) && ok;
    Report(samples, win::ToUtf8(word), "", c[0], c[1], only.empty() ? &c[2] : nullptr, 0);
    std::fflush(stdout);
  }
  return ok;
}

bool FullRegions(const Programs& p, int runs) {
  std::printf(
      "\n== auth over a full region: median of %d alternating runs, in ms (target: ratio <= 3) "
      "==\n",
      runs);
  // Growth: the time added per MiB over the smallest region, which carries
  // the fixed cost of a process start. Linear growth keeps it flat.
  std::printf("%-10s%10s%10s%8s%20s%20s\n", "region", "sorvi", "floor", "ratio",
              "sorvi growth ms/MiB", "floor growth ms/MiB");
  bool ok = true;
  double firstSorvi = 0, firstFloor = 0, firstMib = 0;
  for (const std::size_t size : {std::size_t{64} << 10, std::size_t{1} << 20, std::size_t{16} << 20,
                                 std::size_t{64} << 20}) {
    std::vector<Contender> c = {{p.sorvi, L"auth"}, {p.floor, L"auth"}};
    ok = Alternate(c, runs, size, Fill::Full) && ok;
    const double s = Median(c[0].times), f = Median(c[1].times),
                 mib = static_cast<double>(size) / 1048576.0;
    if (firstMib == 0) {
      firstSorvi = s, firstFloor = f, firstMib = mib;
      std::printf("%7zu KiB%10.1f%10.1f%8.3f%20s%20s  %s\n", size >> 10, s, f, s / f, "-", "-",
                  s / f <= 3.0 ? "ok" : "MISSED");
      continue;
    }
    std::printf("%7zu KiB%10.1f%10.1f%8.3f%20.2f%20.2f  %s\n", size >> 10, s, f, s / f,
                bench::Growth(firstSorvi, s, firstMib, mib),
                bench::Growth(firstFloor, f, firstMib, mib), s / f <= 3.0 ? "ok" : "MISSED");
  }
  return ok;
}

// A short input whose block grows: only the input is read, so auth stays
// as far above check as in the smallest block. Both zero-fill the whole
// block when they write the answer, which is what grows.
bool GrowingBlocks(const std::wstring& sorvi, int runs, Samples& samples) {
  std::printf(
      "\n== auth with a 32-byte input against check, growing block: median of %d "
      "alternating runs, peak of 3 ==\n",
      runs);
  std::printf("%-10s%10s%10s%12s%16s%16s\n", "block", "auth ms", "check ms", "auth-check",
              "auth peak KiB", "check peak KiB");
  bool ok = true;
  for (const std::size_t size : {std::size_t{64} << 10, std::size_t{1} << 20, std::size_t{16} << 20,
                                 std::size_t{64} << 20, std::size_t{100} << 20}) {
    std::vector<Contender> c = {{sorvi, L"auth"}, {sorvi, L"check"}};
    ok = Alternate(c, runs, size, Fill::Short) && ok;
    std::size_t peak[2] = {0, 0};
    for (int i = 0; i < 3; ++i) {
      for (std::size_t k = 0; k < 2; ++k) {
        peak[k] = std::max(peak[k], Request(sorvi, c[k].word, size, Fill::Short, true).peak);
      }
    }
    const double a = Median(c[0].times), k = Median(c[1].times);
    std::printf("%7zu KiB%10.1f%10.1f%12.1f%16zu%16zu\n", size >> 10, a, k, a - k, peak[0] >> 10,
                peak[1] >> 10);
    const std::string label = std::to_string(size >> 10);
    samples.Add("block_ms", label, "auth", c[0].times);
    samples.Add("block_ms", label, "check", c[1].times);
    samples.Add("block_peak", label, "auth", {static_cast<double>(peak[0] >> 10)});
    samples.Add("block_peak", label, "check", {static_cast<double>(peak[1] >> 10)});
  }
  return ok;
}

void PeakMemory(const std::wstring& sorvi) {
  std::printf("\n== peak working set of Sorvi.exe, largest of 5 runs ==\n");
  for (const auto& [label, word, size, fill] :
       {std::tuple{"check", L"check", client::kDefaultBlockSize, Fill::None},
        std::tuple{"auth, 64 MiB", L"auth", std::size_t{64} << 20, Fill::Full}}) {
    std::size_t peak = 0;
    for (int i = 0; i < 5; ++i) peak = std::max(peak, Request(sorvi, word, size, fill, true).peak);
    std::printf("%-14s%10zu KiB\n", label, peak >> 10);
  }
}

// The full table: latency, then, unless `only` names one command, large
// blocks and peak memory.
int Table(int runs, const std::wstring& only, Samples& samples) {
  const Programs p = {win::ProgramDirectory() + kSorvi,
                      win::ProgramDirectory() + L"sorvi-floor.exe"};
  bool ok = Latency(p, runs, only, samples);
  if (!only.empty()) return ok ? 0 : 1;
  const int sizeRuns = std::max(3, runs / 3);
  ok = FullRegions(p, sizeRuns) && ok;
  ok = GrowingBlocks(p.sorvi, sizeRuns, samples) && ok;
  PeakMemory(p.sorvi);
  samples.file.Reset();
  if (!ok) std::printf("\nsome runs did not end with a document\n");
  return ok ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc > 2 && std::wstring(argv[1]) == L"--log") {
    return CompareLog(argv[2], argc > 3 ? std::max(1, _wtoi(argv[3])) : 30);
  }
  int runs = 40, maxRounds = 3000, minutes = 0;
  double stable =
      0.02;  // the start-up run's widest interval wanted: half its width, over the ratio
  Samples samples;
  std::wstring only;
  bool startup = false;
  std::vector<Folder> folders;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    const bool valued = i + 1 < argc;
    const std::size_t equals = arg.find(L'=');
    if (arg == L"--startup") {
      startup = true;
    } else if (equals != std::wstring::npos) {
      folders.push_back({win::ToUtf8(arg.substr(0, equals)), arg.substr(equals + 1) + L"\\"});
    } else if (arg == L"--samples" && valued) {
      samples.file.Reset(_wfopen(argv[++i], L"w"));
    } else if (arg == L"--cpu" && valued) {
      cpuCounter = argv[++i];
    } else if (arg == L"--only" && valued) {
      only = argv[++i];
    } else if (arg == L"--stable" && valued) {
      stable = std::max(0.0, _wtof(argv[++i]) / 100);
    } else if (arg == L"--minutes" && valued) {
      minutes = std::max(0, _wtoi(argv[++i]));
    } else if (arg == L"--max" && valued) {
      maxRounds = std::max(1, _wtoi(argv[++i]));
    } else {
      runs = std::max(1, _wtoi(argv[i]));
    }
  }
  if (!startup) return Table(runs, only, samples);
  if (folders.empty()) folders.push_back({"here", win::ProgramDirectory()});
  return Startup(folders, stable, maxRounds, minutes, samples);
}
