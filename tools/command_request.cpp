// sorvi-call COMMAND: one request of Sorvi.exe, as a parent makes it, and its
// block text printed byte for byte.
#include <windows.h>

#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/parent_request.h"
#include "client/result_view.h"
#include "protocol/request.h"
#include "tools/call_io.h"
#include "tools/command_request.h"
#include "tools/commands.h"
#include "tools/options.h"
#include "tools/request_run.h"
#include "win/code_page.h"

namespace tools {
namespace {

// "check, valid, hello, auth": the command words of Sorvi's own.
std::wstring SorviWords() {
  return Listed(std::vector<std::wstring>(std::begin(protocol::kCommandWords),
                                          std::end(protocol::kCommandWords)),
                L", ");
}

}  // namespace

const OptionRow kInputOption{L"--input", Kind::AuthInput, L"TEXT",
                             L"auth input placed in the block, in the ANSI code page of\n"
                             L"the user's locale (refused when that cannot hold it)",
                             [](Options& o, const Value& v) { o.request.input = v.bytes; }};
const OptionRow kInputFileOption{L"--input-file", Kind::AuthInputFile, L"PATH",
                                 L"the same, from a UTF-8 file",
                                 [](Options& o, const Value& v) { o.request.input = v.bytes; }};
const OptionRow kInputFillOption{
    L"--input-fill", Kind::AsciiChar, L"CHAR", L"fill the whole block with this ASCII character",
    [](Options& o, const Value& v) { o.request.fill = static_cast<char>(v.number); }};
const OptionRow kAllowEmptyInputOption{
    L"--allow-empty-input", Kind::Flag, nullptr,
    L"send auth with an empty input all the same: Sorvi signs\n"
    L"zero bytes (refused without this option)",
    [](Options& o, const Value&) { o.request.allowEmptyInput = true; }};
const OptionRow kReadOnlyOption{L"--read-only", Kind::Flag, nullptr,
                                L"create the block without write access for Sorvi",
                                [](Options& o, const Value&) { o.request.readOnly = true; }};
const OptionRow kNoBlockOption{L"--no-block", Kind::Flag, nullptr,
                               L"create no block: nothing to read, so 0 when Sorvi.exe ends with 0",
                               [](Options& o, const Value&) { o.request.createBlock = false; }};
const OptionRow kNoMemoryArgOption{
    L"--no-memory-arg", Kind::Flag, nullptr, L"pass no memory argument",
    [](Options& o, const Value&) { o.request.memoryArgument = false; }};
const OptionRow kAnyWordOption{
    L"--any-word", Kind::Flag, nullptr,
    L"send a COMMAND that is none of " + SorviWords() +
        L"\n(or none at all) anyway: Sorvi answers it with \"suc\" alone",
    [](Options& o, const Value&) { o.request.anyWord = true; }};
const OptionRow kArgOption{L"--arg", Kind::Text, L"TEXT", L"one more argument, quoted as needed",
                           [](Options& o, const Value& v) { o.request.extra.push_back(v.text); }};
const OptionRow kRawOption{L"--raw", Kind::Text, L"TEXT",
                           L"text appended to the command line as it stands",
                           [](Options& o, const Value& v) { o.request.raw = v.text; }};
const OptionRow kStatsOption{L"--stats", Kind::Flag, nullptr,
                             L"print the run's time and peak memory on standard error",
                             [](Options& o, const Value&) { o.request.stats = true; }};
const OptionRow kParseOption{
    L"--parse", Kind::Flag, nullptr,
    L"print the document's fields one per line (key=value)\ninstead of the block text",
    [](Options& o, const Value&) { o.request.parse = true; }};
const OptionRow kWholeBlockOption{L"--whole-block", Kind::Flag, nullptr,
                                  L"print the whole block, the zeros after the text included",
                                  [](Options& o, const Value&) { o.request.wholeBlock = true; }};
const OptionRow kVersionOption{L"--version", Kind::Flag, nullptr, L"print the version",
                               [](Options& o, const Value&) { o.request.version = true; }};

OptionRows RequestOptionRows() {
  static const OptionRow* const rows[] = {
      &kPwdOption,
      &kMemoryOption,
      &kSizeOption,
      &kInputOption,
      &kInputFileOption,
      &kInputFillOption,
      &kAllowEmptyInputOption,
      &kReadOnlyOption,
      &kNoBlockOption,
      &kNoMemoryArgOption,
      &kAnyWordOption,
      &kArgOption,
      &kRawOption,
      &kExeOption,
      &kTimeoutOption,
      &kStatsOption,
      &kParseOption,
      &kWholeBlockOption,
      &kVersionOption,
  };
  return rows;
}

std::optional<std::wstring> RefuseRequest(const Options& options) {
  if (options.request.anyWord || options.help || options.request.version ||
      client::IsSorviCommand(options.word)) {
    return std::nullopt;
  }
  return options.word.empty()
             ? L"no COMMAND: Sorvi answers a request without one with \"suc\" alone; "
               L"--any-word sends it anyway"
             : L"\"" + options.word + L"\" is none of " + SorviWords() +
                   L": Sorvi answers it with \"suc\" alone; --any-word sends it anyway";
}

Exit RunRequest(const Options& options) {
  client::ParentBlock block;
  if (options.request.createBlock) {
    if (const std::optional<Exit> failed =
            MakeBlock(block, options.memory, options.size,
                      options.request.readOnly ? client::BlockAccess::ReadOnlyForChild
                                               : client::BlockAccess::ReadWrite,
                      options.request.fill,
                      options.request.input ? *options.request.input : std::string_view())) {
      return *failed;
    }
  }

  client::Request request;
  request.exe = options.exe;
  request.arguments = client::RequestArguments(
      options.word, options.pwd,
      options.request.memoryArgument ? std::optional<std::wstring>(options.memory) : std::nullopt);
  if (options.word.empty()) request.arguments.erase(request.arguments.begin());
  request.arguments.insert(request.arguments.end(), options.request.extra.begin(),
                           options.request.extra.end());
  request.rawTail = options.request.raw;
  request.block = options.request.createBlock ? &block : nullptr;
  request.timeoutMs = options.timeoutMs;
  request.sampleMemory = options.request.stats;
  request.allowEmptyAuthInput = options.request.allowEmptyInput;

  const ULONGLONG started = GetTickCount64();
  client::Response response;
  try {
    response = client::Run(request);
  } catch (const client::EmptyAuthInput& refused) {
    return Fail(Exit::Usage, win::FromUtf8(refused.what()) +
                                 L"; give --input or --input-file, or --allow-empty-input");
  } catch (const client::RefusedRequest& refused) {
    return Refused(refused);
  }
  if (options.request.stats) {
    std::fwprintf(stderr, L"elapsed_ms=%llu peak_working_set=%zu peak_commit=%zu\n",
                  GetTickCount64() - started, response.peakWorkingSet, response.peakCommit);
  }
  if (const std::optional<Exit> failed = FailedRun(response, options)) return *failed;
  if (options.request.createBlock && response.text.empty()) {
    return Fail(Exit::NoAnswer, L"the block holds no document");
  }
  // An untouched block still holds the input; that is no answer.
  if (response.unchanged) return Fail(Exit::NoAnswer, L"Sorvi left the block unchanged");
  if (options.request.parse) {
    const client::ParsedResult parsed = client::ParseAnswer(options.word, response.text);
    if (!parsed.view) {
      return Fail(Exit::Rejected, L"the block holds no well-formed result document: " +
                                      win::FromUtf8(parsed.error));
    }
    WriteStdout(client::FormatFields(*parsed.view));
    return Exit::Done;
  }
  if (options.request.wholeBlock && options.request.createBlock) {
    const auto bytes = block.Bytes();
    WriteStdout(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return Exit::Done;
  }
  WriteStdout(response.text);
  return Exit::Done;
}

}  // namespace tools
