// "valid", "hello" and "auth" end to end: Sorvi.exe against the simulated
// key, exact block bytes and the key's journal by literal slot number.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/device/sim_run.h"
#include "tests/support/harness.h"
#include "tests/support/table_case.h"

namespace {

using harness::PrintTo;
using simrun::FailureText;
using simrun::Join;
using simrun::SuccessText;

using simrun::kAuthority;
using simrun::kName;
using simrun::kNumber;
using simrun::kToken;
const std::wstring& kPassword = harness::KeyPassword();
const std::string kValidData =
    SuccessText({{"nsrmc", kName}, {"nsrsh", kNumber}, {"swjg", kAuthority}});
const std::string kHelloData =
    SuccessText({{"hello", kToken}, {"nsrmc", kName}, {"nsrsh", kNumber}, {"swjg", kAuthority}});
const std::string kCallFailed = FailureText("调用组件接口异常");
const std::string kRefused = FailureText("证书密码错误");
// The simulated key's own texts for a key that is not there and for an open
// that fails, which a real key gives in place of its wrong-password text.
const std::string kNoKeyText = FailureText("未找到USB证书设备");
const std::string kOpenFailedText = FailureText("打开设备失败");
// 0x80040201 has no system text, so its message is fixed.
const std::string kDispatchOne = FailureText("IDispatch error #1");

// QueryDeviceOpen 500 giving zero, then CloseDevice 499; SetCertPassword 497,
// OpenDeviceEx 493, ReadErrorText 495; the certificate: LoadCertificate 508,
// ReadOutput 489, ReadCertField 539; CreateHello 521, CreateAuth 523.
const std::vector<int> kOpen{500, 499, 497, 493};
// A ReadOutput follows LoadCertificate and each of the three ReadCertField calls, which makes
// four. An authority without a comma would be read once more, so this list fits only authorities
// that have one.
const std::vector<int> kReadCertificate{508, 489, 539, 489, 539, 489, 539, 489};
const std::vector<int> kClose{499};
// The token is the first ReadOutput of a hello run, so failing call 1 of ReadOutput hits the token
// and not the certificate.
const std::vector<int> kHello{521, 489};
// Signing needs a CreateHello first, but its token is not read: the one ReadOutput fetches the
// signature, and call 1 of ReadOutput therefore means the signature here.
const std::vector<int> kAuth{521, 523, 489};

// Builds a scenario in which one call of a method fails, with calls counted from 1 for that method
// alone. Fail("CloseDevice", 2) gives {"fail": [{"method": "CloseDevice", "call": 2, "hr":
// "0x80040201"}]}: the close after the open query succeeds and the final one fails. The failing
// call is journalled too, so the expected slots include it. The result code is written as a
// string; rows that need a plain number spell out their JSON.
std::string Fail(const char* method, int call, const char* hr = "0x80040201") {
  return std::string(R"({"fail": [{"method": ")") + method + R"(", "call": )" +
         std::to_string(call) + R"(, "hr": ")" + hr + R"("}]})";
}

// One run of the program: what it is given, then the two results it must show, the block's text
// and the slots in call order. The slots are compared as a whole list, so an extra, missing or
// swapped call fails the row.
struct PasswordCase {
  const char* name;
  const wchar_t* command;
  std::string scenario;
  std::wstring password;
  std::string blockText;
  std::vector<int> slots;
};

// Must stand above the table: globals of one file are initialised from top to bottom, and the rows
// copy this text. "abc" is the part of the test's input before its zero byte.
const std::string kSignature = SuccessText({{"auth", simrun::SimSignature(L"abc")}});

// open_status gives the results of successive OpenDeviceEx calls. 0 and -1 count as open; 87
// brings one more try with password and open, so [87, 0] adds {497, 493} and goes on, while a
// second 87 is a refusal. A refusal reads the key's text (495) and leaves the key open. A failing
// call ends differently by command: valid still closes with 499, hello and auth stop where they
// are. When the component cannot be created, the journal holds a single line with slot -1.
const PasswordCase kPasswordCases[] = {
    // valid
    {"valid_opens", L"valid", "{}", kPassword, kValidData, Join({kOpen, kReadCertificate, kClose})},
    {"valid_wrong_password_leaves_key_open", L"valid", "{}", L"wrong", kRefused,
     Join({kOpen, {495}})},
    {"valid_87_then_0", L"valid", R"({"open_status": [87, 0]})", kPassword, kValidData,
     Join({kOpen, {497, 493}, kReadCertificate, kClose})},
    {"valid_87_then_87_refused", L"valid", R"({"open_status": [87, 87]})", kPassword, kRefused,
     Join({kOpen, {497, 493, 495}})},
    {"valid_minus_one_opens", L"valid", R"({"open_status": [-1]})", kPassword, kValidData,
     Join({kOpen, kReadCertificate, kClose})},
    {"valid_open_hresult_is_refusal", L"valid", R"({"open_hr": ["0x80004005"]})", kPassword,
     kOpenFailedText, Join({kOpen, {495}})},
    {"valid_no_key", L"valid", R"({"open_status": [1]})", kPassword, kNoKeyText,
     Join({kOpen, {495}})},
    {"valid_refusal_without_text_still_fails", L"valid", R"({"error_text": ""})", L"wrong",
     kCallFailed, Join({kOpen, {495}})},
    {"valid_refusal_with_null_text_still_fails", L"valid", R"({"error_text": null})", L"wrong",
     kCallFailed, Join({kOpen, {495}})},
    {"valid_refusal_text_of_zeros_still_fails", L"valid", R"({"error_text": "\u0000reason"})",
     L"wrong", kCallFailed, Join({kOpen, {495}})},
    {"valid_error_text_fails_then_closes", L"valid", Fail("ReadErrorText", 1), L"wrong",
     kCallFailed, Join({kOpen, {495}, kClose})},
    {"valid_open_state_fails_then_closes",
     L"valid",
     Fail("QueryDeviceOpen", 1),
     kPassword,
     kCallFailed,
     {500, 499}},
    {"valid_nonzero_open_state_no_first_close", L"valid", R"({"query_open": 1})", kPassword,
     kValidData, Join({{500, 497, 493}, kReadCertificate, kClose})},
    {"valid_certificate_fails_then_closes", L"valid", Fail("ReadCertField", 1), kPassword,
     kCallFailed, Join({kOpen, {508, 489, 539}, kClose})},
    {"valid_final_close_fails", L"valid", Fail("CloseDevice", 2), kPassword, kCallFailed,
     Join({kOpen, kReadCertificate, kClose})},
    {"valid_password_fails",
     L"valid",
     Fail("SetCertPassword", 1),
     kPassword,
     kCallFailed,
     {500, 499, 497, 499}},
    {"valid_component_missing",
     L"valid",
     R"({"create_hr": "0x80040154"})",
     kPassword,
     FailureText("组件获取失败"),
     {-1}},
    // hello
    {"hello_made", L"hello", "{}", kPassword, kHelloData,
     Join({kOpen, kHello, kReadCertificate, kClose})},
    {"hello_wrong_password", L"hello", "{}", L"wrong", kRefused, Join({kOpen, {495}})},
    {"hello_no_key", L"hello", R"({"open_status": [1]})", kPassword, kNoKeyText,
     Join({kOpen, {495}})},
    {"hello_open_fails", L"hello", R"({"open_hr": ["0x80004005"]})", kPassword, kOpenFailedText,
     Join({kOpen, {495}})},
    {"hello_refusal_without_text_still_fails", L"hello", R"({"error_text": ""})", L"wrong",
     kCallFailed, Join({kOpen, {495}})},
    {"hello_87_then_0", L"hello", R"({"open_status": [87, 0]})", kPassword, kHelloData,
     Join({kOpen, {497, 493}, kHello, kReadCertificate, kClose})},
    {"hello_open_state_fails_with_its_text",
     L"hello",
     Fail("QueryDeviceOpen", 1),
     kPassword,
     kDispatchOne,
     {500}},
    {"hello_first_close_fails_with_its_text",
     L"hello",
     Fail("CloseDevice", 1),
     kPassword,
     kDispatchOne,
     {500, 499}},
    {"hello_password_fails",
     L"hello",
     Fail("SetCertPassword", 1),
     kPassword,
     kCallFailed,
     {500, 499, 497}},
    {"hello_creation_fails", L"hello", Fail("CreateHello", 1), kPassword, kDispatchOne,
     Join({kOpen, {521}})},
    {"hello_token_read_fails", L"hello", Fail("ReadOutput", 1), kPassword, kDispatchOne,
     Join({kOpen, kHello})},
    {"hello_certificate_fails", L"hello", Fail("LoadCertificate", 1), kPassword, kDispatchOne,
     Join({kOpen, kHello, {508}})},
    {"hello_final_close_fails", L"hello", Fail("CloseDevice", 2), kPassword, kDispatchOne,
     Join({kOpen, kHello, kReadCertificate, kClose})},
    // A key that reports success but hands out no token: a null BSTR, a
    // success code that sets nothing, a buffer never filled.
    {"hello_null_token_fails", L"hello", R"({"hello": null})", kPassword, kCallFailed,
     Join({kOpen, kHello})},
    {"hello_token_left_unset_fails", L"hello",
     R"({"fail": [{"method": "ReadOutput", "call": 1, "hr": 1}]})", kPassword, kCallFailed,
     Join({kOpen, kHello})},
    {"hello_token_of_zeros_fails", L"hello", R"({"hello": "\u0000TOKEN"})", kPassword, kCallFailed,
     Join({kOpen, kHello})},
    {"hello_refusal_text_of_zeros_still_fails", L"hello", R"({"error_text": "\u0000reason"})",
     L"wrong", kCallFailed, Join({kOpen, {495}})},
    {"hello_field_of_zeros_leaves_its_member_out", L"hello",
     R"({"fields": {"27": "\u0000name", "71": "91110000SIM0000001", "82": "Simulated Tax Office,District 1,CN"}})",
     kPassword, SuccessText({{"hello", kToken}, {"nsrsh", kNumber}, {"swjg", kAuthority}}),
     Join({kOpen, kHello, kReadCertificate, kClose})},
    {"hello_component_missing",
     L"hello",
     R"({"create_hr": "0x80040154"})",
     kPassword,
     FailureText("组件获取失败"),
     {-1}},
    // auth, over the input "abc"
    {"auth_signed", L"auth", "{}", kPassword, kSignature, Join({kOpen, kAuth, kClose})},
    {"auth_wrong_password", L"auth", "{}", L"wrong", kRefused, Join({kOpen, {495}})},
    {"auth_no_key", L"auth", R"({"open_status": [1]})", kPassword, kNoKeyText,
     Join({kOpen, {495}})},
    {"auth_open_fails", L"auth", R"({"open_hr": ["0x80004005"]})", kPassword, kOpenFailedText,
     Join({kOpen, {495}})},
    {"auth_open_state_fails_with_its_text",
     L"auth",
     Fail("QueryDeviceOpen", 1),
     kPassword,
     kDispatchOne,
     {500}},
    {"auth_hello_fails", L"auth", Fail("CreateHello", 1), kPassword, kDispatchOne,
     Join({kOpen, {521}})},
    {"auth_signing_fails", L"auth", Fail("CreateAuth", 1), kPassword, kDispatchOne,
     Join({kOpen, {521, 523}})},
    {"auth_signature_read_fails", L"auth", Fail("ReadOutput", 1), kPassword, kDispatchOne,
     Join({kOpen, kAuth})},
    {"auth_signature_left_unset_fails", L"auth",
     R"({"fail": [{"method": "ReadOutput", "call": 1, "hr": 1}]})", kPassword, kCallFailed,
     Join({kOpen, kAuth})},
    {"auth_final_close_fails", L"auth", Fail("CloseDevice", 2), kPassword, kDispatchOne,
     Join({kOpen, kAuth, kClose})},
};

class PasswordCases : public testing::TestWithParam<PasswordCase> {};

// Runs the rows of all three commands in one body. The block holds the same input each time,
// although only auth signs it, so the valid and hello rows also show that their document replaces
// what was there.
TEST_P(PasswordCases, WritesDocumentAndCallsInOrder) {
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096);
  // The explicit length keeps the zero inside the string; built from the literal alone it would
  // end after "abc". The "def" behind the zero must not be signed, which the check on slot 523
  // below proves.
  const std::string input = std::string("abc\0def", 7);
  std::copy(input.begin(), input.end(), block.Bytes().begin());
  const simrun::Result result =
      simrun::RunWithSim(client::RequestArguments(GetParam().command, GetParam().password, name),
                         block, simrun::WithScenario(GetParam().scenario));
  EXPECT_TRUE(harness::AnsweredWith(result.run, GetParam().blockText));
  EXPECT_EQ(simrun::Slots(result.journal), GetParam().slots);
  // A retry after 87 passes the password a second time, so each call is checked. Rows without such
  // a call skip the loop; the slot comparison above is what catches a call that should have been
  // there.
  for (const Json::Value& args : simrun::ArgsOf(result.journal, 497)) {
    EXPECT_EQ(args[0].asString(), win::ToUtf8(GetParam().password));
  }
  // The first argument is 0 both when the token is the result and when CreateHello only prepares a
  // signature.
  for (const Json::Value& args : simrun::ArgsOf(result.journal, 521)) {
    EXPECT_EQ(args[0].asInt(), 0);
  }
  for (const Json::Value& args : simrun::ArgsOf(result.journal, 523)) {
    EXPECT_EQ(args[0].asString(), "abc");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PasswordCases, testing::ValuesIn(kPasswordCases),
                         harness::CaseName());

// Without a password no device work is done at all.
struct MissingCase {
  const char* name;
  const wchar_t* command;
  // Goes between the command and the memory argument exactly as written, and may be empty.
  std::vector<std::wstring> pwd;  // the pwd arguments given
};

// Three forms count as no password: no pwd argument, "pwd=" with nothing behind it, and a bare
// "pwd" without the equals sign.
const MissingCase kMissingCases[] = {
    {"valid_absent", L"valid", {}},
    {"valid_empty", L"valid", {L"pwd="}},
    {"valid_without_equals", L"valid", {L"pwd"}},
    {"hello_absent", L"hello", {}},
    {"hello_empty", L"hello", {L"pwd="}},
    {"auth_absent", L"auth", {}},
    {"auth_empty", L"auth", {L"pwd="}},
};

class MissingPassword : public testing::TestWithParam<MissingCase> {};

// For auth the block held an input; the result overwrites all of it.
TEST_P(MissingPassword, ReportsItAndTouchesNoKey) {
  std::wstring name;
  // Filled with a visible byte, so that anything left from before the run can be told from what
  // the program wrote.
  client::ParentBlock block = harness::MakeBlock(name, 4096, client::BlockAccess::ReadWrite, 'x');
  // Put together by hand, since RequestArguments takes a password and these rows need the argument
  // missing or incomplete.
  std::vector<std::wstring> arguments{GetParam().command};
  arguments.insert(arguments.end(), GetParam().pwd.begin(), GetParam().pwd.end());
  arguments.push_back(L"memory=" + name);
  const simrun::Result result = simrun::RunWithSim(arguments, block, {});
  const std::string blockText = FailureText("缺少证书密码");
  EXPECT_TRUE(harness::AnsweredWith(result.run, blockText));
  // No call line at all, not even the slot -1 line that a failed creation of the component leaves.
  EXPECT_TRUE(result.journal.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, MissingPassword, testing::ValuesIn(kMissingCases),
                         harness::CaseName());

// The program is given a fresh name under which no block was made, so it has nowhere to report the
// missing password. The block made here is not named to it and only serves to show that nothing
// was written there. The run must still end normally with exit code 0.
TEST(AuthBlock, NamingNoBlockWithoutPasswordLeavesNothing) {
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096, client::BlockAccess::ReadWrite, 'x');
  const simrun::Result result =
      simrun::RunWithSim({L"auth", L"memory=" + client::UniqueBlockName()}, block, {});
  // Stops the test when the program did not finish, as its exit code would then say nothing.
  ASSERT_EQ(result.run.response.outcome, client::Outcome::Finished);
  EXPECT_EQ(result.run.response.exitCode, 0u);
  // Compares all 4096 bytes, so a single changed byte anywhere in the region fails the test.
  EXPECT_EQ(result.run.region, std::string(4096, 'x'));
  EXPECT_TRUE(result.journal.empty());
}

// What the parent places in the block and what reaches CreateAuth.
struct InputCase {
  const char* name;
  std::string region;  // the block's first bytes; the rest is `fill`
  char fill;
  std::wstring signedText;  // as CreateAuth receives it
  unsigned onlyUnder = 0;   // the auth input's code page the bytes need; 0: any
};

// The lengths 7 and 4 keep the zeros inside the literals. With no zero in the region the text is
// all 4096 bytes, so reading has to stop at the region's end. With a zero in front the text is
// empty, yet it is still signed. In code page 1252 the last letter of the fourth row is the single
// byte 0xE9, which other code pages read differently; hence its onlyUnder of 1252.
const InputCase kInputCases[] = {
    {"up_to_first_zero", std::string("abc\0def", 7), 0, L"abc"},
    {"no_zero_in_region", "", 'q', std::wstring(4096, L'q')},
    {"zero_first_is_empty", std::string("\0abc", 4), 0, L""},
    {"ansi_under_1252", win::WideToNarrow(L"caf\u00e9", win::CodePage{1252}) + '\0', 0,
     L"caf\u00e9", 1252},
};

class AuthInput : public testing::TestWithParam<InputCase> {};

TEST_P(AuthInput, SignsTheTextUpToItsFirstZero) {
  const auto codePage = static_cast<unsigned>(client::AuthInputCodePage());
  // A row with onlyUnder 0 runs everywhere. The 1252 row on a PC whose input code page is 936 is
  // skipped, because its bytes would stand for other text there; GTEST_SKIP also returns from the
  // test body.
  if (GetParam().onlyUnder != 0 && GetParam().onlyUnder != codePage) {
    GTEST_SKIP() << "holds only where Sorvi reads the auth input in code page "
                 << GetParam().onlyUnder << "; on this PC it is code page " << codePage;
  }
  std::wstring name;
  client::ParentBlock block =
      harness::MakeBlock(name, 4096, client::BlockAccess::ReadWrite, GetParam().fill);
  // Written over the filled block, so an empty region leaves the fill in every byte.
  std::copy(GetParam().region.begin(), GetParam().region.end(), block.Bytes().begin());
  simrun::Options options;
  const simrun::Result result =
      simrun::RunWithSim(client::RequestArguments(L"auth", kPassword, name), block, options);
  const std::string blockText =
      SuccessText({{"auth", simrun::SimSignature(GetParam().signedText)}});
  EXPECT_TRUE(harness::AnsweredWith(result.run, blockText));
  const std::vector<Json::Value> signedArgs = simrun::ArgsOf(result.journal, 523);
  // An assertion, because the lines below index the first entry.
  ASSERT_EQ(signedArgs.size(), 1u);
  // An empty text is still a BSTR, never a null one.
  ASSERT_TRUE(signedArgs[0][0].isString());
  EXPECT_EQ(signedArgs[0][0].asString(), win::ToUtf8(GetParam().signedText));
  // The same calls for each row: an empty input takes no shorter way than a full one.
  EXPECT_EQ(simrun::Slots(result.journal), Join({kOpen, kAuth, kClose}));
}

INSTANTIATE_TEST_SUITE_P(Table, AuthInput, testing::ValuesIn(kInputCases), harness::CaseName());

// Passwords that need quoting on the command line reach the key unchanged.
struct QuotingCase {
  const char* name;
  std::wstring password;
};

// The literals carry C++ escapes: the third password is the four characters a, backslash, quote,
// b. Windows treats backslashes specially only in front of a quote, so that row and the one ending
// in two backslashes break if the quoting does not double them; the closing quote would be taken
// as part of the password. "x=y==" shows that the argument is split at its first equals sign only,
// and the last row that leading blanks are not trimmed.
const QuotingCase kQuotingCases[] = {
    {"blanks", L"my pass word"},
    {"double_quotes", L"say \"hi\""},
    {"backslash_before_quote", L"a\\\"b"},
    {"trailing_backslashes", L"ends\\\\"},
    {"equals_signs", L"x=y=="},
    {"chinese", L"密码 口令"},
    {"leading_blank_and_tab", L" \tpad"},
};

class PasswordQuoting : public testing::TestWithParam<QuotingCase> {};

TEST_P(PasswordQuoting, ReachesTheKeyUnchanged) {
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096);
  Json::Value scenario;
  // Makes the key expect exactly this password. If one character were lost on the way, the key
  // would refuse and the block would hold a failure in place of the certificate data.
  scenario["password"] = win::ToUtf8(GetParam().password);
  Json::StreamWriterBuilder writer;
  const simrun::Result result =
      simrun::RunWithSim(client::RequestArguments(L"valid", GetParam().password, name), block,
                         simrun::WithScenario(Json::writeString(writer, scenario)));
  EXPECT_TRUE(harness::AnsweredWith(result.run, kValidData));
  const std::vector<Json::Value> passwords = simrun::ArgsOf(result.journal, 497);
  // Exactly one try: a second SetCertPassword would mean that the first open had not succeeded.
  ASSERT_EQ(passwords.size(), 1u);
  EXPECT_EQ(passwords[0][0].asString(), win::ToUtf8(GetParam().password));
}

INSTANTIATE_TEST_SUITE_P(Table, PasswordQuoting, testing::ValuesIn(kQuotingCases),
                         harness::CaseName());

}  // namespace
