#include "device/hello_auth.h"

#include "device/cert_reader.h"
#include "device/device_calls.h"
#include "device/failure_policy.h"
#include "device/password_open.h"
#include "exchange/text_codec.h"

namespace {

constexpr LONG kHelloFlags = 0;

}  // namespace

CommandOutcome CreateHelloToken(DeviceSession& session, std::wstring_view password) {
  CommandOutcome outcome = OpenWithPassword(session, password, kHelloAuthPolicy);
  if (!outcome.success) return outcome;
  ICertDevice* key = session.device.Get();
  const bool worked = RunGuarded(kHelloAuthPolicy.work, outcome, [&] {
    CreateHello(key, kHelloFlags);
    // A failed read of the token is an error like any other, never an empty
    // token reported as success.
    outcome.hello = ReadOutput(key);
    outcome.taxpayer = ReadCertificateInfo(key);
  });
  if (worked) RunGuarded(kHelloAuthPolicy.close, outcome, [&] { CloseHeldDevice(session); });
  return outcome;
}

CommandOutcome CreateAuthSignature(DeviceSession& session, std::wstring_view password,
                                   std::wstring_view data) {
  CommandOutcome outcome = OpenWithPassword(session, password, kHelloAuthPolicy);
  if (!outcome.success) return outcome;
  ICertDevice* key = session.device.Get();
  const bool worked = RunGuarded(kHelloAuthPolicy.work, outcome, [&] {
    // The key signs only after a hello; that output is not read.
    CreateHello(key, kHelloFlags);
    CreateAuth(key, MakeBstr(UpToFirstZero(data)));
    // As for the token: a failed read is an error, not an empty signature.
    outcome.auth = ReadOutput(key);
  });
  if (worked) RunGuarded(kHelloAuthPolicy.close, outcome, [&] { CloseHeldDevice(session); });
  return outcome;
}
