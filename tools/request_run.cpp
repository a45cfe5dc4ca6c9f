#include "tools/request_run.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "tools/call_io.h"
#include "win/code_page.h"

namespace tools {

std::optional<Exit> MakeBlock(client::ParentBlock& block, const std::wstring& name,
                              std::size_t size, client::BlockAccess access,
                              std::optional<char> fill, std::string_view input) {
  try {
    block = client::ParentBlock::Create(name, size, access);
  } catch (const std::system_error& e) {
    return Fail(Exit::CannotStart, L"cannot create the block: " + win::FromUtf8(e.what()));
  }
  const auto bytes = block.Bytes();
  if (fill) std::fill(bytes.begin(), bytes.end(), *fill);
  if (input.size() > bytes.size()) return Fail(Exit::Usage, L"input larger than the block");
  std::copy(input.begin(), input.end(), bytes.begin());
  return std::nullopt;
}

std::optional<Exit> FailedRun(const client::Response& response, const Options& options) {
  switch (response.outcome) {
    case client::Outcome::StartFailed:
      if (response.error == client::kElevationCancelled) {
        return Fail(Exit::CannotStart, L"the elevation of " + options.exe +
                                           L" was declined at the prompt (error " +
                                           std::to_wstring(response.error) + L")");
      }
      return Fail(Exit::CannotStart, L"cannot start " + options.exe + L" (error " +
                                         std::to_wstring(response.error) + L")");
    case client::Outcome::TimedOut:
      return Fail(Exit::TimedOut,
                  L"no answer within " + std::to_wstring(options.timeoutMs) + L" ms");
    case client::Outcome::Finished: break;
  }
  if (response.exitCode != 0) {
    return Fail(Exit::SorviFailed,
                L"Sorvi ended with exit code " + std::to_wstring(response.exitCode));
  }
  return std::nullopt;
}

Exit Refused(const client::RefusedRequest& refused) {
  return Fail(
      refused.why == client::RefusedRequest::Why::NotAnExecutable ? Exit::CannotStart : Exit::Usage,
      win::FromUtf8(refused.what()));
}

client::Response RunOrSayRefused(const client::Request& request) {
  try {
    return client::Run(request);
  } catch (const client::RefusedRequest& refused) {
    Refused(refused);
    client::Response response;
    response.outcome = client::Outcome::StartFailed;
    response.error = refused.error;
    return response;
  }
}

}  // namespace tools
