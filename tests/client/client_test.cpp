#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/sorvi_client.h"
#include "tests/support/harness.h"

namespace {

std::vector<std::wstring> Split(const std::wstring& commandLine) {
  int count = 0;
  wchar_t** list = CommandLineToArgvW(commandLine.c_str(), &count);
  std::vector<std::wstring> arguments(list, list + count);
  LocalFree(list);
  return arguments;
}

TEST(QuoteArgument, SurvivesTheSystemSplitter) {
  const std::vector<std::wstring> arguments{
      L"C:\\Program Files\\Sorvi\\Sorvi.exe",
      L"plain",
      L"",
      L"pwd=a b",
      L"pwd=\"quoted\"",
      L"pwd=back\\slash",
      L"pwd=ends\\",
      L"pwd=ends\\\\",
      L"pwd=before\\\"quote",
      L"pwd=\\\\\"",
      L"pwd=tab\there",
      L"pwd=x=y==",
      L"pwd=\u5bc6\u7801 \u53e3\u4ee4",
  };
  EXPECT_EQ(Split(client::BuildCommandLine(arguments)), arguments);
}

TEST(Run, FallsBackToRunAsWhenElevationIsRequired) {
  client::Launchers launchers = client::SystemLaunchers();
  std::wstring parameters;
  const auto system = launchers.create;
  launchers.create = [](const std::wstring&, const std::wstring&) {
    return client::Started{nullptr, client::kElevationRequired};
  };
  launchers.runAs = [&](const std::wstring& exe, const std::wstring& tail) {
    parameters = tail;
    return system(exe, client::QuoteArgument(exe) + L" " + tail);
  };

  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096);
  client::Request request;
  request.exe = harness::SorviExe();
  request.arguments = {L"check", L"memory=" + name};
  request.block = &block;
  const client::Response response = client::Run(request, launchers);

  EXPECT_TRUE(response.elevated);
  EXPECT_EQ(parameters, L"check memory=" + name);
  ASSERT_EQ(response.outcome, client::Outcome::Finished);
  EXPECT_EQ(response.text.substr(0, 1), "{");
}

TEST(Run, ReportsAProgramThatCannotStart) {
  client::Request request;
  request.exe = harness::BinDir() + L"no-such-program.exe";
  const client::Response response = client::Run(request);
  EXPECT_EQ(response.outcome, client::Outcome::StartFailed);
  EXPECT_NE(response.error, 0u);
}

}  // namespace
