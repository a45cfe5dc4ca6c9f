#include "device/hello_auth.h"

#include "device/cert_reader.h"
#include "device/device_calls.h"
#include "device/failure_policy.h"
#include "device/password_open.h"
#include "win/code_page.h"

namespace device {

namespace {

// The key's output after CreateHello or CreateAuth. A failed read is an error
// like any other; an empty one (a null BSTR, a success code with nothing
// set) fails too: a success must carry its token or signature.
bool ReadMadeOutput(ICertDevice* key, CommandOutcome& outcome, std::optional<std::wstring>& made) {
  std::wstring text = ReadOutput(key);
  if (text.empty()) {
    Fail(outcome, kNoOutputMessage);
    return false;
  }
  made = std::move(text);
  return true;
}

// Opens the key, has `work` make what the operation is for, and closes the
// key when it did; `work` answers whether it made it. After a failure the key
// is left open and what was read before stays.
template <typename Work>
CommandOutcome RunOnOpenKey(DeviceSession& session, std::wstring_view password, const Work& work) {
  CommandOutcome outcome = OpenWithPassword(session, password, kHelloAuthPolicy);
  if (!outcome.success) return outcome;
  ICertDevice* key = session.device.Get();
  bool made = false;
  const bool worked =
      RunGuarded(kHelloAuthPolicy.work, outcome, [&] { made = work(key, outcome); });
  if (worked && made) {
    RunGuarded(kHelloAuthPolicy.close, outcome, [&] { CloseHeldDevice(session); });
  }
  return outcome;
}

}  // namespace

CommandOutcome CreateHelloToken(DeviceSession& session, std::wstring_view password) {
  return RunOnOpenKey(session, password, [](ICertDevice* key, CommandOutcome& outcome) {
    CreateHello(key, kHelloFlags);
    if (!ReadMadeOutput(key, outcome, outcome.hello)) return false;
    outcome.taxpayer = ReadCertificateInfo(key);
    return true;
  });
}

CommandOutcome CreateAuthSignature(DeviceSession& session, std::wstring_view password,
                                   std::wstring_view data) {
  return RunOnOpenKey(session, password, [data](ICertDevice* key, CommandOutcome& outcome) {
    // The key signs only after a hello; that output is not read.
    CreateHello(key, kHelloFlags);
    CreateAuth(key, win::MakeBstr(win::UpToFirstZero(data)));
    return ReadMadeOutput(key, outcome, outcome.auth);
  });
}

}  // namespace device
