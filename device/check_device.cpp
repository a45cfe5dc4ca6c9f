#include "device/check_device.h"

#include <utility>

#include "device/cert_reader.h"
#include "device/device_calls.h"
#include "device/messages.h"
#include "log/debug_log.h"

CommandOutcome CheckDevice() {
  DeviceResult record;
  std::wstring error;
  CertDevicePtr device;
  if (FAILED(CreateCertDevice(device))) {
    error = kDriverMissing;
  } else {
    try {
      ICertDevice* key = device.Get();
      // Unlike the password operations, the check closes a key that reports
      // a non-zero open state.
      if (QueryDeviceOpen(key) != 0) CloseDevice(key);
      DebugTrace("OpenDeviceEx NULL start ");
      SetCertPassword(key, Bstr());
      const LONG status = OpenDeviceEx(key);
      if (status == kKeyOpened || status == kKeyOpenedAlready || status == kKeyRetry) {
        const DeviceResult info = ReadCertificateInfo(key);
        record.nsrmc = info.nsrmc;
        record.nsrsh = info.nsrsh;
        record.swjg = info.swjg;
        CloseDevice(key);
        device.Reset();
      } else {
        CloseDevice(key);
        device.Reset();
        error = kNoKeyFound;
      }
    } catch (...) {
      error = kComponentCallFailed;
      device.Reset();
    }
  }
  CommandOutcome outcome;
  outcome.values = {record.nsrsh, record.nsrmc, record.swjg};
  outcome.success = error.empty();
  outcome.message = std::move(error);
  return outcome;
}
