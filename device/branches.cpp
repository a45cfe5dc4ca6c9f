#include "device/branches.h"

#include <optional>

#include "device/check_device.h"
#include "device/failure_policy.h"
#include "device/hello_auth.h"
#include "device/messages.h"
#include "device/password_open.h"
#include "exchange/auth_input.h"
#include "exchange/shared_block.h"
#include "log/debug_log.h"
#include "win/code_page.h"

namespace {

// Taxpayer number, name and tax authority, when they were read.
void CopyTaxpayer(const std::optional<DeviceResult>& taxpayer, DeviceResult& result) {
  if (!taxpayer) return;
  result.nsrsh = taxpayer->nsrsh;
  result.nsrmc = taxpayer->nsrmc;
  result.swjg = taxpayer->swjg;
}

// The password the branch needs; a missing one is the branch's answer.
bool ReadPassword(const ArgumentTable& arguments, DeviceResult& result, std::wstring& password) {
  password = ReadArgument(arguments, kPasswordKey);
  if (password.empty()) result.msg = kPasswordMissing;
  return !password.empty();
}

}  // namespace

void RunCheckBranch(const ArgumentTable&, DeviceResult& result, DeviceSession&) {
  DebugTrace("check start");
  const CommandOutcome outcome = CheckDevice();
  result.msg = outcome.message;
  if (outcome.success) CopyTaxpayer(outcome.taxpayer, result);
  DebugTrace("check end ", win::WideToNarrow(result.msg, win::CodePage::ThreadAnsi));
}

void RunValidBranch(const ArgumentTable& arguments, DeviceResult& result, DeviceSession& session) {
  DebugTrace("valid start");
  std::wstring password;
  if (!ReadPassword(arguments, result, password)) return;
  const CommandOutcome outcome = ValidatePassword(session, password);
  result.msg = outcome.message;
  if (outcome.success) CopyTaxpayer(outcome.taxpayer, result);
}

void RunHelloBranch(const ArgumentTable& arguments, DeviceResult& result, DeviceSession& session) {
  DebugTrace("hello start");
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

void RunAuthBranch(const ArgumentTable& arguments, DeviceResult& result, DeviceSession& session) {
  DebugTrace("auth start");
  // Block first, password second, size third: a missing block is reported
  // even when the password is missing too.
  SharedBlock block;
  if (!block.Open(ReadArgument(arguments, kMemoryKey))) {
    result.msg = kBlockUnavailable;
    return;
  }
  std::wstring password;
  if (!ReadPassword(arguments, result, password)) {
    block.Reset();
    return;
  }
  const std::size_t size = block.Map() ? block.Size() : 0;
  if (size == 0) {
    result.msg = kBlockSizeWrong;
    block.Reset();
    return;
  }
  std::wstring input;
  CommandOutcome outcome;
  RunGuarded(kEscapedFailure, outcome, [&] {
    input = ReadAuthInput(block);
    ClearAuthInput(block);
    outcome = CreateAuthSignature(session, password, input);
  });
  result.msg = outcome.message;
  if (outcome.auth) result.auth = *outcome.auth;
  // The writer opens the block again by name and overwrites the input.
  input = std::wstring();
  block.Reset();
}
