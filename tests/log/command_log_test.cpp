// The device branches' log lines, with test.ini beside a copy of Sorvi.exe
// and the log written under the child's working directory.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/device/logged_run.h"
#include "tests/support/harness.h"
#include "tests/support/table_case.h"

namespace {

using harness::PrintTo;

const std::wstring kNoKey = L"未检测到usbkey设备，请检查usbkey设备、驱动是否插入和安装。";

TEST_F(LoggedRun, CheckLogsStartOpenAndEnd) {
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096);
  const simrun::Result result = Run({L"check", L"memory=" + name}, block, {});
  ASSERT_EQ(result.run.response.exitCode, 0u);
  const std::vector<LogLine> lines = TraceLines();
  const std::string blockText = block.Text();
  EXPECT_EQ(Texts(lines),
            (std::vector<std::string>{"check start", "OpenDeviceEx NULL start ", "check end ",
                                      WriterLine(blockText), "return "}));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1].file, "check_device.cpp");
}

// The message goes into the log in the thread's ANSI code page: that of
// the user's locale, which Sorvi's thread starts with. Code page 1252 holds
// none of its Chinese characters, 936 all of them; either way the line is
// the message in that code page.
TEST_F(LoggedRun, CheckEndCarriesTheMessage) {
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096);
  const simrun::Result result =
      Run({L"check", L"memory=" + name}, block, simrun::WithScenario(R"({"open_status": [5]})"));
  ASSERT_EQ(result.run.response.exitCode, 0u);
  EXPECT_EQ(
      Texts(TraceLines()),
      (std::vector<std::string>{"check start", "OpenDeviceEx NULL start ",
                                "check end " + win::WideToNarrow(kNoKey, win::UserAnsiCodePage()),
                                WriterLine(block.Text()), "return "}));
}

struct StartCase {
  const char* name;
  const wchar_t* command;
  const char* startLine;
};

class LoggedStart : public LoggedRun, public testing::WithParamInterface<StartCase> {};

TEST_P(LoggedStart, LoggedEvenWithoutPassword) {
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096);
  const simrun::Result result = Run({GetParam().command, L"memory=" + name}, block, {});
  ASSERT_EQ(result.run.response.exitCode, 0u);
  EXPECT_EQ(Texts(TraceLines()),
            (std::vector<std::string>{GetParam().startLine, WriterLine(block.Text()), "return "}));
  EXPECT_TRUE(result.journal.empty());
}

const StartCase kStartCases[] = {
    {"valid", L"valid", "valid start"},
    {"hello", L"hello", "hello start"},
    {"auth", L"auth", "auth start"},
};

INSTANTIATE_TEST_SUITE_P(Table, LoggedStart, testing::ValuesIn(kStartCases), harness::CaseName());

// The password reaches the key and nothing else: no log line, no document.
TEST_F(LoggedRun, PasswordAppearsNowhere) {
  const std::string secret = "Pw-7f3e-secret";
  const std::string scenario = R"({"password": ")" + secret + R"("})";
  for (const wchar_t* command : {L"valid", L"hello", L"auth", L"check"}) {
    for (const std::wstring password : {L"Pw-7f3e-secret", L"Pw-7f3e-secret-wrong"}) {
      SCOPED_TRACE(win::ToUtf8(std::wstring(command) + L" " + password));
      std::wstring name;
      client::ParentBlock block = harness::MakeBlock(name, 4096);
      const simrun::Result result = Run(client::RequestArguments(command, password, name), block,
                                        simrun::WithScenario(scenario));
      ASSERT_EQ(result.run.response.exitCode, 0u);
      EXPECT_EQ(result.run.region.find(secret), std::string::npos);
      EXPECT_FALSE(result.journal.empty());
    }
  }
  EXPECT_FALSE(AllLogBytes().empty());
  EXPECT_EQ(AllLogBytes().find(secret), std::string::npos);
}

// A name with no block: the writer's open fails, so it neither makes a block
// of that name nor writes one (no size line), and its open-failure line
// (logged only when a block opens but cannot be mapped) does not appear.
// Auth opens the block first, so its branch gets no further either.
struct NoBlockCase {
  const char* name;
  std::vector<std::wstring> arguments;  // memory= is added
  std::vector<std::string> traces;
  bool keyUsed;
};

const NoBlockCase kNoBlockCases[] = {
    {"auth", {L"auth", L"pwd=" + harness::KeyPassword()}, {"auth start"}, false},
    {"valid_without_password", {L"valid"}, {"valid start"}, false},
    {"check", {L"check"}, {"check start", "OpenDeviceEx NULL start ", "check end "}, true},
};

class LoggedNoBlock : public LoggedRun, public testing::WithParamInterface<NoBlockCase> {};

TEST_P(LoggedNoBlock, WriterLogsNothing) {
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096, client::BlockAccess::ReadWrite, 'x');
  std::vector<std::wstring> arguments = GetParam().arguments;
  arguments.push_back(L"memory=" + client::UniqueBlockName());
  const simrun::Result result = Run(arguments, block, {});
  ASSERT_EQ(result.run.response.exitCode, 0u);
  EXPECT_EQ(Texts(TraceLines()), GetParam().traces);
  EXPECT_EQ(result.run.region, std::string(4096, 'x'));
  EXPECT_EQ(result.journal.empty(), !GetParam().keyUsed);
  EXPECT_EQ(result.events.empty(), !GetParam().keyUsed);
}

INSTANTIATE_TEST_SUITE_P(Table, LoggedNoBlock, testing::ValuesIn(kNoBlockCases),
                         harness::CaseName());

// The same block for the writer: it opens, the map fails, and the writer
// says so with the name and the system's error code.
TEST_F(LoggedRun, AuthBlockThatCannotBeMappedLogsTheWriterFailure) {
  std::wstring unused;
  client::ParentBlock block = harness::MakeBlock(unused, 4096);
  const std::wstring name = client::UniqueBlockName();
  const harness::UnmappableBlock unmappable(name, 4096, 'x');
  const simrun::Result result =
      Run({L"auth", L"pwd=" + harness::KeyPassword(), L"memory=" + name}, block, {});
  ASSERT_EQ(result.run.response.exitCode, 0u);
  EXPECT_EQ(
      Texts(TraceLines()),
      (std::vector<std::string>{"auth start", "SharedMemory open faild " + win::ToUtf8(name) +
                                                  " code " + std::to_string(ERROR_ACCESS_DENIED)}));
  EXPECT_EQ(unmappable.FileBytes(), std::string(4096, 'x'));
  EXPECT_TRUE(result.journal.empty());
}

}  // namespace
