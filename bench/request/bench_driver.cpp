// Times whole requests the way a parent makes them, alternating Sorvi.exe
// with the floor program run by run so that both see the same machine, and
// prints medians side by side.
//   sorvi-bench.exe [runs] [--samples FILE]
//                                     requests and large blocks; FILE gets
//                                     every sample, one a line, for the report
//   sorvi-bench.exe [runs] --only WORD
//                                     the latency of one command alone
//   sorvi-bench.exe --log DIR [runs]  DIR\off\Sorvi.exe against DIR\on\Sorvi.exe,
//                                     which has test.ini beside it
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "client/sorvi_client.h"
#include "win/unique_resource.h"

namespace {

const std::wstring kPassword = L"123456";

struct Sample {
  double ms = 0;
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
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  const client::Response response = client::Run(request);
  QueryPerformanceCounter(&end);
  Sample sample;
  sample.ms = 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) /
              static_cast<double>(frequency.QuadPart);
  sample.peak = response.peakWorkingSet;
  sample.ok = response.outcome == client::Outcome::Finished && response.exitCode == 0 &&
              response.text.rfind("{\n\t", 0) == 0;
  return sample;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

struct Contender {
  std::wstring exe;
  std::wstring word;
  std::vector<double> times;
  std::wstring directory;
};

// Runs the contenders in turn, `runs` rounds after one warm-up round, every
// other round in reverse order so that neither always follows the other.
bool Alternate(std::vector<Contender>& contenders, int runs, std::size_t size, Fill fill) {
  bool ok = true;
  for (int round = -1; round < runs; ++round) {
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      Contender& c = contenders[round % 2 == 0 ? k : contenders.size() - 1 - k];
      const Sample sample = Request(c.exe, c.word, size, fill, false, c.directory);
      ok = ok && sample.ok;
      if (round >= 0) c.times.push_back(sample.ms);
    }
  }
  return ok;
}

// The whole run with the diagnostic log on against off, drain included.
int CompareLog(const std::wstring& dir, int runs) {
  std::vector<Contender> c = {{dir + L"\\off\\Sorvi.exe", L"check", {}, dir},
                              {dir + L"\\on\\Sorvi.exe", L"check", {}, dir}};
  const bool ok = Alternate(c, runs, 65536, Fill::None);
  const double off = Median(c[0].times), on = Median(c[1].times);
  std::printf("median of %d alternating check runs: log off %.1f ms, log on %.1f ms\n", runs, off,
              on);
  std::printf("ratio on/off %.3f (target <= 1.25) %s\n", on / off,
              on / off <= 1.25 ? "ok" : "MISSED");
  return ok ? 0 : 1;
}

// The ratio of medians with its 95 % interval. Rounds are resampled whole,
// so each Sorvi run keeps the floor run beside it: the machine drifts from
// round to round, and pairs see the same drift.
struct Ratio {
  double value, low, high;
};

Ratio RatioOfMedians(const std::vector<double>& a, const std::vector<double>& b) {
  std::mt19937 random(12345);
  const std::size_t rounds = std::min(a.size(), b.size());
  std::vector<double> ratios, x(rounds), y(rounds);
  for (int k = 0; k < 1000; ++k) {
    for (std::size_t i = 0; i < rounds; ++i) {
      const std::size_t round = random() % rounds;
      x[i] = a[round];
      y[i] = b[round];
    }
    ratios.push_back(Median(x) / Median(y));
  }
  std::sort(ratios.begin(), ratios.end());
  return {Median(a) / Median(b), ratios[25], ratios[974]};
}

// Every sample for the report: section, label, contender, value.
struct Samples {
  win::UniqueFile file;
  void Add(const char* section, const std::string& label, const char* who,
           const std::vector<double>& values) {
    if (!file) return;
    for (double v : values)
      std::fprintf(file.Get(), "%s %s %s %.3f\n", section, label.c_str(), who, v);
  }
};

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc > 2 && std::wstring(argv[1]) == L"--log") {
    return CompareLog(argv[2], argc > 3 ? std::max(1, _wtoi(argv[3])) : 30);
  }
  int runs = 40;
  Samples samples;
  std::wstring only;
  for (int i = 1; i < argc; ++i) {
    if (std::wstring(argv[i]) == L"--samples" && i + 1 < argc) {
      samples.file.Reset(_wfopen(argv[++i], L"w"));
    } else if (std::wstring(argv[i]) == L"--only" && i + 1 < argc) {
      only = argv[++i];
    } else {
      runs = std::max(1, _wtoi(argv[i]));
    }
  }
  const std::wstring sorvi = client::ProgramDirectory() + L"Sorvi.exe";
  const std::wstring floor = client::ProgramDirectory() + L"sorvi-floor.exe";
  bool ok = true;

  std::printf(
      "== request latency: median of %d alternating runs, in ms (target: ratio <= 1.05) ==\n",
      runs);
  std::printf("%-8s%10s%10s%8s%18s%16s\n", "request", "sorvi", "floor", "ratio", "95% interval",
              "no-COM floor");
  for (const wchar_t* word : {L"check", L"valid", L"hello", L"auth"}) {
    if (!only.empty() && only != word) continue;
    std::vector<Contender> c = {
        {sorvi, word, {}, {}}, {floor, word, {}, {}}, {floor, L"nocom", {}, {}}};
    ok = Alternate(c, runs, 65536, Fill::None) && ok;
    const Ratio r = RatioOfMedians(c[0].times, c[1].times);
    std::printf("%-8ls%10.1f%10.1f%8.3f%9.3f - %.3f%16.1f  %s\n", word, Median(c[0].times),
                Median(c[1].times), r.value, r.low, r.high, Median(c[2].times),
                r.value <= 1.05 ? "ok" : "MISSED");
    samples.Add("latency", Narrow(word), "sorvi", c[0].times);
    samples.Add("latency", Narrow(word), "floor", c[1].times);
  }
  if (!only.empty()) return ok ? 0 : 1;

  const int sizeRuns = std::max(3, runs / 3);
  std::printf(
      "\n== auth over a full region: median of %d alternating runs, in ms (target: ratio <= 3) "
      "==\n",
      sizeRuns);
  // Growth: the time added per MiB over the smallest region, which carries
  // the fixed cost of a process start. Linear growth keeps it flat.
  std::printf("%-10s%10s%10s%8s%20s%20s\n", "region", "sorvi", "floor", "ratio",
              "sorvi growth ms/MiB", "floor growth ms/MiB");
  double firstSorvi = 0, firstFloor = 0, firstMib = 0;
  for (const std::size_t size : {std::size_t{64} << 10, std::size_t{1} << 20, std::size_t{16} << 20,
                                 std::size_t{64} << 20}) {
    std::vector<Contender> c = {{sorvi, L"auth", {}, {}}, {floor, L"auth", {}, {}}};
    ok = Alternate(c, sizeRuns, size, Fill::Full) && ok;
    const double s = Median(c[0].times), f = Median(c[1].times),
                 mib = static_cast<double>(size) / 1048576.0;
    if (firstMib == 0) {
      firstSorvi = s, firstFloor = f, firstMib = mib;
      std::printf("%7zu KiB%10.1f%10.1f%8.3f%20s%20s  %s\n", size >> 10, s, f, s / f, "-", "-",
                  s / f <= 3.0 ? "ok" : "MISSED");
      continue;
    }
    std::printf("%7zu KiB%10.1f%10.1f%8.3f%20.2f%20.2f  %s\n", size >> 10, s, f, s / f,
                (s - firstSorvi) / (mib - firstMib), (f - firstFloor) / (mib - firstMib),
                s / f <= 3.0 ? "ok" : "MISSED");
  }

  // A short input whose block grows: only the input is read, so auth stays
  // as far above check as in the smallest block. Both zero-fill the whole
  // block when they write the answer, which is what grows.
  std::printf(
      "\n== auth with a 32-byte input against check, growing block: median of %d "
      "alternating runs, peak of 3 ==\n",
      sizeRuns);
  std::printf("%-10s%10s%10s%12s%16s%16s\n", "block", "auth ms", "check ms", "auth-check",
              "auth peak KiB", "check peak KiB");
  for (const std::size_t size : {std::size_t{64} << 10, std::size_t{1} << 20, std::size_t{16} << 20,
                                 std::size_t{64} << 20, std::size_t{100} << 20}) {
    std::vector<Contender> c = {{sorvi, L"auth", {}, {}}, {sorvi, L"check", {}, {}}};
    ok = Alternate(c, sizeRuns, size, Fill::Short) && ok;
    std::size_t peak[2] = {0, 0};
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 2; ++k) {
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

  std::printf("\n== peak working set of Sorvi.exe, largest of 5 runs ==\n");
  for (const auto& [label, word, size, fill] :
       {std::tuple{"check", L"check", std::size_t{65536}, Fill::None},
        std::tuple{"auth, 64 MiB", L"auth", std::size_t{64} << 20, Fill::Full}}) {
    std::size_t peak = 0;
    for (int i = 0; i < 5; ++i) peak = std::max(peak, Request(sorvi, word, size, fill, true).peak);
    std::printf("%-14s%10zu KiB\n", label, peak >> 10);
  }
  samples.file.Reset();
  if (!ok) std::printf("\nsome runs did not end with a document\n");
  return ok ? 0 : 1;
}
