#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "win/code_page.h"
#include "win/mapped_view.h"
#include "win/unique_resource.h"

// The parent's side of a Sorvi request: create the named block, place the
// auth input, start Sorvi.exe, wait, and read the block text back.
namespace client {

enum class BlockAccess {
  ReadWrite,
  ReadOnlyForChild,  // the block's rules grant other openers read access only
};

// A block the parent creates and owns; Sorvi opens it by name.
class ParentBlock {
 public:
  // Throws std::system_error when the system refuses.
  static ParentBlock Create(const std::wstring& name, std::size_t size, BlockAccess access);

  std::span<unsigned char> Bytes() const { return block_.Bytes(); }
  // The block text: the bytes up to the first zero, or the whole region.
  std::string Text() const { return std::string(TextView()); }
  std::string_view TextView() const;

 private:
  win::MappedView block_;
};

// A block name that no other program can guess: 128 bits from the system's
// random source. A guessed name would let another program of the same user
// open the block during the request, read the signature or change the
// input. Throws std::system_error when the system gives no random bits.
std::wstring UniqueBlockName();

// Quotes one argument so that CommandLineToArgvW gives it back unchanged.
std::wstring QuoteArgument(std::wstring_view argument);
std::wstring BuildCommandLine(std::span<const std::wstring> arguments);

// Text that a code page cannot hold exactly: the auth input is refused
// before Sorvi starts rather than signed as something else. what() is UTF-8.
struct UnencodableInput : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The code page Sorvi reads its auth input in: the ANSI code page of the
// user's default locale, which its thread starts with. Not the parent's own
// CP_ACP or thread code page, which a manifest or SetThreadLocale can change.
win::CodePage AuthInputCodePage();
// The auth input as the parent places it in the block, in that code page;
// throws UnencodableInput naming the first character it cannot hold.
std::string EncodeAuthInput(std::wstring_view text);

// What CreateProcess reports when the program asks for elevation, and what
// the elevation prompt reports when the user says no.
inline constexpr unsigned long kElevationRequired = 740;    // ERROR_ELEVATION_REQUIRED
inline constexpr unsigned long kElevationCancelled = 1223;  // ERROR_CANCELLED

// What a parent that has no reason to choose otherwise uses: a block that
// holds every document and an auth input with room to spare, and a wait far
// beyond a request's usual second.
inline constexpr std::size_t kDefaultBlockSize = 65536;
inline constexpr unsigned long kDefaultTimeoutMs = 30000;

struct Started {
  void* process = nullptr;  // a process handle the caller closes, or null
  unsigned long error = 0;  // the system's error code when process is null
  unsigned long processId = 0;
  // The child's first thread, when it was started suspended: a handle the
  // caller resumes (once the child is in its job) and closes. Null for a
  // child that runs already.
  void* thread = nullptr;
};

// How a child is started; injectable so the elevation fall-back can be tried
// on systems where every process is already elevated. `exe` is the full
// path of the program Run checked, held open while the launcher runs.
struct Launchers {
  std::function<Started(const std::wstring& exe, const std::wstring& commandLine)> create;
  std::function<Started(const std::wstring& exe, const std::wstring& parameters)> runAs;
};
// `workingDirectory` empty: the child starts in the parent's own, also when
// it is started elevated. Its standard handles are NUL, so nothing it prints
// (the log lines of test.ini) mixes with what the parent prints. `create`
// starts it suspended.
Launchers SystemLaunchers(const std::wstring& workingDirectory = {});

struct Request {
  std::wstring exe;
  std::vector<std::wstring> arguments;  // after the program path, quoted as needed
  std::wstring rawTail;                 // appended to the command line unquoted
  const ParentBlock* block = nullptr;   // read back after the run when set
  unsigned long timeoutMs = kDefaultTimeoutMs;
  bool sampleMemory = false;         // watch the child's peak memory while it runs
  std::wstring workingDirectory;     // the child's; empty: the parent's
  bool allowEmptyAuthInput = false;  // send auth with an empty input all the same
};

// Sorvi signs an empty auth input as any other, and answers with the
// signature of zero bytes: an input the parent forgot to place looks like
// a signed one. Run refuses such a request unless it allows one. what() is
// UTF-8.
struct EmptyAuthInput : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A request Run refuses before anything starts, because what it would
// start is not what it seems: the program is not a Windows executable (a
// script, which the system would hand to cmd with the password in its
// command line; a folder; no PE image), or the command line is longer than
// the system passes on whole. what() is UTF-8 and names what was wrong;
// `error` is the system's code that fits (ERROR_BAD_EXE_FORMAT,
// ERROR_FILENAME_EXCED_RANGE, ...).
struct RefusedRequest : std::runtime_error {
  enum class Why { NotAnExecutable, CommandLineTooLong };
  RefusedRequest(Why reason, unsigned long code, const std::string& what)
      : std::runtime_error(what), why(reason), error(code) {}
  Why why;
  unsigned long error;
};

// The longest command line CreateProcessW passes on whole: 32,767
// characters with its ending zero (a UNICODE_STRING's length in bytes). A
// longer one arrives cut, under Wine without a word.
inline constexpr std::size_t kMaxCommandLine = 32766;
// The longest the elevation fall-back passes on whole. ShellExecuteEx
// builds the program's quoted path, a blank and the parameters into one
// line within INTERNET_MAX_URL_LENGTH (2,084 characters with the zero);
// 2,082 is the longest known to arrive whole.
inline constexpr std::size_t kMaxElevatedCommandLine = 2082;

enum class Outcome { Finished, StartFailed, TimedOut };

struct Response {
  Outcome outcome = Outcome::StartFailed;
  unsigned long exitCode = 0;
  unsigned long error = 0;
  bool elevated = false;  // started through the "runas" fall-back
  unsigned long processId = 0;
  std::string text;  // block text, when a block was given
  // The block text is still the one the parent placed before the start: a
  // run that died before its answer leaves the block so.
  bool unchanged = false;
  // Finished with code 0 and a block text of Sorvi's own: only then is the
  // text an answer. Anything else is no answer, whatever the block holds.
  bool answered = false;
  std::size_t peakWorkingSet = 0;  // the child's, as the system reports them
  std::size_t peakCommit = 0;
};

// With the system launchers, in the request's working directory. Throws
// EmptyAuthInput, before anything starts, when the command line asks Sorvi
// for auth and the block's text is empty, unless allowEmptyAuthInput.
// Throws RefusedRequest, before anything starts, for a program that is not
// a Windows executable (a name ending in .bat or .cmd, in any case, even
// when no such file is there; a folder; a device; a file whose PE headers
// do not say executable, or say DLL) and for a command line longer than
// kMaxCommandLine, or than kMaxElevatedCommandLine when the program asks
// for elevation. A program that is not there is left to the start, whose
// error the response gives.
//
// The child runs in a job of its own with every process it starts: at the
// timeout the whole job is ended, and after the child's own end whatever it
// left running is; Run returns once none of them lives (or after a bounded
// wait), so nothing holds the block then. Where the system cannot put the
// child in a job (a parent in a job of its own before Windows 8), the
// child runs alone and only it is ended at the timeout.
Response Run(const Request& request);
Response Run(const Request& request, const Launchers& launchers);

// Whether Sorvi runs anything for `word`: check, valid, hello or auth,
// exactly. Any other word is answered with "suc" alone.
bool IsSorviCommand(std::wstring_view word);

// The usual request: command word, pwd and memory arguments.
std::vector<std::wstring> RequestArguments(std::wstring_view command,
                                           const std::optional<std::wstring>& pwd,
                                           const std::optional<std::wstring>& memory);

}  // namespace client
