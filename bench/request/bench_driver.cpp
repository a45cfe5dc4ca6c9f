// Times whole requests the way a parent makes them, alternating Sorvi.exe
// with the floor program run by run so that both see the same machine, and
// prints medians side by side.
//   sorvi-bench.exe [runs]            requests and large blocks
//   sorvi-bench.exe --log DIR [runs]  DIR\off\Sorvi.exe against DIR\on\Sorvi.exe,
//                                     which has test.ini beside it
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "client/sorvi_client.h"

namespace {

const std::wstring kPassword = L"123456";

struct Sample {
  double ms = 0;
  std::size_t peak = 0;
  bool ok = false;
};

// One request against a fresh block of `size` bytes, filled with input when
// `fill` is set; the time covers start to end of the child only.
Sample Request(const std::wstring& exe, const std::wstring& word, std::size_t size, bool fill,
               bool sampleMemory = false, const std::wstring& directory = {}) {
  const std::wstring name = client::UniqueBlockName();
  client::ParentBlock block = client::ParentBlock::Create(name, size, client::BlockAccess::ReadWrite);
  if (fill) std::fill(block.Bytes().begin(), block.Bytes().end(), 'a');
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
bool Alternate(std::vector<Contender>& contenders, int runs, std::size_t size, bool fill) {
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
  const bool ok = Alternate(c, runs, 65536, false);
  const double off = Median(c[0].times), on = Median(c[1].times);
  std::printf("median of %d alternating check runs: log off %.1f ms, log on %.1f ms\n", runs, off,
              on);
  std::printf("ratio on/off %.3f (target <= 1.25) %s\n", on / off, on / off <= 1.25 ? "ok" : "MISSED");
  return ok ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc > 2 && std::wstring(argv[1]) == L"--log") {
    return CompareLog(argv[2], argc > 3 ? std::max(1, _wtoi(argv[3])) : 30);
  }
  const int runs = argc > 1 ? std::max(1, _wtoi(argv[1])) : 40;
  const std::wstring sorvi = client::ProgramDirectory() + L"Sorvi.exe";
  const std::wstring floor = client::ProgramDirectory() + L"sorvi-floor.exe";
  bool ok = true;

  std::printf("== request latency: median of %d alternating runs, in ms (target: ratio <= 1.10) ==\n", runs);
  std::printf("%-8s%10s%10s%8s%16s\n", "request", "sorvi", "floor", "ratio", "no-COM floor");
  for (const wchar_t* word : {L"check", L"valid", L"hello", L"auth"}) {
    std::vector<Contender> c = {{sorvi, word, {}, {}}, {floor, word, {}, {}}, {floor, L"nocom", {}, {}}};
    ok = Alternate(c, runs, 65536, false) && ok;
    const double s = Median(c[0].times), f = Median(c[1].times);
    std::printf("%-8ls%10.1f%10.1f%8.3f%16.1f  %s\n", word, s, f, s / f, Median(c[2].times),
                s / f <= 1.10 ? "ok" : "MISSED");
  }

  const int sizeRuns = std::max(3, runs / 3);
  std::printf("\n== auth over a full region: median of %d alternating runs, in ms (target: ratio <= 3) ==\n",
              sizeRuns);
  // Growth: the time added per MiB over the smallest region, which carries
  // the fixed cost of a process start. Linear growth keeps it flat.
  std::printf("%-10s%10s%10s%8s%20s%20s\n", "region", "sorvi", "floor", "ratio",
              "sorvi growth ms/MiB", "floor growth ms/MiB");
  double firstSorvi = 0, firstFloor = 0, firstMib = 0;
  for (const std::size_t size : {std::size_t{64} << 10, std::size_t{1} << 20, std::size_t{16} << 20,
                                 std::size_t{64} << 20}) {
    std::vector<Contender> c = {{sorvi, L"auth", {}, {}}, {floor, L"auth", {}, {}}};
    ok = Alternate(c, sizeRuns, size, true) && ok;
    const double s = Median(c[0].times), f = Median(c[1].times), mib = size / 1048576.0;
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

  std::printf("\n== peak working set of Sorvi.exe, largest of 5 runs ==\n");
  for (const auto& [label, word, size, fill] :
       {std::tuple{"check", L"check", std::size_t{65536}, false},
        std::tuple{"auth, 64 MiB", L"auth", std::size_t{64} << 20, true}}) {
    std::size_t peak = 0;
    for (int i = 0; i < 5; ++i) peak = std::max(peak, Request(sorvi, word, size, fill, true).peak);
    std::printf("%-14s%10zu KiB\n", label, peak >> 10);
  }
  if (!ok) std::printf("\nsome runs did not end with a document\n");
  return ok ? 0 : 1;
}
