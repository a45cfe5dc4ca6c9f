#include "device/branches.h"

#include "device/check_device.h"
#include "device/hello_auth.h"
#include "device/messages.h"
#include "device/password_open.h"
#include "exchange/auth_input.h"
#include "exchange/shared_block.h"
#include "exchange/text_codec.h"
#include "log/debug_log.h"

namespace {

constexpr std::wstring_view kPasswordKey = L"pwd";
constexpr std::wstring_view kMemoryKey = L"memory";

// Something other than a COM error escaped the operation (memory ran out
// while texts were copied): the parent still gets a failure, never a
// success without data.
CommandOutcome EscapedFailure() {
  CommandOutcome outcome;
  outcome.message = kComponentCallFailed;
  return outcome;
}

// Taxpayer number, name and tax authority, in that order from `first`.
void CopyTaxpayer(const std::vector<std::wstring>& values, std::size_t first,
                  DeviceResult& result) {
  result.nsrsh = values[first];
  result.nsrmc = values[first + 1];
  result.swjg = values[first + 2];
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
  if (outcome.success) CopyTaxpayer(outcome.values, 0, result);
  DebugTrace("check end ", WideToNarrow(result.msg, CodePage::ThreadAnsi));
}

void RunValidBranch(const ArgumentTable& arguments, DeviceResult& result,
                    DeviceSession& session) {
  DebugTrace("valid start");
  std::wstring password;
  if (!ReadPassword(arguments, result, password)) return;
  const CommandOutcome outcome = ValidatePassword(session, password);
  result.msg = outcome.message;
  if (outcome.success) CopyTaxpayer(outcome.values, 0, result);
}

void RunHelloBranch(const ArgumentTable& arguments, DeviceResult& result,
                    DeviceSession& session) {
  DebugTrace("hello start");
  std::wstring password;
  if (!ReadPassword(arguments, result, password)) return;
  CommandOutcome outcome;
  try {
    outcome = CreateHelloToken(session, password);
  } catch (...) {
    outcome = EscapedFailure();
  }
  result.msg = outcome.message;
  if (outcome.values.size() >= 4) {
    result.hello = outcome.values[0];
    CopyTaxpayer(outcome.values, 1, result);
  }
}

void RunAuthBranch(const ArgumentTable& arguments, DeviceResult& result,
                   DeviceSession& session) {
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
  try {
    input = ReadAuthInput(block);
    outcome = CreateAuthSignature(session, password, input);
  } catch (...) {
    outcome = EscapedFailure();
  }
  result.msg = outcome.message;
  if (!outcome.values.empty()) result.auth = outcome.values[0];
  // The writer opens the block again by name and overwrites the input.
  input = std::wstring();
  block.Reset();
}
