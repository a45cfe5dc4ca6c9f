// What replay makes of a capture file before anything starts.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "capture/capture_file.h"
#include "tools/replay.h"

namespace {

using capture::Call;
using capture::Created;
using device::CertMethod;

// A replay asks for the arguments as Sorvi got them, the password and the
// block standing in, and the data the key signed.
TEST(ReplayRequest, RebuildsTheRecordedRequest) {
  capture::Capture recorded;
  recorded.header.bits = 64;
  recorded.header.program = L"Sorvi.exe";
  recorded.header.command = L"auth";
  recorded.header.arguments = {L"auth", L"pwd=***", L"memory=old", L"memory=", L"pwd=", L"x=***"};
  recorded.events = {
      Created{1, S_OK, {}},
      Call{1, 1, CertMethod::CreateAuth, {std::wstring(L"data \u4e2d")}, S_OK, {}},
      Call{2, 1, CertMethod::CreateAuth, {std::wstring(L"second")}, S_OK, {}},
  };
  const tools::RebuiltRequest rebuilt = tools::RebuildRequest(recorded, L"new", L"stand-in");
  EXPECT_EQ(rebuilt.arguments, (std::vector<std::wstring>{L"auth", L"pwd=stand-in", L"memory=new",
                                                          L"memory=new", L"pwd=", L"x=***"}));
  EXPECT_EQ(rebuilt.authInput, L"data \u4e2d");

  recorded.events.resize(1);
  EXPECT_EQ(tools::RebuildRequest(recorded, L"new", L"s").authInput, L"");
  recorded.header.command = L"valid";
  EXPECT_EQ(tools::RebuildRequest(recorded, L"new", L"s").authInput, std::nullopt);
}

}  // namespace
