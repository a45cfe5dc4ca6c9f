// What each random source for the stack guard's seed costs a fresh process.
// Every run starts this program again as a child whose entry point, before
// the C runtime starts, reaches one source the way the guard could and calls
// it once, timing both. The child imports what Sorvi.exe imports (so the same
// modules are loaded when its entry runs) and RtlGenRandom, as the guard does.
//   sorvi-seed-bench.exe [runs]               every source once a round,
//                                             `runs` rounds (100) in a
//                                             shuffled order; prints medians
//                                             of the in-process times and of
//                                             the whole process, start to end
//   sorvi-seed-bench.exe child SOURCE BLOCK   one run (the bench starts it)
#include <windows.h>
#include <ntsecapi.h>
#include <objbase.h>
#include <oleauto.h>
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "win/unique_resource.h"

namespace {

enum class Call { Nothing, Imported, GenRandom, Prng, BCrypt };

struct Source {
  const wchar_t* name;
  const wchar_t* module;  // found loaded or loaded from System32
  const char* function;
  Call call;
};

const std::array<Source, 6> kSources = {{
    {L"none", nullptr, nullptr, Call::Nothing},
    {L"RtlGenRandom-import", L"advapi32.dll", nullptr, Call::Imported},
    {L"RtlGenRandom", L"advapi32.dll", "SystemFunction036", Call::GenRandom},
    {L"ProcessPrng", L"bcryptprimitives.dll", "ProcessPrng", Call::Prng},
    {L"BCryptGenRandom", L"bcrypt.dll", "BCryptGenRandom", Call::BCrypt},
    {L"cryptbase", L"cryptbase.dll", "SystemFunction036", Call::GenRandom},
}};

// How a child's run went, in the order the table prints them.
enum Outcome : std::uint32_t {
  kNotRun,
  kNothingCalled,
  kImported,       // called through the import table
  kAlreadyLoaded,  // GetModuleHandleW found the module
  kLoadedNow,      // LoadLibraryExW had to load it
  kNoModule,
  kNoFunction,
  kCallFailed,
};
const char* const kOutcomeTexts[] = {"did not run",      "-",          "ok, imported",
                                     "ok, was loaded",   "ok, loaded", "no such module",
                                     "no such function", "call failed"};

// What a child leaves in the block: the same layout in both bitnesses.
struct Figures {
  std::uint32_t outcome;
  std::uint32_t spare;
  std::int64_t reachTicks;  // finding the function
  std::int64_t callTicks;   // calling it once for 8 bytes
};

using GenRandomFunction = BOOLEAN(WINAPI*)(PVOID, ULONG);
using PrngFunction = BOOL(WINAPI*)(PBYTE, SIZE_T);
using BCryptFunction = LONG(WINAPI*)(void*, PUCHAR, ULONG, ULONG);
constexpr ULONG kSystemPreferredRng = 0x00000002;  // BCRYPT_USE_SYSTEM_PREFERRED_RNG

std::int64_t Ticks() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

bool CallOnce(const Source& source, FARPROC function) {
  std::uint64_t seed = 0;
  switch (source.call) {
    case Call::Nothing: return true;
    case Call::Imported: return RtlGenRandom(&seed, sizeof seed) != FALSE;
    case Call::GenRandom:
      return reinterpret_cast<GenRandomFunction>(reinterpret_cast<void (*)()>(function))(
                 &seed, sizeof seed) != FALSE;
    case Call::Prng:
      return reinterpret_cast<PrngFunction>(reinterpret_cast<void (*)()>(function))(
                 reinterpret_cast<PBYTE>(&seed), sizeof seed) != FALSE;
    case Call::BCrypt:
      return reinterpret_cast<BCryptFunction>(reinterpret_cast<void (*)()>(function))(
                 nullptr, reinterpret_cast<PUCHAR>(&seed), sizeof seed, kSystemPreferredRng) == 0;
  }
  return false;
}

// Finds the function as the guard could: in a module already loaded, else
// by loading it from System32.
Outcome Reach(const Source& source, FARPROC& function) {
  if (source.call == Call::Nothing) return kNothingCalled;
  if (source.call == Call::Imported) return kImported;
  Outcome reached = kAlreadyLoaded;
  HMODULE module = GetModuleHandleW(source.module);
  if (module == nullptr) {
    module = LoadLibraryExW(source.module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    reached = kLoadedNow;
  }
  if (module == nullptr) return kNoModule;
  function = GetProcAddress(module, source.function);
  return function != nullptr ? reached : kNoFunction;
}

Figures Measure(const Source& source) {
  Figures figures{};
  FARPROC function = nullptr;
  const std::int64_t start = Ticks();
  const Outcome reached = Reach(source, function);
  const std::int64_t reachedAt = Ticks();
  figures.reachTicks = reachedAt - start;
  figures.outcome = reached;
  if (reached == kNoModule || reached == kNoFunction) return figures;
  if (!CallOnce(source, function)) figures.outcome = kCallFailed;
  figures.callTicks = Ticks() - reachedAt;
  return figures;
}

int Child(const wchar_t* name, const wchar_t* block) {
  const auto source = std::find_if(kSources.begin(), kSources.end(), [name](const Source& s) {
    return std::wcscmp(s.name, name) == 0;
  });
  if (source == kSources.end()) return 2;
  const Figures figures = Measure(*source);
  win::UniqueHandle mapping(OpenFileMappingW(FILE_MAP_WRITE, FALSE, block));
  win::UniqueView view(mapping ? MapViewOfFile(mapping.Get(), FILE_MAP_WRITE, 0, 0, 0) : nullptr);
  if (!view) return 3;
  *static_cast<Figures*>(view.Get()) = figures;
  return 0;
}

// Keeps the imports Sorvi.exe has, so the child starts with its modules.
[[maybe_unused]] void* volatile keptImports[] = {reinterpret_cast<void*>(&CoInitialize),
                                                 reinterpret_cast<void*>(&SysFreeString),
                                                 reinterpret_cast<void*>(&CommandLineToArgvW)};

struct Series {
  std::vector<double> reachUs, callUs, totalUs, processMs;
  std::array<int, std::size(kOutcomeTexts)> outcomes{};
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One child run of `source`; false when it could not start or leave figures.
bool RunChild(const std::wstring& self, const Source& source, const std::wstring& block,
              Figures* shared, double frequency, Series& series) {
  *shared = Figures{};
  std::wstring line = L"\"" + self + L"\" child " + source.name + L" " + block;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const std::int64_t start = Ticks();
  if (!CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  win::UniqueHandle child(process.hProcess);
  win::UniqueHandle thread(process.hThread);
  const bool ended = WaitForSingleObject(child.Get(), 60000) == WAIT_OBJECT_0;
  const double ms = 1000.0 * static_cast<double>(Ticks() - start) / frequency;
  DWORD code = 1;
  GetExitCodeProcess(child.Get(), &code);
  const Figures figures = *shared;
  if (!ended || code != 0 || figures.outcome == kNotRun ||
      figures.outcome >= std::size(kOutcomeTexts)) {
    return false;
  }
  ++series.outcomes[figures.outcome];
  series.processMs.push_back(ms);
  const auto us = [frequency](std::int64_t ticks) {
    return 1e6 * static_cast<double>(ticks) / frequency;
  };
  series.reachUs.push_back(us(figures.reachTicks));
  series.callUs.push_back(us(figures.callTicks));
  series.totalUs.push_back(us(figures.reachTicks + figures.callTicks));
  return true;
}

// The outcome most runs had, and how many had it.
std::pair<const char*, int> Usual(const Series& series) {
  const auto most = std::max_element(series.outcomes.begin(), series.outcomes.end());
  return {kOutcomeTexts[most - series.outcomes.begin()], *most};
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int runs = argc > 1 ? std::max(1, _wtoi(argv[1])) : 100;
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return 1;
  const std::wstring self(path, length);
  const std::wstring block = L"sorvi-seed-bench-" + std::to_wstring(GetCurrentProcessId());
  win::UniqueHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                               sizeof(Figures), block.c_str()));
  win::UniqueView view(mapping ? MapViewOfFile(mapping.Get(), FILE_MAP_WRITE, 0, 0, 0) : nullptr);
  if (!view) return 1;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);

  std::vector<Series> series(kSources.size());
  std::vector<std::size_t> order(kSources.size());
  std::iota(order.begin(), order.end(), 0);
  std::mt19937 shuffle(2024);
  int failed = 0;
  for (int round = -1; round < runs; ++round) {  // round -1 warms the caches up
    std::shuffle(order.begin(), order.end(), shuffle);
    for (const std::size_t k : order) {
      Series discarded;
      if (!RunChild(self, kSources[k], block, static_cast<Figures*>(view.Get()),
                    static_cast<double>(frequency.QuadPart), round < 0 ? discarded : series[k])) {
        ++failed;
      }
    }
  }

  const double floorMs = Median(series[0].processMs);
  std::printf(
      "== stack guard seed sources, %s: medians of %d fresh processes each, reached and called "
      "from the entry point ==\n",
      sizeof(void*) == 8 ? "x64" : "x86", runs);
  std::printf("%-21s%10s%10s%10s%12s%10s  %s\n", "source", "reach us", "call us", "total us",
              "process ms", "vs none", "outcome (runs)");
  for (std::size_t k = 0; k < kSources.size(); ++k) {
    const Series& s = series[k];
    const auto [usual, count] = Usual(s);
    const double processMs = Median(s.processMs);
    std::printf("%-21ls%10.1f%10.1f%10.1f%12.2f%+10.2f  %s (%d of %zu)\n", kSources[k].name,
                Median(s.reachUs), Median(s.callUs), Median(s.totalUs), processMs,
                k == 0 ? 0.0 : processMs - floorMs, usual, count, s.processMs.size());
  }
  if (failed > 0) std::printf("%d runs did not start or left no figures\n", failed);
  return failed > 0 ? 1 : 0;
}

// Before the C runtime, as the guard's seeding runs: a child measures and
// ends; the bench itself goes on to the runtime's entry and wmain.
extern "C" int mainCRTStartup(void);

extern "C" __attribute__((no_stack_protector)) int SeedBenchStartup(void) {
  int count = 0;
  wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
  if (list != nullptr && count == 4 && std::wcscmp(list[1], L"child") == 0) {
    ExitProcess(static_cast<UINT>(Child(list[2], list[3])));
  }
  LocalFree(list);
  return mainCRTStartup();
}
