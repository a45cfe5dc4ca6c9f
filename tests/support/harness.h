#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/parent_request.h"
#include "sim/simulated_key.h"
#include "tests/support/start_retry.h"
#include "win/unique_resource.h"

// Shared pieces of the tests that run the real Sorvi.exe as a child.
namespace harness {

// The simulated key's password, which its default scenario accepts. Made on
// first use: tables of cases in other files read it while they are
// initialised, when a global of another file may not be yet.
inline const std::wstring& KeyPassword() {
  static const std::wstring password{sim::kSimulatedKeyPassword};
  return password;
}

// The folder of the running test program, ending in a backslash.
std::wstring BinDir();
std::wstring SorviExe();

// Bytes as upper-case hex pairs separated by blanks, for readable failures.
std::string Hex(std::string_view bytes);
// The bytes of a hex text such as "7B 0A 09".
std::string FromHex(std::string_view hex);

struct Run {
  client::Response response;
  std::string region;  // the whole block after the run
};

// How long a test waits for a child that should end by itself: long enough
// that only a hang reaches it (one request under Wine's heap check on a
// loaded 2-core machine has taken 12 s), and well within CTest's bound for
// a test, so that the test fails naming the child rather than CTest
// ending it without a word.
inline constexpr unsigned long kHangGuardMs = 120000;

// The program's file name and its arguments as its command line quotes
// them, a long argument cut short: what a retry or a hang names.
std::string CommandText(const std::wstring& exe, std::span<const std::wstring> arguments);

// Fails the test: `what` still ran after `waitMs`, and was ended.
void FailHung(const std::string& what, unsigned long waitMs = kHangGuardMs);

// client::Run, its start tried again by RetryRefusedStart. A request with
// the default wait waits kHangGuardMs, and a child still running then fails
// the test by its name; an empty auth input is never refused, since Sorvi's
// tests send what they test.
client::Response Start(const client::Request& request);
// The same through a test's own launchers.
client::Response StartWith(const client::Request& request, const client::Launchers& launchers);

// Starts `exe` (Sorvi.exe by default) with `arguments` after the program
// path and returns what the block holds afterwards.
Run RunWith(const std::vector<std::wstring>& arguments, client::ParentBlock& block,
            const std::wstring& exe = SorviExe());

// The processes this one started that are still alive: a request leaves
// none behind.
std::set<unsigned long> LiveChildren();

// A block with a fresh name, filled with `fill` bytes.
client::ParentBlock MakeBlock(std::wstring& name, std::size_t size = client::kDefaultBlockSize,
                              client::BlockAccess access = client::BlockAccess::ReadWrite,
                              char fill = 0);

// Sets an environment variable for the children of this test and restores
// the old state afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value);
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable();

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

// A named block that Sorvi can open for reading and writing but not map: a
// section over a file opened for reading only, under an access list that
// grants everything. The file holds `size` bytes of `fill`.
class UnmappableBlock {
 public:
  UnmappableBlock(const std::wstring& name, std::size_t size, char fill);
  UnmappableBlock(const UnmappableBlock&) = delete;
  UnmappableBlock& operator=(const UnmappableBlock&) = delete;
  ~UnmappableBlock();

  // The file's bytes as they are now.
  std::string FileBytes() const;

 private:
  std::wstring path_;
  win::UniqueFileHandle file_;
  win::UniqueHandle section_;
};

// The region holds `blockText` (a document and one more LF) and zeros after
// it. A failure names the first byte that differs, with the hex around it on
// both sides, or the first byte after the text that is not zero.
testing::AssertionResult HoldsOnly(const std::string& region, const std::string& blockText);

// The run finished with exit code 0 and its block holds `blockText` alone.
// A failure names the outcome, the exit code or the bytes, as HoldsOnly.
testing::AssertionResult AnsweredWith(const Run& run, const std::string& blockText);

}  // namespace harness
