// The pure parts of the device module: comma pieces and COM error texts.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/cert_reader.h"
#include "device/com_error.h"
#include "tests/support/table_case.h"

namespace {

using harness::PrintTo;

// Checks the comma splitter and the COM error text against tables, and the error text once more
// against a message taken from Windows itself. Each table row becomes a test of its own, named
// after the row. The splitter's list starts out filled, so a row can tell a list that was replaced
// from one that was left alone.
struct SplitCase {
  const char* name;
  std::string text;
  std::size_t count;
  std::vector<std::string> pieces;  // the list after the call
};

const std::vector<std::string> kOldPieces{"old"};

// The count is the commas plus one, so "A,,B" gives 3 with an empty middle piece. Without a comma
// it is 0, not 1, and the old list stays.
const SplitCase kSplitCases[] = {
    {"three_pieces", "A,B,C", 3, {"A", "B", "C"}},
    {"no_comma_leaves_list", "ABC", 0, kOldPieces},
    {"leading_comma", ",B", 2, {"", "B"}},
    {"trailing_comma", "A,", 2, {"A", ""}},
    {"empty_middle", "A,,B", 3, {"A", "", "B"}},
    {"empty_text_leaves_list", "", 0, kOldPieces},
    {"comma_alone", ",", 2, {"", ""}},
    {"multibyte_bytes_kept", "\xBC\xD7,\xD2\xD2", 2, {"\xBC\xD7", "\xD2\xD2"}},
};

class SplitByCommaCases : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitByCommaCases, CutsAtEveryComma) {
  std::vector<std::string> pieces = kOldPieces;
  EXPECT_EQ(device::SplitByComma(GetParam().text, pieces), GetParam().count);
  EXPECT_EQ(pieces, GetParam().pieces);
}

INSTANTIATE_TEST_SUITE_P(Table, SplitByCommaCases, testing::ValuesIn(kSplitCases),
                         harness::CaseName());

struct TextCase {
  const char* name;
  HRESULT hr;
  std::wstring text;
};

// The number after # is the code less 0x80040200: 0x8004FFFF gives 0xFDFF, which is 65023.
const TextCase kTextCases[] = {
    {"range_start_itself_is_unknown", static_cast<HRESULT>(0x80040200),
     L"Unknown error 0x80040200"},
    {"first_dispatch_code", static_cast<HRESULT>(0x80040201), L"IDispatch error #1"},
    {"last_dispatch_code", static_cast<HRESULT>(0x8004FFFF), L"IDispatch error #65023"},
    {"past_the_range", static_cast<HRESULT>(0x80050000), L"Unknown error 0x80050000"},
    {"no_leading_zeros", static_cast<HRESULT>(0x0000BEEF), L"Unknown error 0xBEEF"},
};

class ComErrorTextCases : public testing::TestWithParam<TextCase> {};

TEST_P(ComErrorTextCases, WithoutSystemText) {
  EXPECT_EQ(device::ComErrorText(_com_error(GetParam().hr)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, ComErrorTextCases, testing::ValuesIn(kTextCases),
                         harness::CaseName());

// A failed lookup has length 0 and gives an empty string, which the caller's size check catches.
std::wstring RawSystemText(HRESULT hr) {
  wchar_t buffer[512] = {};
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, static_cast<DWORD>(hr), 0x400, buffer, 512, nullptr);
  return std::wstring(buffer, length);
}

TEST(ComErrorText, SystemTextLosesItsLineEnd) {
  const std::wstring raw = RawSystemText(E_ACCESSDENIED);
  ASSERT_GT(raw.size(), 2u);
  ASSERT_EQ(raw.back(), L'\n');
  // The line feed goes first, then a carriage return if one stood before it.
  std::wstring expected = raw.substr(0, raw.size() - 1);
  if (expected.back() == L'\r') expected.pop_back();
  EXPECT_EQ(device::ComErrorText(_com_error(E_ACCESSDENIED)), expected);
  EXPECT_NE(device::ComErrorText(_com_error(E_ACCESSDENIED)).back(), L'\n');
}

}  // namespace
