// A failure that escapes a command branch, whatever it is, still reaches the
// parent as a failure with no data: branches of the test's own that fill
// every field and then throw.
#include <windows.h>
#include <comdef.h>

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/run.h"
#include "tests/support/table_case.h"

namespace {

using harness::PrintTo;

void FillEveryField(exchange::DeviceResult& result) {
  // No field is left empty, so one that survives a throw shows up in the comparison with
  // kCallFailed.
  result = {L"name", L"123", L"tax", L"token", L"signature", L"partial"};
}

void Returns(const app::ArgumentTable&, exchange::DeviceResult& result, device::DeviceSession&) {
  FillEveryField(result);
}
void ThrowsOutOfMemory(const app::ArgumentTable&, exchange::DeviceResult& result,
                       device::DeviceSession&) {
  FillEveryField(result);
  throw std::bad_alloc();
}
// _com_error does not derive from std::exception, so a handler for that type alone would miss it.
void ThrowsComError(const app::ArgumentTable&, exchange::DeviceResult& result,
                    device::DeviceSession&) {
  FillEveryField(result);
  throw _com_error(E_FAIL);
}
void ThrowsLogicError(const app::ArgumentTable&, exchange::DeviceResult& result,
                      device::DeviceSession&) {
  FillEveryField(result);
  throw std::logic_error("escaped");
}
void ThrowsNoException(const app::ArgumentTable&, exchange::DeviceResult& result,
                       device::DeviceSession&) {
  FillEveryField(result);
  throw 7;  // not even an exception
}

struct EscapeCase {
  const char* name;
  device::CommandBranch branch;
  exchange::DeviceResult expected;
};

// Values go by position: five empty fields, then the message, the one text a failed branch leaves.
const exchange::DeviceResult kCallFailed{L"", L"", L"", L"", L"", L"调用组件接口异常"};

const EscapeCase kEscapeCases[] = {
    {"returns_keeps_its_result",
     Returns,
     {L"name", L"123", L"tax", L"token", L"signature", L"partial"}},
    {"out_of_memory", ThrowsOutOfMemory, kCallFailed},
    {"com_error", ThrowsComError, kCallFailed},
    {"logic_error", ThrowsLogicError, kCallFailed},
    {"not_an_exception", ThrowsNoException, kCallFailed},
};

class DispatchEscape : public testing::TestWithParam<EscapeCase> {};

// The branch runs under a word of its own, after one that does not match.
TEST_P(DispatchEscape, ClearsEveryFieldButTheMessage) {
  // The check row must be passed over. If it ran instead, the throwing cases would find the filled
  // fields rather than kCallFailed; the returning case could not tell, since both rows then hold
  // Returns.
  const app::Command commands[] = {{L"check", Returns}, {L"probe", GetParam().branch}};
  const app::ArgumentTable arguments =
      app::BuildArgumentTable(std::vector<std::wstring>{L"Sorvi.exe", L"probe"});
  exchange::DeviceResult result;
  device::DeviceSession session;
  // An exception that got through here would end the test body before the comparisons and fail the
  // test.
  app::DispatchCommand(commands, arguments, result, session);
  const exchange::DeviceResult& expected = GetParam().expected;
  EXPECT_EQ(result.nsrmc, expected.nsrmc);
  EXPECT_EQ(result.nsrsh, expected.nsrsh);
  EXPECT_EQ(result.swjg, expected.swjg);
  EXPECT_EQ(result.hello, expected.hello);
  EXPECT_EQ(result.auth, expected.auth);
  EXPECT_EQ(result.msg, expected.msg);
}

INSTANTIATE_TEST_SUITE_P(Table, DispatchEscape, testing::ValuesIn(kEscapeCases),
                         harness::CaseName());

}  // namespace
