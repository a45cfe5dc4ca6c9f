#include "device/check_device.h"

#include "device/cert_reader.h"
#include "device/device_calls.h"
#include "device/failure_policy.h"
#include "log/debug_log.h"
#include "protocol/messages.h"

namespace device {

namespace {

// Unlike the password operations, the check closes a key that reports a
// non-zero open state.
void CloseWhenReportedOpen(ICertDevice* key) {
  if (QueryDeviceOpen(key) != 0) CloseDevice(key);
}

// The open without a password; its status tells whether a key is there.
LONG OpenWithoutPassword(ICertDevice* key) {
  logkit::DebugTrace("OpenDeviceEx NULL start ");
  SetCertPassword(key, win::UniqueBstr());
  return OpenDeviceEx(key);
}

bool KeyPresent(LONG status) {
  return status == kKeyOpened || status == kKeyOpenedAlready || status == kKeyRetry;
}

}  // namespace

CommandOutcome CheckDevice() {
  CommandOutcome outcome;
  CertDevicePtr device;
  if (FAILED(CreateCertDevice(device))) {
    Fail(outcome, protocol::kDriverMissing);
    return outcome;
  }
  ICertDevice* key = device.Get();
  LONG status = 0;
  const bool ran =
      RunGuarded(kCheckPolicy.openState, outcome, [&] { CloseWhenReportedOpen(key); }) &&
      RunGuarded(kCheckPolicy.open, outcome, [&] { status = OpenWithoutPassword(key); }) &&
      RunGuarded(kCheckPolicy.work, outcome,
                 [&] {
                   if (KeyPresent(status)) outcome.taxpayer = ReadCertificateInfo(key);
                 }) &&
      RunGuarded(kCheckPolicy.close, outcome, [&] { CloseDevice(key); });
  device.Reset();
  if (ran && !KeyPresent(status)) Fail(outcome, protocol::kNoKeyFound);
  outcome.success = outcome.message.empty();
  return outcome;
}

}  // namespace device
