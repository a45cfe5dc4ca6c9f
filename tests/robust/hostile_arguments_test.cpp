// Hostile command lines through the real splitter: Sorvi never crashes or
// hangs, ends with code 0, and answers in the block whenever the command
// line names it.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/argument_table.h"
#include "tests/robust/document_check.h"
#include "tests/support/harness.h"
#include "win/command_line.h"

namespace {

// Draws a fixed set of random command-line tails up front, then has eight threads start Sorvi with
// them, each run on a fresh block filled with 'x'. After a run the same command line goes through
// the splitter and argument table here, and the result decides whether the block must hold one
// document or still be all 'x'. Failures are gathered under a mutex and reported once the threads
// have joined.
constexpr unsigned kSeed = 20261220;
constexpr int kRuns = 160;
constexpr std::size_t kCommandLineLimit = 32767;

class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  // Each draw is a statement of its own: the order in which C++ evaluates
  // the operands of one expression is unspecified, and the cases must not
  // change with the compiler.
  std::wstring Piece() {
    switch (Pick(12)) {
      case 0: return L"=" + Word();
      case 1: return std::wstring(1 + Pick(6), L'=');
      case 2: return L"pwd=" + Word();
      case 3: return L"memory=" + Word();
      case 4: return L"cmdkey=" + Word();
      case 5: {
        const wchar_t quote = L"\"\\"[Pick(2)];
        return std::wstring(1, quote) + Word() + L"\"";
      }
      case 6: {
        const std::wstring word = Word();
        return word + std::wstring(1 + Pick(4), L'\\') + L"\"";
      }
      case 7: return std::wstring(1, static_cast<wchar_t>(0xD800 + Pick(0x800)));  // lone surrogate
      case 8: return kWords[Pick(std::size(kWords))];
      case 9: {
        const std::size_t length = 1 + Pick(4000);
        return std::wstring(length, static_cast<wchar_t>(L'a' + Pick(26)));
      }
      case 10: {
        const std::wstring first = Word();
        return L"pwd=\"" + first + L" " + Word() + L"\"";
      }
      default: return Word();
    }
  }

  // A raw command-line tail: pieces as they stand, joined by blanks or tabs.
  std::wstring Tail() {
    std::wstring tail;
    const int count = static_cast<int>(Pick(9));
    for (int i = 0; i < count; ++i) {
      if (i > 0) tail += Pick(4) == 0 ? L"\t" : L" ";
      tail += Piece();
    }
    return tail;
  }

  std::size_t Pick(std::size_t n) {
    // Both bounds are inclusive, so n must be at least 1: for 0, n - 1 would wrap to the largest
    // size_t.
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }

 private:
  static constexpr const wchar_t* kWords[] = {
      L"check", L"valid", L"hello", L"auth", L"Check", L"AUTH", L"x", L"", L"\u5bc6\u7801"};

  std::wstring Word() {
    std::wstring word;
    const std::size_t length = Pick(12);
    for (std::size_t i = 0; i < length; ++i) {
      static constexpr wchar_t kChars[] = L"abcXYZ019=\\\" \u00e9\u4e2d\U0001F600";
      // The - 1 leaves out the terminating zero. With 16-bit wchar_t the last character is two
      // units, and a draw can take just one half.
      word += kChars[Pick(std::size(kChars) - 1)];
    }
    return word;
  }

  std::mt19937 random_;
};

struct Finding {
  int run;
  std::string what;
};

TEST(HostileArguments, NeverCrashHangOrTearTheAnswer) {
  Generator generator(kSeed);
  struct Plan {
    std::wstring tail;
    bool nameBlock;
  };
  std::vector<Plan> plans;
  for (int i = 0; i < kRuns; ++i) {
    std::wstring tail = generator.Tail();
    plans.push_back({std::move(tail), generator.Pick(4) != 0});
  }

  std::vector<Finding> findings;
  std::mutex guard;
  std::atomic<int> next{0}, documents{0};
  const auto work = [&] {
    for (int i; (i = next.fetch_add(1)) < kRuns;) {
      std::wstring name;
      client::ParentBlock block =
          harness::MakeBlock(name, 65536, client::BlockAccess::ReadWrite, 'x');
      const Plan& plan = plans[static_cast<std::size_t>(i)];
      std::wstring tail = plan.tail;
      if (plan.nameBlock) tail += L" memory=" + name;
      const std::wstring exe = harness::SorviExe();
      if (tail.size() + exe.size() + 3 >= kCommandLineLimit)
        tail.resize(kCommandLineLimit - exe.size() - 4);

      client::Request request;
      request.exe = exe;
      request.rawTail = tail;
      request.block = &block;
      const client::Response response = harness::Start(request);

      const auto bytes = block.Bytes();
      const std::string region(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      const app::ArgumentTable table =
          app::BuildArgumentTable(win::SplitCommandLine(client::QuoteArgument(exe) + L" " + tail));
      const bool named = app::ReadArgument(table, L"memory") == name;

      std::string what;
      Json::Value document;
      if (response.outcome != client::Outcome::Finished) {
        what = "did not finish";
      } else if (response.exitCode != 0) {
        what = "exit code " + std::to_string(response.exitCode);
      } else if (named && !HoldsOneDocument(region, document, what)) {
      } else if (!named && region != std::string(region.size(), 'x')) {
        what = "wrote into a block it was not given";
      }
      if (named && what.empty()) ++documents;
      if (!what.empty()) {
        const std::lock_guard<std::mutex> lock(guard);
        findings.push_back({i, what});
      }
    }
  };
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) workers.emplace_back(work);
  for (auto& worker : workers) worker.join();

  for (const Finding& f : findings)
    ADD_FAILURE() << "seed " << kSeed << " run " << f.run << ": " << f.what;
  std::printf("hostile command lines: %d runs, %d documents checked, seed %u\n", kRuns,
              documents.load(), kSeed);
  // Three runs in four name their block, and a quote the tail leaves open
  // (which takes the memory= after it in) or its cut at the command line's
  // limit takes that from some: a third of the runs must still end in a
  // document checked, or the test proves little.
  EXPECT_GT(documents.load(), kRuns / 3);
}

}  // namespace
