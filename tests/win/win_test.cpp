#include <windows.h>
#include <comdef.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tests/support/table_case.h"
#include "win/checks.h"
#include "win/code_page.h"
#include "win/links.h"
#include "win/module_path.h"
#include "win/unique_resource.h"

namespace {

using harness::PrintTo;

// Values freed by the fake holder, in order.
std::vector<int> freed;

// 0 means that nothing is held, so the cases use 1, 2 and 3 as values.
struct CountingTraits {
  using Value = int;
  static Value Invalid() noexcept { return 0; }
  static void Free(Value value) noexcept { freed.push_back(value); }
};
using Counted = win::UniqueResource<CountingTraits>;

struct HolderCase {
  const char* name;
  std::function<void()> run;
  // Hides the global `freed` only inside this struct; the lambdas in the table read the global.
  std::vector<int> freed;  // by the end of the case, holders gone
};

const HolderCase kHolderCases[] = {
    {"destructor_frees_once", [] { Counted a(1); }, {1}},
    {"empty_frees_nothing", [] { Counted a; }, {}},
    {"move_construction_hands_over",
     [] {
       Counted a(1);
       Counted b(std::move(a));
       // The moved-from state is what is tested.
       EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move)
       EXPECT_EQ(b.Get(), 1);
     },
     {1}},
    {"move_assignment_frees_the_target_first",
     [] {
       Counted a(1);
       Counted b(2);
       b = std::move(a);
       // Only the target's old value is gone at this point. The 1 now belongs to b and is freed
       // when b ends, which makes the order 2, 1; the emptied a adds nothing.
       EXPECT_EQ(freed, std::vector<int>{2});
       EXPECT_EQ(b.Get(), 1);
     },
     {2, 1}},
    {"self_move_keeps_the_value",
     [] {
       Counted a(1);
       // A second name for the same holder, since a = std::move(a) written out can draw a compiler
       // warning.
       Counted& same = a;
       a = std::move(same);
       EXPECT_EQ(a.Get(), 1);
     },
     {1}},
    {"receive_frees_what_was_held",
     [] {
       Counted a(1);
       // Gives the address for a call that returns its result through a pointer. The held 1 has to
       // be freed first, or the write of 3 would lose it.
       int* out = a.Receive();
       EXPECT_EQ(freed, std::vector<int>{1});
       *out = 3;
       EXPECT_EQ(a.Get(), 3);
     },
     {1, 3}},
    {"reset_frees_and_takes_the_new_value",
     [] {
       Counted a(1);
       a.Reset(2);
       // Without an argument it frees the 2 and leaves the holder empty.
       a.Reset();
       EXPECT_FALSE(a);
     },
     {1, 2}},
    {"release_gives_up_without_freeing",
     [] {
       Counted a(1);
       // From here on the caller owns the value, so the expected list stays empty.
       EXPECT_EQ(a.Release(), 1);
       EXPECT_FALSE(a);
     },
     {}},
};

class Holder : public testing::TestWithParam<HolderCase> {};

TEST_P(Holder, FreesEachValueExactlyOnce) {
  freed.clear();
  // The case's holders end with this call, so the comparison below also sees what their
  // destructors freed.
  GetParam().run();
  EXPECT_EQ(freed, GetParam().freed);
}

INSTANTIATE_TEST_SUITE_P(Table, Holder, testing::ValuesIn(kHolderCases), harness::CaseName());

TEST(Holder, InvalidValueIsPerAlias) {
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, CreateEventW with null, so each alias
  // has to treat its own value as empty.
  EXPECT_FALSE(win::UniqueFileHandle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(win::UniqueHandle(nullptr));
  const win::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  EXPECT_TRUE(event);
}

TEST(Holder, BstrKeepsInnerZerosAndNullReadsEmpty) {
  // The length 3 is given because a view made from the literal alone would end at the inner zero.
  const win::UniqueBstr text = win::MakeBstr(std::wstring_view(L"a\0b", 3));
  EXPECT_EQ(win::BstrText(text), std::wstring(L"a\0b", 3));
  // An empty text still gives an allocated string, not a null one.
  EXPECT_TRUE(win::MakeBstr(std::wstring_view()));
  EXPECT_EQ(win::BstrText(win::UniqueBstr()), L"");
}

struct ConversionCase {
  const char* name;
  UINT codePage;
  std::wstring wide;
  std::string narrow;
};

// cp936 takes two bytes for each of its characters here, UTF-8 two and then three, cp1252 one.
const ConversionCase kRoundTrips[] = {
    {"cp936", 936, L"\u7532\u4e59", "\xBC\xD7\xD2\xD2"},
    {"utf8", CP_UTF8, L"\u00e9\u4e2d", "\xC3\xA9\xE4\xB8\xAD"},
    {"cp1252", 1252, L"\u00e9", "\xE9"},
    {"empty", 936, L"", ""},
};

class Conversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, RoundTripsInTheGivenCodePage) {
  const ConversionCase& c = GetParam();
  EXPECT_EQ(win::WideToNarrow(c.wide, win::CodePage{c.codePage}), c.narrow);
  EXPECT_EQ(win::NarrowToWide(c.narrow, win::CodePage{c.codePage}), c.wide);
}

INSTANTIATE_TEST_SUITE_P(Table, Conversion, testing::ValuesIn(kRoundTrips), harness::CaseName());

TEST(Conversion, LackingCharactersBecomeTheDefaultCharacter) {
  EXPECT_EQ(win::WideToNarrow(L"a\u7532", win::CodePage{1252}), "a?");
}

// Exact means no default character and no look-alike: 1252 would write
// U+0100 as "A" by best fit.
TEST(Conversion, ExactOrNothing) {
  const struct {
    const char* name;
    std::wstring text;
    UINT codePage;
    // nullopt is a refusal and differs from an empty string, which is the right answer for an
    // empty text.
    std::optional<std::string> bytes;
  } cases[] = {
      {"held", L"caf\u00e9", 1252, "caf\xE9"},
      {"lacking", L"a\u7532", 1252, std::nullopt},
      {"best_fit_refused", L"\u0100", 1252, std::nullopt},
      {"question_mark_itself", L"?", 1252, "?"},
      {"double_byte", L"\u7532", 936, "\xBC\xD7"},
      {"utf8", L"\u7532", CP_UTF8, "\xE7\x94\xB2"},
      {"lone_surrogate", L"a\xD800", CP_UTF8, std::nullopt},
      {"empty", L"", 1252, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(win::WideToNarrowExact(c.text, win::CodePage{c.codePage}), c.bytes);
  }
}

TEST(Conversion, RefusalRaisesTheSystemError) {
  constexpr win::CodePage kNoSuchCodePage{12345};
  EXPECT_THROW(win::WideToNarrow(L"a", kNoSuchCodePage), std::system_error);
  EXPECT_THROW(win::NarrowToWide("a", kNoSuchCodePage), std::system_error);
}

TEST(Conversion, WellFormedness) {
  EXPECT_TRUE(win::IsWellFormed("", win::CodePage::Utf8));
  EXPECT_TRUE(win::IsWellFormed("\xC3\xA9", win::CodePage::Utf8));
  // C3 opens a sequence of two bytes and the second is missing; FF occurs nowhere in UTF-8.
  EXPECT_FALSE(win::IsWellFormed("\xC3", win::CodePage::Utf8));
  EXPECT_FALSE(win::IsWellFormed("a\xFF", win::CodePage::Utf8));
}

TEST(Checks, HresultAndLastError) {
  // S_FALSE is not S_OK but still a success code, so it must pass.
  EXPECT_NO_THROW(win::ThrowIfFailed(S_FALSE));
  unsigned line = 0;
  try {
    // Gives the number of the line below this one, so the failing call has to stay directly under
    // it.
    line = std::source_location::current().line() + 1;
    win::ThrowIfFailed(E_ACCESSDENIED);
    ADD_FAILURE() << "no COM error";
  } catch (const _com_error& error) {
    EXPECT_EQ(error.Error(), E_ACCESSDENIED);
    // The failure names the call that failed: this file, that line.
    const auto* failure = dynamic_cast<const win::CallFailure*>(&error);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->where.line(), line);
    EXPECT_TRUE(std::string_view(failure->where.file_name()).ends_with("win_test.cpp"))
        << failure->where.file_name();
  }
  EXPECT_NO_THROW(win::CheckLastError(true, "fine"));
  SetLastError(ERROR_FILE_NOT_FOUND);
  try {
    win::CheckLastError(false, "OpenSomething");
    ADD_FAILURE() << "no system error";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ERROR_FILE_NOT_FOUND);
    EXPECT_NE(std::string(error.what()).find("OpenSomething"), std::string::npos);
  }
}

// A module path of `fakeLength` characters, read the way the system does:
// a buffer too small gets the path cut to fit and its full size back.
DWORD fakeLength = 0;
// With a size of 260, a path of 259 fits and 259 comes back. A path of 260 is cut to 259
// characters and a zero, and 260 comes back: a result equal to the size means cut.
DWORD WINAPI FakeModuleFileName(HMODULE, LPWSTR buffer, DWORD size) {
  if (fakeLength == 0 || size == 0) return 0;
  const DWORD copied = fakeLength < size ? fakeLength : size - 1;
  for (DWORD i = 0; i < copied; ++i) buffer[i] = static_cast<wchar_t>(L'a' + i % 26);
  buffer[copied] = L'\0';
  return fakeLength < size ? fakeLength : size;
}

struct PathCase {
  const char* name;
  DWORD length;
  DWORD grown;   // what ModulePath gives
  DWORD within;  // what ModulePathWithin(MAX_PATH) gives
};

// MAX_PATH, 260, counts the closing zero, so 259 is the longest path within it. The long case has
// 787 characters, more than one doubling to 520 would hold.
const PathCase kPaths[] = {
    {"short", 12, 12, 12},
    {"one_short_of_max_path", MAX_PATH - 1, MAX_PATH - 1, MAX_PATH - 1},
    {"max_path", MAX_PATH, MAX_PATH, 0},
    {"beyond_twice_max_path", 3 * MAX_PATH + 7, 3 * MAX_PATH + 7, 0},
    {"system_gives_none", 0, 0, 0},
};

class ModulePath : public testing::TestWithParam<PathCase> {};

TEST_P(ModulePath, GrowsOrKeepsItsLimit) {
  fakeLength = GetParam().length;
  const std::wstring grown = win::ModulePath(nullptr, FakeModuleFileName);
  EXPECT_EQ(grown.size(), GetParam().grown);
  if (!grown.empty()) {
    // The letters run from a to z and start over, so the last one tells its position: 12
    // characters end in "l".
    EXPECT_EQ(grown.back(), static_cast<wchar_t>(L'a' + (grown.size() - 1) % 26));
  }
  EXPECT_EQ(win::ModulePathWithin(MAX_PATH, nullptr, FakeModuleFileName).size(), GetParam().within);
}

INSTANTIATE_TEST_SUITE_P(Table, ModulePath, testing::ValuesIn(kPaths), harness::CaseName());

// Holds from a folder deeper than MAX_PATH too. Run it by hand from one:
// Wine's CreateProcessW finds no program there (error 2), its loader does.
TEST(ModulePath, ReadsThisProgramAndThisModule) {
  const std::wstring path = win::ModulePath();
  EXPECT_TRUE(path.ends_with(L"\\win_tests.exe")) << path.size();
  EXPECT_EQ(win::ModulePathWithin(MAX_PATH), path.size() < MAX_PATH ? path : L"");
  // fakeLength lives in this program, so its address has to lead to the program's own module.
  EXPECT_EQ(win::ModuleOf(&fakeLength), GetModuleHandleW(nullptr));
}

struct LinkCase {
  const char* name;
  const wchar_t* path;  // under the links made beside this test
  bool link;
};

constexpr LinkCase kLinks[] = {
    {"FolderLink", L"folder-link", true}, {"FolderLinkWithSlash", L"folder-link\\", true},
    {"FileLink", L"file-link", true},     {"FileThroughFolderLink", L"folder-link\\file", false},
    {"Folder", L"real", false},           {"File", L"real\\file", false},
    {"Nothing", L"absent", false},
};

class Links : public testing::TestWithParam<LinkCase> {};

TEST_P(Links, OnlyTheLastStepCounts) {
  const wchar_t* const root = _wgetenv(L"SORVI_LINKS");
  ASSERT_NE(root, nullptr) << "SORVI_LINKS names the links made for this test";
  EXPECT_EQ(win::IsLink(std::wstring(root) + L"\\" + GetParam().path), GetParam().link);
}

INSTANTIATE_TEST_SUITE_P(Table, Links, testing::ValuesIn(kLinks), harness::CaseName());

}  // namespace
