#include "device/password_open.h"

#include "device/cert_reader.h"
#include "device/device_calls.h"
#include "protocol/messages.h"

namespace device {

namespace {

// The password operations close a key that reports a zero open state.
void CloseWhenReportedShut(ICertDevice* key) {
  if (QueryDeviceOpen(key) == 0) CloseDevice(key);
}

// Sets the password and opens, once more on status 87. True when the key is
// open; the HRESULT of OpenDeviceEx counts as a refusal, not as an error.
bool OpenKeyWith(ICertDevice* key, std::wstring_view password) {
  const win::UniqueBstr secret = win::MakeBstr(password);
  SetCertPassword(key, secret);
  OpenAttempt attempt = TryOpenDeviceEx(key);
  if (attempt.status == kKeyRetry) {
    SetCertPassword(key, secret);
    attempt = TryOpenDeviceEx(key);
  }
  return SUCCEEDED(attempt.hr) &&
         (attempt.status == kKeyOpened || attempt.status == kKeyOpenedAlready);
}

// The key's own reason for a refusal. A refusal without one must still
// read as a failure, never as an empty message that means success.
std::wstring RefusalMessage(ICertDevice* key) {
  std::wstring text = ReadErrorText(key);
  if (text.empty()) text = protocol::kComponentCallFailed;
  return text;
}

// How far an opening got; the outcome already says why it stopped.
enum class Opening { NoComponent, Failed, Refused, Opened };

Opening OpenKey(DeviceSession& session, std::wstring_view password, const FailurePolicy& policy,
                CommandOutcome& outcome) {
  if (!session.device && FAILED(CreateCertDevice(session.device))) {
    Fail(outcome, protocol::kComponentUnavailable);
    return Opening::NoComponent;
  }
  ICertDevice* key = session.device.Get();
  bool opened = false;
  const bool ran = RunGuarded(policy.openState, outcome, [&] { CloseWhenReportedShut(key); }) &&
                   RunGuarded(policy.open, outcome, [&] {
                     opened = OpenKeyWith(key, password);
                     if (!opened) Fail(outcome, RefusalMessage(key));
                   });
  if (!ran) return Opening::Failed;
  return opened ? Opening::Opened : Opening::Refused;
}

}  // namespace

CommandOutcome OpenWithPassword(DeviceSession& session, std::wstring_view password,
                                const FailurePolicy& policy) {
  CommandOutcome outcome;
  outcome.success = OpenKey(session, password, policy, outcome) == Opening::Opened;
  return outcome;
}

CommandOutcome ValidatePassword(DeviceSession& session, std::wstring_view password) {
  CommandOutcome outcome;
  const Opening opening = OpenKey(session, password, kValidPolicy, outcome);
  // Neither a missing component nor a refused key is closed.
  if (opening == Opening::NoComponent || opening == Opening::Refused) return outcome;
  if (opening == Opening::Opened) {
    RunGuarded(kValidPolicy.work, outcome, [&] {
      outcome.taxpayer = ReadCertificateInfo(session.device.Get());
      outcome.success = true;
    });
  }
  RunGuarded(kValidPolicy.close, outcome, [&] { CloseHeldDevice(session); });
  return outcome;
}

}  // namespace device
