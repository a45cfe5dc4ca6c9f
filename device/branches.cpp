#include "device/branches.h"

#include <optional>

#include "device/check_device.h"
#include "device/failure_policy.h"
#include "device/hello_auth.h"
#include "device/password_open.h"
#include "exchange/auth_input.h"
#include "exchange/shared_block.h"
#include "log/debug_log.h"
#include "protocol/messages.h"
#include "win/code_page.h"

namespace device {

namespace {

// Taxpayer number, name and tax authority, when they were read.
void CopyTaxpayer(const std::optional<exchange::DeviceResult>& taxpayer,
                  exchange::DeviceResult& result) {
  if (!taxpayer) return;
  result.nsrsh = taxpayer->nsrsh;
  result.nsrmc = taxpayer->nsrmc;
  result.swjg = taxpayer->swjg;
}

// The password the branch needs; a missing one is the branch's answer.
bool ReadPassword(const app::ArgumentTable& arguments, exchange::DeviceResult& result,
                  std::wstring& password) {
  password = app::ReadArgument(arguments, protocol::kPasswordKey);
  if (password.empty()) result.msg = protocol::kPasswordMissing;
  return !password.empty();
}

}  // namespace

void RunCheckBranch(const app::ArgumentTable&, exchange::DeviceResult& result, DeviceSession&) {
  logkit::DebugTrace("check start");
  const CommandOutcome outcome = CheckDevice();
  result.msg = outcome.message;
  if (outcome.success) CopyTaxpayer(outcome.taxpayer, result);
  logkit::DebugTrace("check end ", win::WideToNarrow(result.msg, win::CodePage::ThreadAnsi));
}

void RunValidBranch(const app::ArgumentTable& arguments, exchange::DeviceResult& result,
                    DeviceSession& session) {
  logkit::DebugTrace("valid start");
  std::wstring password;
  if (!ReadPassword(arguments, result, password)) return;
  const CommandOutcome outcome = ValidatePassword(session, password);
  result.msg = outcome.message;
  if (outcome.success) CopyTaxpayer(outcome.taxpayer, result);
}

void RunHelloBranch(const app::ArgumentTable& arguments, exchange::DeviceResult& result,
                    DeviceSession& session) {
  logkit::DebugTrace("hello start");
  std::wstring password;
  if (!ReadPassword(arguments, result, password)) return;
  CommandOutcome outcome;
  RunGuarded(kEscapedFailure, outcome, [&] { outcome = CreateHelloToken(session, password); });
  result.msg = outcome.message;
  // Token and taxpayer data both read: copied even when only the final close
  // failed; the document then carries the message alone.
  if (outcome.hello && outcome.taxpayer) {
    result.hello = *outcome.hello;
    CopyTaxpayer(outcome.taxpayer, result);
  }
}

void RunAuthBranch(const app::ArgumentTable& arguments, exchange::DeviceResult& result,
                   DeviceSession& session) {
  logkit::DebugTrace("auth start");
  // Block first, password second, size third: a missing block is reported
  // even when the password is missing too.
  exchange::SharedBlock block;
  if (!block.Open(app::ReadArgument(arguments, protocol::kMemoryKey))) {
    result.msg = protocol::kBlockUnavailable;
    return;
  }
  std::wstring password;
  if (!ReadPassword(arguments, result, password)) {
    block.Reset();
    return;
  }
  const std::size_t size = block.Map() ? block.Size() : 0;
  if (size == 0) {
    result.msg = protocol::kBlockSizeWrong;
    block.Reset();
    return;
  }
  std::wstring input;
  CommandOutcome outcome;
  RunGuarded(kEscapedFailure, outcome, [&] {
    input = exchange::ReadAuthInput(block);
    exchange::ClearAuthInput(block);
    outcome = CreateAuthSignature(session, password, input);
  });
  result.msg = outcome.message;
  if (outcome.auth) result.auth = *outcome.auth;
  // The writer opens the block again by name and overwrites the input.
  input = std::wstring();
  block.Reset();
}

}  // namespace device
