// The thread's ANSI code page against the system's, inside one process: the
// test thread's locale becomes Chinese while the system code page stays
// 1252, so a swapped code page at any of these places shows.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "client/parent_request.h"
#include "device/cert_reader.h"
#include "device/com_holders.h"
#include "exchange/auth_input.h"
#include "exchange/shared_block.h"
#include "tests/support/table_case.h"
#include "win/code_page.h"

namespace {

using harness::PrintTo;

const LCID kChinese = MAKELCID(MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED), SORT_DEFAULT);

class ThreadLocale : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = GetThreadLocale();
    ASSERT_TRUE(SetThreadLocale(kChinese));
    if (GetACP() == 936) GTEST_SKIP() << "the system code page is 936 already";
  }
  void TearDown() override { SetThreadLocale(previous_); }
  LCID previous_ = 0;
};

// The parent writes 甲乙 in code page 936, the thread's, not the system's.
TEST_F(ThreadLocale, AuthInputIsReadInTheThreadsCodePage) {
  const std::wstring name = client::UniqueBlockName();
  client::ParentBlock parent =
      client::ParentBlock::Create(name, 4096, client::BlockAccess::ReadWrite);
  const std::string bytes = "\xBC\xD7\xD2\xD2";  // 甲乙 in code page 936
  std::copy(bytes.begin(), bytes.end(), parent.Bytes().begin());
  exchange::SharedBlock block;
  ASSERT_TRUE(block.Open(name));
  ASSERT_TRUE(block.Map());
  EXPECT_EQ(exchange::ReadAuthInput(block), L"\u7532\u4e59");
}

// The parent places the input in the code page Sorvi's thread will start
// with, the user's, and not in the one its own thread was switched to.
TEST_F(ThreadLocale, TheParentEncodesInTheUsersCodePageNotItsThreads) {
  EXPECT_NE(client::AuthInputCodePage(), win::CodePage{936});
  EXPECT_EQ(client::AuthInputCodePage(), win::UserAnsiCodePage());
  EXPECT_THROW(client::EncodeAuthInput(L"\u4e2d\u6587"), client::UnencodableInput);
  EXPECT_EQ(client::EncodeAuthInput(L"caf\u00e9"),
            win::WideToNarrow(L"caf\u00e9", client::AuthInputCodePage()));
}

// The tax authority goes to narrow text through the system's code page and
// its first piece back through the same one, whatever the thread's: 1252
// lacks 甲乙 ("??"), and the 1252 byte of é would be another character in
// the thread's 936.
struct RoundTripCase {
  const char* name;
  const char* field82;  // JSON text
  std::wstring authority;
};

const RoundTripCase kRoundTrips[] = {
    {"lacking_in_system_page", R"(\u7532\u4e59,B)", L"??"},
    {"system_byte_not_read_by_thread_page", R"(\u00e9,B)", L"\u00e9"},
    {"held_and_lacking_mixed", R"(A\u00e9\u7532\u00fc,B)", L"A\u00e9?\u00fc"},
};

class AuthorityRoundTrip : public ThreadLocale,
                           public testing::WithParamInterface<RoundTripCase> {};

TEST_P(AuthorityRoundTrip, UsesTheSystemCodePageBothWays) {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  const std::wstring scenario = std::wstring(dir) + client::UniqueBlockName() + L".json";
  std::ofstream(scenario.c_str(), std::ios::binary)
      << R"({"fields": {"27": "N", "71": "1", "82": ")" << GetParam().field82 << R"("}})";
  SetEnvironmentVariableW(L"SORVI_SIMKEY_SCENARIO", scenario.c_str());
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  {
    device::CertDevicePtr device;
    ASSERT_EQ(CoCreateInstance(device::kCertDeviceClsid, nullptr, CLSCTX_ALL,
                               device::kCertDeviceIid, device.ReceiveAsVoid()),
              S_OK);
    EXPECT_EQ(device::ReadCertificateInfo(device.Get()).swjg, GetParam().authority);
  }
  CoUninitialize();
  SetEnvironmentVariableW(L"SORVI_SIMKEY_SCENARIO", nullptr);
  DeleteFileW(scenario.c_str());
}

INSTANTIATE_TEST_SUITE_P(Table, AuthorityRoundTrip, testing::ValuesIn(kRoundTrips),
                         harness::CaseName());

}  // namespace
