// The cases that need the Chinese ANSI code page 936. This program runs with
// LC_ALL=zh_CN.UTF-8 in its Unix environment, which Wine turns into code page
// 936 for it and for the Sorvi.exe it starts; a variable set at run time would
// not reach a child's code page.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/device/logged_run.h"
#include "tests/device/sim_run.h"
#include "tests/support/harness.h"
#include "tests/support/table_case.h"

namespace {

using harness::PrintTo;
using simrun::Join;
using simrun::SuccessText;

void ExpectCodePage936() { ASSERT_EQ(GetACP(), 936u) << "run without LC_ALL=zh_CN.UTF-8"; }

struct AuthorityCase {
  const char* name;
  const char* field82;
  const char* authority;  // UTF-8
  bool extraRead;         // a comma-free field is read once more
};

// Hangul is not in code page 936; the Chinese character is.
const AuthorityCase kAuthorityCases[] = {
    {"piece_lacking_in_936", "甲한,B", "甲?", false},
    {"comma_free_kept_in_936", "甲한", "甲한", true},
};

class Authority936 : public testing::TestWithParam<AuthorityCase> {
 protected:
  void SetUp() override { ExpectCodePage936(); }
};

TEST_P(Authority936, TakesTheFirstPieceThroughTheCodePage) {
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096);
  const std::string scenario =
      std::string(R"({"fields": {"27": "N", "71": "1", "82": ")") + GetParam().field82 + "\"}}";
  const simrun::Result result =
      simrun::RunWithSim({L"check", L"memory=" + name}, block, simrun::WithScenario(scenario));
  const std::string blockText =
      SuccessText({{"nsrmc", "N"}, {"nsrsh", "1"}, {"swjg", GetParam().authority}});
  EXPECT_TRUE(harness::AnsweredWith(result.run, blockText));
  const std::vector<int> extraRead =
      GetParam().extraRead ? std::vector<int>{489} : std::vector<int>{};
  EXPECT_EQ(simrun::Slots(result.journal),
            Join({{500, 497, 493, 508, 489, 539, 489, 539, 489, 539, 489}, extraRead, {499}}));
}

INSTANTIATE_TEST_SUITE_P(Table, Authority936, testing::ValuesIn(kAuthorityCases),
                         harness::CaseName());

// The parent writes the input in its code page 936; the key signs the same
// characters, and the document carries the signature in UTF-8.
TEST(AuthInput936, ChineseArrivesAsTheSameCharacters) {
  ExpectCodePage936();
  const std::wstring text = L"甲乙丙 data";
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096);
  const std::string input = win::WideToNarrow(text, win::CodePage{936}) + '\0';
  std::copy(input.begin(), input.end(), block.Bytes().begin());
  const simrun::Result result = simrun::RunWithSim(
      client::RequestArguments(L"auth", harness::KeyPassword(), name), block, {});
  const std::string blockText = SuccessText({{"auth", simrun::SimSignature(text)}});
  EXPECT_TRUE(harness::AnsweredWith(result.run, blockText));
  const std::vector<Json::Value> signedArgs = simrun::ArgsOf(result.journal, 523);
  ASSERT_EQ(signedArgs.size(), 1u);
  EXPECT_EQ(signedArgs[0][0].asString(), win::ToUtf8(text));
}

class Logged936 : public LoggedRun {
 protected:
  void SetUp() override {
    ExpectCodePage936();
    LoggedRun::SetUp();
  }
};

TEST_F(Logged936, CheckEndCarriesTheMessageInCodePage936) {
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096);
  const simrun::Result result =
      Run({L"check", L"memory=" + name}, block, simrun::WithScenario(R"({"open_status": [5]})"));
  ASSERT_EQ(result.run.response.exitCode, 0u);
  const std::wstring noKey = L"未检测到usbkey设备，请检查usbkey设备、驱动是否插入和安装。";
  EXPECT_EQ(Texts(TraceLines()),
            (std::vector<std::string>{"check start", "OpenDeviceEx NULL start ",
                                      "check end " + win::WideToNarrow(noKey, win::CodePage{936}),
                                      WriterLine(block.Text()), "return "}));
}

}  // namespace
