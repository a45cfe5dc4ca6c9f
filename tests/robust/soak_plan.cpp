/*
 * Draws random requests and works out beforehand the block each must leave, so that a run can be
 * judged by plain comparison. MakePlan picks the word, password, block size and input from the
 * caller's generator, applies the answer rules to them and pads the answer to the block's size.
 * Each draw advances that generator, so adding or moving one changes the plans that follow.
 */
#include "tests/robust/soak_plan.h"

#include <map>

#include "tests/device/sim_run.h"
#include "tests/support/harness.h"
#include "win/code_page.h"

namespace soak {
namespace {

const std::wstring& kPassword = harness::KeyPassword();
const std::string kMissing = "缺少证书密码";
const std::string kRefused = "证书密码错误";

std::size_t Pick(std::mt19937& random, std::size_t n) {
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
}

// The last two units are Chinese, which code page 1252 cannot hold; `wide`
// takes them too.
std::wstring Text(std::mt19937& random, std::size_t length, bool wide = true) {
  static constexpr wchar_t kUnits[] = L"abcxyzABC0189 =\"\\'/{}\t\u00e9\u00df\u20ac\u4e2d\u6587";
  // 28 elements less the closing zero leave 27 choices, or 25 without the Chinese pair.
  const std::size_t choices = std::size(kUnits) - 1 - (wide ? 0 : 2);
  std::wstring text;
  for (std::size_t i = 0; i < length; ++i) text += kUnits[Pick(random, choices)];
  return text;
}

// Whether Sorvi can read `text` back exactly, in the code page of the
// user's locale; otherwise sorvi-call refuses it.
bool Holdable(const std::wstring& text) {
  return win::WideToNarrowExact(text, win::UserAnsiCodePage()).has_value();
}

}  // namespace

Plan MakePlan(std::mt19937& random) {
  static const wchar_t* const kWords[] = {L"check", L"valid", L"hello", L"auth"};
  static const wchar_t* const kUnknown[] = {L"Check",  L"AUTH", L"sign",  L"",
                                            L"cmdkey", L"pwd",  L"\u4e2d"};
  Plan plan;
  Request& r = plan.request;
  const bool known = Pick(random, 10) != 0;
  r.word = known ? kWords[Pick(random, 4)] : kUnknown[Pick(random, std::size(kUnknown))];
  // The chances in 20 are 12 for the right password, 5 for a wrong one, 2 for none and 1 for an
  // empty one.
  const std::size_t password = Pick(random, 20);
  if (password < 12) {
    r.givePassword = true;
    r.password = kPassword;
  } else if (password < 17) {
    r.givePassword = true;
    // Repeated until it differs from the real password, which would earn a success instead of the
    // refusal planned here.
    do r.password = Text(random, 1 + Pick(random, 24));
    while (r.password == kPassword);
  } else if (password < 19) {
    r.givePassword = false;
  } else {
    r.givePassword = true;  // pwd= with nothing after it
  }
  r.size = Pick(random, 4) == 0 ? 4096 : 65536;
  std::wstring signedText;
  switch (Pick(random, 6)) {
    case 0: break;
    case 1:
    case 2:
      r.input = Request::Input::Text;
      r.text = Text(random, 1 + Pick(random, 200), Pick(random, 8) == 0);
      signedText = r.text;
      break;
    case 3:
    case 4:
      // Up to half the block, so that even a two-byte code page fits it.
      r.input = Request::Input::File;
      // At most 32767 units for a block of 65536, and 2047 for one of 4096.
      r.text = Text(random, 1 + Pick(random, r.size / 2 - 1), Pick(random, 8) == 0);
      signedText = r.text;
      break;
    default: r.input = Request::Input::Fill; signedText = std::wstring(r.size, L'q');
  }

  std::string text;
  const bool needsPassword = r.word == L"valid" || r.word == L"hello" || r.word == L"auth";
  const std::map<std::string, std::string> taxpayer = {
      {"nsrmc", simrun::kName}, {"nsrsh", simrun::kNumber}, {"swjg", simrun::kAuthority}};
  // Unknown words come first because their empty success does not depend on the password. Absent
  // and empty passwords both leave r.password empty and share the missing-password answer.
  if (!known) {
    text = simrun::SuccessText({});
  } else if (needsPassword && r.password.empty()) {
    text = simrun::FailureText(kMissing);
  } else if (needsPassword && r.password != kPassword) {
    text = simrun::FailureText(kRefused);
  } else if (r.word == L"auth") {
    text = simrun::SuccessText({{"auth", simrun::SimSignature(signedText)}});
  } else if (r.word == L"hello") {
    auto data = taxpayer;
    data["hello"] = simrun::kToken;
    text = simrun::SuccessText(data);
  } else {
    text = simrun::SuccessText(taxpayer);
  }
  // Zeros up to the full size make leftover input show as a difference. The answer must not be
  // longer than the block, or the subtraction wraps.
  plan.expected = text + std::string(r.size - text.size(), '\0');
  plan.refused =
      (r.input == Request::Input::Text || r.input == Request::Input::File) && !Holdable(r.text);
  return plan;
}

std::string Describe(const Request& r) {
  // Indexed by the value of Input, so the names must follow the order of its members.
  static const char* const kInputs[] = {"none", "text", "file", "fill"};
  return "word \"" + win::ToUtf8(r.word) + "\" pwd " +
         (r.givePassword ? "\"" + win::ToUtf8(r.password) + "\"" : std::string("absent")) +
         " size " + std::to_string(r.size) + " input " + kInputs[static_cast<int>(r.input)] + " (" +
         std::to_string(r.text.size()) + " units)";
}

}  // namespace soak
