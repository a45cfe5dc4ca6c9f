// The one rule that turns a failure inside a guarded step into a message:
// each rule against each kind of failure a step can raise.
#include <windows.h>
#include <comdef.h>

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <string>

#include "device/failure_policy.h"
#include "tests/support/table_case.h"

namespace {

using harness::PrintTo;

enum class Raise { Nothing, ComError, OtherFailure };

struct GuardCase {
  const char* name;
  device::OnFailure rule;
  Raise raise;
  bool escapes;          // the failure goes on to the caller
  bool returns;          // RunGuarded's answer when nothing escapes
  std::wstring message;  // the outcome's message afterwards
  bool success;          // the outcome's success afterwards; it was true before
};

// No system text exists for it, so its text is fixed on every system.
constexpr HRESULT kFailure = static_cast<HRESULT>(0x80040201);

const GuardCase kGuardCases[] = {
    {"call_failed_nothing", device::OnFailure::CallFailedMessage, Raise::Nothing, false, true, L"",
     true},
    {"call_failed_com", device::OnFailure::CallFailedMessage, Raise::ComError, false, false,
     L"调用组件接口异常", false},
    {"call_failed_other", device::OnFailure::CallFailedMessage, Raise::OtherFailure, false, false,
     L"调用组件接口异常", false},
    {"com_text_nothing", device::OnFailure::ComErrorText, Raise::Nothing, false, true, L"", true},
    {"com_text_com", device::OnFailure::ComErrorText, Raise::ComError, false, false,
     L"IDispatch error #1", false},
    {"com_text_other_escapes", device::OnFailure::ComErrorText, Raise::OtherFailure, true, false,
     L"", true},
};

class RunGuardedCases : public testing::TestWithParam<GuardCase> {};

// The step reads a token before it fails: what was read stays whatever the
// rule, and only a caught failure clears success.
TEST_P(RunGuardedCases, GivesTheRuledMessageAndKeepsWhatWasRead) {
  const GuardCase& c = GetParam();
  device::CommandOutcome outcome;
  outcome.success = true;
  const auto step = [&] {
    outcome.hello = L"token";
    if (c.raise == Raise::ComError) throw _com_error(kFailure);
    if (c.raise == Raise::OtherFailure) throw std::bad_alloc();
  };
  bool escaped = false;
  bool returned = false;
  try {
    returned = device::RunGuarded(c.rule, outcome, step);
  } catch (const std::bad_alloc&) {
    escaped = true;
  }
  EXPECT_EQ(escaped, c.escapes);
  EXPECT_EQ(returned, c.returns);
  EXPECT_EQ(outcome.message, c.message);
  EXPECT_EQ(outcome.success, c.success);
  EXPECT_EQ(outcome.hello, std::optional<std::wstring>(L"token"));
}

INSTANTIATE_TEST_SUITE_P(Table, RunGuardedCases, testing::ValuesIn(kGuardCases),
                         harness::CaseName());

}  // namespace
