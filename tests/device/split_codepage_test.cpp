// Sorvi.exe on a PC whose system code page is 936 and whose user's is 1252
// (a Chinese system locale, an English user format). This program starts
// with LC_CTYPE=zh_CN.UTF-8 and LC_MESSAGES=en_US.UTF-8 in its Unix
// environment and locale files of the build's own (LOCPATH), from which Wine
// derives the two for it and for the Sorvi.exe it starts.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/device/sim_run.h"
#include "tests/support/harness.h"
#include "tests/support/table_case.h"
#include "win/code_page.h"

namespace {

using harness::PrintTo;

void ExpectSplitCodePages() {
  ASSERT_EQ(GetACP(), 936u) << "run with LC_CTYPE=zh_CN.UTF-8 and its locale files";
  ASSERT_EQ(win::UserAnsiCodePage(), win::CodePage{1252})
      << "run with LC_MESSAGES=en_US.UTF-8 and its locale files";
}

struct AuthorityCase {
  const char* name;
  const char* field82;
  const char* authority;  // UTF-8
};

// Hangul is not in code page 936; the Chinese characters are, and é too.
const AuthorityCase kAuthorityCases[] = {
    {"chinese_authority", "国家税务总局北京市税务局,第一分局,CN", "国家税务总局北京市税务局"},
    {"piece_lacking_in_the_system_page", "甲한é,B", "甲?é"},
    {"comma_free_kept", "甲한", "甲한"},
};

class SplitCodePages : public testing::TestWithParam<AuthorityCase> {
 protected:
  void SetUp() override { ExpectSplitCodePages(); }
};

TEST_P(SplitCodePages, TheAuthorityPassesThroughTheSystemCodePageAlone) {
  for (const wchar_t* command : {L"check", L"valid"}) {
    SCOPED_TRACE(win::ToUtf8(command));
    std::wstring name;
    client::ParentBlock block = harness::MakeBlock(name, 4096);
    const std::string scenario =
        std::string(R"({"fields": {"27": "N", "71": "1", "82": ")") + GetParam().field82 + "\"}}";
    // check passes no password, whatever pwd says.
    const simrun::Result result =
        simrun::RunWithSim(client::RequestArguments(command, harness::KeyPassword(), name), block,
                           simrun::WithScenario(scenario));
    EXPECT_TRUE(harness::AnsweredWith(
        result.run,
        simrun::SuccessText({{"nsrmc", "N"}, {"nsrsh", "1"}, {"swjg", GetParam().authority}})));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SplitCodePages, testing::ValuesIn(kAuthorityCases),
                         harness::CaseName());

}  // namespace
