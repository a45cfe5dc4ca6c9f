// sorvi-call COMMAND: one request of Sorvi.exe, as a parent makes it, and its
// block text printed byte for byte.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "client/parent_request.h"
#include "client/result_view.h"
#include "tools/call_io.h"
#include "tools/commands.h"
#include "tools/options.h"
#include "tools/request_run.h"
#include "win/code_page.h"

namespace tools {

Exit RunRequest(const Options& options) {
  client::ParentBlock block;
  if (options.createBlock) {
    if (const std::optional<Exit> failed =
            MakeBlock(block, options.memory, options.size,
                      options.readOnly ? client::BlockAccess::ReadOnlyForChild
                                       : client::BlockAccess::ReadWrite,
                      options.fill, options.input ? *options.input : std::string_view())) {
      return *failed;
    }
  }

  client::Request request;
  request.exe = options.exe;
  request.arguments = client::RequestArguments(
      options.word, options.pwd,
      options.memoryArgument ? std::optional<std::wstring>(options.memory) : std::nullopt);
  if (options.word.empty()) request.arguments.erase(request.arguments.begin());
  request.arguments.insert(request.arguments.end(), options.extra.begin(), options.extra.end());
  request.rawTail = options.raw;
  request.block = options.createBlock ? &block : nullptr;
  request.timeoutMs = options.timeoutMs;
  request.sampleMemory = options.stats;
  request.allowEmptyAuthInput = options.allowEmptyInput;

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
  if (options.stats) {
    std::fwprintf(stderr, L"elapsed_ms=%llu peak_working_set=%zu peak_commit=%zu\n",
                  GetTickCount64() - started, response.peakWorkingSet, response.peakCommit);
  }
  if (const std::optional<Exit> failed = FailedRun(response, options)) return *failed;
  if (options.createBlock && response.text.empty()) {
    return Fail(Exit::NoAnswer, L"the block holds no document");
  }
  // An untouched block still holds the input; that is no answer.
  if (response.unchanged) return Fail(Exit::NoAnswer, L"Sorvi left the block unchanged");
  if (options.parse) {
    const client::ParsedResult parsed = client::ParseAnswer(options.word, response.text);
    if (!parsed.view) {
      return Fail(Exit::Rejected, L"the block holds no well-formed result document: " +
                                      win::FromUtf8(parsed.error));
    }
    WriteStdout(client::FormatFields(*parsed.view));
    return Exit::Done;
  }
  if (options.wholeBlock && options.createBlock) {
    const auto bytes = block.Bytes();
    WriteStdout(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return Exit::Done;
  }
  WriteStdout(response.text);
  return Exit::Done;
}

}  // namespace tools
