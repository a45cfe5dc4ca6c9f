#pragma once

#include <string>
#include <string_view>

#include "device/com_error.h"
#include "device/device_session.h"
#include "protocol/messages.h"

namespace device {

// How a failure raised inside one guarded step of a device operation becomes
// the operation's message.
enum class OnFailure {
  // Any failure, a COM error or not: protocol::kComponentCallFailed.
  CallFailedMessage,
  // A COM error: its ComErrorText. Any other failure is not caught; it goes on
  // to the command branch (see kEscapedFailure).
  ComErrorText,
};

// The guarded steps of a device operation, in the order they run, each with
// the rule its failure follows. A failed step ends the operation's steps.
struct FailurePolicy {
  OnFailure openState;  // QueryDeviceOpen, and the close it may call for
  OnFailure open;       // the password, OpenDeviceEx (and its one retry), a refusal's own text
  OnFailure work;       // what the open key does: certificate, hello, auth and their output
  OnFailure close;      // the closing step
};

// Every rule is here, side by side, so that moving a call between steps is the
// only way to change which message a failure gives.

// check: any failure once the component exists is a failed call.
inline constexpr FailurePolicy kCheckPolicy{
    .openState = OnFailure::CallFailedMessage,
    .open = OnFailure::CallFailedMessage,
    .work = OnFailure::CallFailedMessage,
    .close = OnFailure::CallFailedMessage,
};

// valid: the same; the key is closed after every failure but a refusal.
inline constexpr FailurePolicy kValidPolicy{
    .openState = OnFailure::CallFailedMessage,
    .open = OnFailure::CallFailedMessage,
    .work = OnFailure::CallFailedMessage,
    .close = OnFailure::CallFailedMessage,
};

// hello and auth: only the password and the open are a failed call; the
// open-state test and everything after the open report the COM error's own
// text, and the key is left open.
inline constexpr FailurePolicy kHelloAuthPolicy{
    .openState = OnFailure::ComErrorText,
    .open = OnFailure::CallFailedMessage,
    .work = OnFailure::ComErrorText,
    .close = OnFailure::ComErrorText,
};

// hello and auth: a key that reports success but hands out no token or
// signature has failed; the parent must never read a success without it.
inline constexpr std::wstring_view kNoOutputMessage = protocol::kComponentCallFailed;

// What escapes hello or auth, or the auth input's reading (memory ran out
// while texts were copied): the parent still gets a failure, never a success
// without data.
inline constexpr OnFailure kEscapedFailure = OnFailure::CallFailedMessage;

// The one way an outcome fails: `message`, success false. What was read
// before stays.
inline void Fail(CommandOutcome& outcome, std::wstring_view message) {
  outcome.message = message;
  outcome.success = false;
}

// Runs `step`; true when it returned. When it raised a failure that `rule`
// catches, `outcome` fails by that rule and the answer is false.
template <typename Step>
bool RunGuarded(OnFailure rule, CommandOutcome& outcome, const Step& step) {
  try {
    step();
    return true;
  } catch (const _com_error& error) {
    if (rule == OnFailure::ComErrorText) {
      Fail(outcome, ComErrorText(error));
    } else {
      Fail(outcome, protocol::kComponentCallFailed);
    }
  } catch (...) {
    if (rule == OnFailure::ComErrorText) throw;
    Fail(outcome, protocol::kComponentCallFailed);
  }
  return false;
}

}  // namespace device
