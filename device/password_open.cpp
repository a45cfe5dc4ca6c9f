#include "device/password_open.h"

#include "device/cert_reader.h"
#include "device/device_calls.h"
#include "device/messages.h"

namespace {

// The password operations close a key that reports a zero open state.
void CloseWhenReportedShut(ICertDevice* key) {
  if (QueryDeviceOpen(key) == 0) CloseDevice(key);
}

// Sets the password and opens, once more on status 87. True when the key is
// open; the HRESULT of OpenDeviceEx counts as a refusal, not as an error.
bool OpenKeyWith(ICertDevice* key, std::wstring_view password) {
  const Bstr secret = MakeBstr(password);
  SetCertPassword(key, secret);
  OpenAttempt attempt = TryOpenDeviceEx(key);
  if (attempt.status == kKeyRetry) {
    SetCertPassword(key, secret);
    attempt = TryOpenDeviceEx(key);
  }
  return SUCCEEDED(attempt.hr) &&
         (attempt.status == kKeyOpened || attempt.status == kKeyOpenedAlready);
}

bool EnsureComponent(DeviceSession& session, CommandOutcome& outcome) {
  if (session.device || SUCCEEDED(CreateCertDevice(session.device))) return true;
  outcome.message = kComponentUnavailable;
  outcome.success = false;
  return false;
}

// The key's own reason for a refusal. A refusal without one must still
// read as a failure, never as an empty message that means success.
std::wstring RefusalMessage(ICertDevice* key) {
  std::wstring text = ReadErrorText(key);
  if (text.empty()) text = kComponentCallFailed;
  return text;
}

void Fail(CommandOutcome& outcome, std::wstring_view message) {
  outcome.message = message;
  outcome.success = false;
}

}  // namespace

CommandOutcome OpenWithPassword(DeviceSession& session, std::wstring_view password) {
  CommandOutcome outcome;
  if (!EnsureComponent(session, outcome)) return outcome;
  ICertDevice* key = session.device.Get();
  CloseWhenReportedShut(key);
  try {
    if (!OpenKeyWith(key, password)) {
      outcome.message = RefusalMessage(key);
      return outcome;
    }
    outcome.success = true;
  } catch (...) {
    Fail(outcome, kComponentCallFailed);
  }
  return outcome;
}

CommandOutcome ValidatePassword(DeviceSession& session, std::wstring_view password) {
  CommandOutcome outcome;
  if (!EnsureComponent(session, outcome)) return outcome;
  ICertDevice* key = session.device.Get();
  try {
    CloseWhenReportedShut(key);
    if (!OpenKeyWith(key, password)) {
      // A refused key is left as it is.
      outcome.message = RefusalMessage(key);
      return outcome;
    }
    const DeviceResult info = ReadCertificateInfo(key);
    outcome.values = {info.nsrsh, info.nsrmc, info.swjg};
    outcome.success = true;
  } catch (...) {
    Fail(outcome, kComponentCallFailed);
  }
  try {
    CloseHeldDevice(session);
  } catch (...) {
    Fail(outcome, kComponentCallFailed);
  }
  return outcome;
}
