#include "device/hello_auth.h"

#include "device/cert_reader.h"
#include "device/com_error.h"
#include "device/device_calls.h"
#include "device/password_open.h"
#include "exchange/text_codec.h"

namespace {

constexpr LONG kHelloFlags = 0;

void Succeed(CommandOutcome& outcome) {
  outcome.success = true;
  outcome.message.clear();
}

void Fail(CommandOutcome& outcome, const _com_error& error) {
  outcome.success = false;
  outcome.message = ComErrorText(error);
}

}  // namespace

CommandOutcome CreateHelloToken(DeviceSession& session, std::wstring_view password) {
  CommandOutcome outcome;
  try {
    outcome = OpenWithPassword(session, password);
    if (!outcome.success) return outcome;
    ICertDevice* key = session.device.Get();
    CreateHello(key, kHelloFlags);
    // A failed read of the token is an error like any other, never an empty
    // token reported as success.
    outcome.values.push_back(ReadOutput(key));
    const DeviceResult info = ReadCertificateInfo(key);
    outcome.values.push_back(info.nsrsh);
    outcome.values.push_back(info.nsrmc);
    outcome.values.push_back(info.swjg);
    CloseHeldDevice(session);
    Succeed(outcome);
  } catch (const _com_error& error) {
    Fail(outcome, error);
  }
  return outcome;
}

CommandOutcome CreateAuthSignature(DeviceSession& session, std::wstring_view password,
                                   std::wstring_view data) {
  CommandOutcome outcome;
  try {
    outcome = OpenWithPassword(session, password);
    if (!outcome.success) return outcome;
    ICertDevice* key = session.device.Get();
    // The key signs only after a hello; that output is not read.
    CreateHello(key, kHelloFlags);
    CreateAuth(key, MakeBstr(UpToFirstZero(data)));
    // As for the token: a failed read is an error, not an empty signature.
    outcome.values.push_back(ReadOutput(key));
    CloseHeldDevice(session);
    Succeed(outcome);
  } catch (const _com_error& error) {
    Fail(outcome, error);
  }
  return outcome;
}
