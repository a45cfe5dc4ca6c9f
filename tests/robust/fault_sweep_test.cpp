// Every component call of every command made to fail in turn, and every
// open status of interest: each run ends with exit code 0 and exactly one
// well-formed document carrying the message the rules give.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "tests/device/sim_run.h"
#include "tests/robust/document_check.h"
#include "tests/support/table_case.h"

namespace {

using harness::PrintTo;

const std::string kPassword = "Pw-Sweep-7731";
// No system text exists for it, so its message is fixed on every system.
const std::string kFailure = "0x80040201";
// Expected where hello and auth pass on the error's own text; it belongs to the code above, so the
// two change together.
const std::string kFailureText = "IDispatch error #1";

const std::string kInterfaceFault = "\u8c03\u7528\u7ec4\u4ef6\u63a5\u53e3\u5f02\u5e38";
const std::string kInstallDriver = "\u8bf7\u5148\u5b89\u88c5\u9a71\u52a8\u7ec4\u4ef6";
const std::string kNoComponent = "\u7ec4\u4ef6\u83b7\u53d6\u5931\u8d25";
const std::string kNoDevice =
    "\u672a\u68c0\u6d4b\u5230usbkey\u8bbe\u5907\uff0c\u8bf7\u68c0\u67e5usbkey\u8bbe\u5907\u3001"
    "\u9a71\u52a8\u662f\u5426\u63d2\u5165\u548c\u5b89\u88c5\u3002";
// Handed to the simulation as error_text, so a row expecting this message shows that the refusal
// text was read from the component.
const std::string kRefused = "sweep: key refused";
const std::string kSuccess;  // no message

// One run of the sweep. An empty message means the run must succeed; otherwise it is the exact
// text of msg. The name becomes the test's name, so it must be unique and made of letters, digits
// and underscores.
struct SweepCase {
  std::string name;
  std::wstring command;
  std::string scenario;  // members added to the sweep's scenario
  std::string message;
};

// Builds a scenario member that makes one numbered call of a method fail. Fail("ReadOutput", 2)
// gives "fail": [{"method": "ReadOutput", "call": 2, "hr": "0x80040201"}].
std::string Fail(const std::string& method, int call) {
  return R"("fail": [{"method": ")" + method + R"(", "call": )" + std::to_string(call) +
         R"(, "hr": ")" + kFailure + R"("}])";
}

std::vector<SweepCase> Cases() {
  std::vector<SweepCase> cases;
  const auto add = [&](const std::string& name, const wchar_t* command, const std::string& scenario,
                       const std::string& message) {
    cases.push_back({name, command, scenario, message});
  };
  const std::string createFails = R"("create_hr": ")" + kFailure + R"(")";
  const std::string wrongPassword = R"("password": "not-this-one")";

  // check: every failure after creation is an interface fault.
  add("check_create", L"check", createFails, kInstallDriver);
  // The number is how many calls of the method are failed in turn, one row for each: ReadOutput
  // with 4 gives check_ReadOutput1 to check_ReadOutput4.
  for (const auto& [method, calls] :
       std::vector<std::pair<std::string, int>>{{"QueryDeviceOpen", 1},
                                                {"SetCertPassword", 1},
                                                {"OpenDeviceEx", 1},
                                                {"LoadCertificate", 1},
                                                {"ReadOutput", 4},
                                                {"ReadCertField", 3},
                                                {"CloseDevice", 1}}) {
    for (int call = 1; call <= calls; ++call) {
      add("check_" + method + std::to_string(call), L"check", Fail(method, call), kInterfaceFault);
    }
  }

  // valid: the open-state test and the close before the password are caught
  // as interface faults; a failing open is a refusal.
  add("valid_create", L"valid", createFails, kNoComponent);
  // The wrong password brings the run to the point where the error text is read, and that read is
  // then made to fail.
  add("valid_ReadErrorText1", L"valid", wrongPassword + ", " + Fail("ReadErrorText", 1),
      kInterfaceFault);
  // Same scheme with a message per method, since a failing OpenDeviceEx counts as a refusal here
  // and not as an interface fault.
  for (const auto& [method, calls, message] :
       std::vector<std::tuple<std::string, int, std::string>>{
           {"QueryDeviceOpen", 1, kInterfaceFault},
           {"CloseDevice", 2, kInterfaceFault},
           {"SetCertPassword", 1, kInterfaceFault},
           {"OpenDeviceEx", 1, kRefused},
           {"LoadCertificate", 1, kInterfaceFault},
           {"ReadOutput", 4, kInterfaceFault},
           {"ReadCertField", 3, kInterfaceFault}}) {
    for (int call = 1; call <= calls; ++call) {
      add("valid_" + method + std::to_string(call), L"valid", Fail(method, call), message);
    }
  }

  // hello and auth: past the password and the open, a COM error becomes its
  // own text; the open-state test and first close are not caught early.
  for (const wchar_t* command : {L"hello", L"auth"}) {
    // Compares through std::wstring, as two wchar_t pointers would be compared by address.
    const std::string word = command == std::wstring(L"hello") ? "hello" : "auth";
    add(word + "_create", command, createFails, kNoComponent);
    std::vector<std::tuple<std::string, int, std::string>> rows = {
        {"QueryDeviceOpen", 1, kFailureText},    {"CloseDevice", 2, kFailureText},
        {"SetCertPassword", 1, kInterfaceFault}, {"OpenDeviceEx", 1, kRefused},
        {"CreateHello", 1, kFailureText},        {"ReadOutput", 1, kFailureText}};
    if (word == "hello") {
      rows.insert(rows.end(),
                  {{"LoadCertificate", 1, kFailureText}, {"ReadCertField", 3, kFailureText}});
      rows.emplace_back("ReadOutput", 5, kFailureText);
    } else {
      rows.emplace_back("CreateAuth", 1, kFailureText);
    }
    for (const auto& [method, calls, message] : rows) {
      // The ReadOutput row with 5 starts at call 2, because call 1 is already in the common rows
      // and a second hello_ReadOutput1 would be a duplicate test name.
      for (int call = method == "ReadOutput" && calls == 5 ? 2 : 1; call <= calls; ++call) {
        add(word + "_" + method + std::to_string(call), command, Fail(method, call), message);
      }
    }
  }

  // Open statuses, the same for every command but check's "not present".
  for (const int status : {0, -1, 87, 1, 5}) {
    const std::string scenario = R"("open_status": [)" + std::to_string(status) + "]";
    // A minus sign is not allowed in a test name, so -1 becomes minus1.
    const std::string suffix =
        status < 0 ? "minus" + std::to_string(-status) : std::to_string(status);
    // Of the five statuses, 0 and -1 count as open. check also succeeds on 87, where the other
    // commands are refused; 1 and 5 fail for all four, with kNoDevice from check and kRefused from
    // the rest.
    const bool opened = status == 0 || status == -1;
    add("check_status_" + suffix, L"check", scenario,
        opened || status == 87 ? kSuccess : kNoDevice);
    for (const wchar_t* command : {L"valid", L"hello", L"auth"}) {
      add(std::string(command, command + wcslen(command)) + "_status_" + suffix, command, scenario,
          opened ? kSuccess : kRefused);
    }
  }
  return cases;
}

class FaultSweep : public testing::TestWithParam<SweepCase> {};

TEST_P(FaultSweep, EndsWithOneDocumentAndTheRuledMessage) {
  const SweepCase& c = GetParam();
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 65536, client::BlockAccess::ReadWrite, 'x');
  // Old input at the front with its zero, 11 characters and 1 more byte, and 'x' in the rest.
  // Anything left of either after the answer breaks the all-zero tail that HoldsOneDocument asks
  // for.
  std::memcpy(block.Bytes().data(), "sweep input\0", 12);
  simrun::Options options;
  options.scenario = R"({"password": ")" + kPassword + R"(", "error_text": ")" + kRefused +
                     R"(", )" + c.scenario + "}";
  const simrun::Result result = simrun::RunWithSim(
      {c.command, L"pwd=" + win::FromUtf8(kPassword), L"memory=" + name}, block, options);

  ASSERT_EQ(result.run.response.outcome, client::Outcome::Finished);
  EXPECT_EQ(result.run.response.exitCode, 0u);
  Json::Value document;
  std::string why;
  // Stops the test on failure, since the checks below read members of a document that may not have
  // been parsed.
  ASSERT_TRUE(HoldsOneDocument(result.run.region, document, why)) << why;
  EXPECT_EQ(document["suc"].asBool(), c.message.empty());
  if (c.message.empty()) {
    // jsoncpp returns member names in sorted order, so these lists are sorted too. They are exact:
    // a missing or an extra member fails the run.
    const std::vector<std::string> keys =
        c.command == L"auth"    ? std::vector<std::string>{"auth", "suc"}
        : c.command == L"hello" ? std::vector<std::string>{"hello", "nsrmc", "nsrsh", "suc", "swjg"}
                                : std::vector<std::string>{"nsrmc", "nsrsh", "suc", "swjg"};
    EXPECT_EQ(document.getMemberNames(), keys);
  } else {
    EXPECT_EQ(document["msg"].asString(), c.message);
  }
  EXPECT_EQ(result.run.region.find(kPassword), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, FaultSweep, testing::ValuesIn(Cases()), harness::CaseName());

}  // namespace
