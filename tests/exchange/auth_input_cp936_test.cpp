// The auth input read up to its first zero byte gives the same text as the
// whole region read and then cut at its first zero character. Runs with
// LC_ALL=zh_CN.UTF-8, which Wine turns into the double-byte code page 936.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "exchange/auth_input.h"
#include "tests/support/harness.h"
#include "tests/support/table_case.h"
#include "win/code_page.h"

namespace {

using harness::PrintTo;

struct InputCase {
  const char* name;
  std::string region;  // the block's first bytes; zeros follow unless `fillRest`
  char fillRest;
  const wchar_t* text;  // what it reads as, where short enough to write
};

using namespace std::string_literals;

// B0 and BC are lead bytes of code page 936; "B0 A1" is one character.
const InputCase kCases[] = {
    {"ascii", "abc"s, 0, L"abc"},
    {"empty", ""s, 0, L""},
    {"double_byte_pair", "\xB0\xA1\xBC\xD7"s, 0, L"\u554A\u7532"},
    {"lead_byte_before_zero", "ab\xB0"s, 0, L"ab?"},
    {"lead_byte_before_zero_then_text", "ab\xB0\0cd"s, 0, L"ab?"},
    {"pair_before_zero_then_pair", "\xB0\xA1\0\xBC\xD7"s, 0, L"\u554A"},
    {"zero_first_then_text", "\0\xBC\xD7"s, 0, L""},
    {"no_zero_in_the_region", "x\xB0\xA1"s, 'y', nullptr},
    {"lead_byte_last_in_the_region", "x"s, '\xB0', nullptr},
};

// How auth read its input before: the whole region, then cut.
std::wstring WholeRegionThenCut(const exchange::SharedBlock& block) {
  const std::string_view region(reinterpret_cast<const char*>(block.View()), block.Size());
  std::wstring text = win::NarrowToWide(region, win::CodePage::ThreadAnsi);
  text.resize(win::UpToFirstZero(text).size());
  return text;
}

class AuthInput936 : public testing::TestWithParam<InputCase> {};

TEST_P(AuthInput936, ReadsAsTheWholeRegionCutAtItsFirstZero) {
  ASSERT_EQ(GetACP(), 936u) << "run without LC_ALL=zh_CN.UTF-8";
  const InputCase& c = GetParam();
  std::wstring name;
  client::ParentBlock parent =
      harness::MakeBlock(name, 65536, client::BlockAccess::ReadWrite, c.fillRest);
  std::copy(c.region.begin(), c.region.end(), parent.Bytes().begin());
  exchange::SharedBlock block;
  ASSERT_TRUE(block.Open(name));
  ASSERT_TRUE(block.Map());
  const std::wstring text = exchange::ReadAuthInput(block);
  EXPECT_EQ(text, WholeRegionThenCut(block));
  if (c.text != nullptr) {
    EXPECT_EQ(text, c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, AuthInput936, testing::ValuesIn(kCases), harness::CaseName());

}  // namespace
