#include "tools/request_run.h"

#include <string>

#include "tools/call_io.h"

namespace tools {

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

}  // namespace tools
