// The simulated key's scenario as the key reads it: what it refuses, and
// creation failing with why in the journal; what it takes at its bounds.
#include <windows.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/scenario_bounds.h"
#include "tests/sim/sim_key_fixture.h"
#include "tests/support/table_case.h"

namespace {

using harness::PrintTo;
using simtest::SimKey;

struct CreateCase {
  const char* name;
  std::string scenario;
  HRESULT hr;
  std::string error;  // how the journal's "error" member begins
};

// `depth` lists, each inside the one before.
std::string NestedLists(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// `depth` objects, each the member "a" of the one before, around a 0.
std::string NestedObjects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
  return text + "0" + std::string(depth, '}');
}

// `count` entries of `entry`, separated by commas.
std::string Repeated(const std::string& entry, std::size_t count) {
  std::string text = entry;
  for (std::size_t i = 1; i < count; ++i) text += "," + entry;
  return text;
}

// Field numbers 1 to `count`, each with the text "x".
std::string ManyFields(std::size_t count) {
  std::string fields;
  for (std::size_t i = 1; i <= count; ++i) {
    if (i > 1) fields += ", ";
    fields.append("\"").append(std::to_string(i)).append("\": \"x\"");
  }
  return fields;
}

// A scenario of exactly `bytes` bytes: an open_status list of as many zeros
// as fit.
std::string OpenStatusOfSize(std::size_t bytes) {
  std::string text = R"({"open_status": [0)";
  const std::string tail = "]}";
  while (text.size() + 2 + tail.size() <= bytes) text += ",0";
  text.append(bytes - text.size() - tail.size(), ' ');
  return text + tail;
}

const std::string kListBound =
    "a list of at most " + std::to_string(sim::kScenarioMaxEntries) + " entries";
const std::string kNestingBound =
    "the scenario nests more than " + std::to_string(sim::kScenarioMaxNesting) + " levels deep";

const CreateCase kCreateFailures[] = {
    {"create_hr_text", R"({"create_hr": "0x80040154"})", static_cast<HRESULT>(0x80040154), ""},
    {"create_hr_number", R"({"create_hr": -2147221164})", static_cast<HRESULT>(0x80040154), ""},
    {"unknown_key", R"({"create_hr_typo": 0})", E_INVALIDARG,
     R"(unknown scenario key "create_hr_typo")"},
    {"not_json", "{", E_INVALIDARG, "the scenario is not valid JSON: "},
    {"unknown_method", R"({"fail": [{"method": "Open", "call": 1, "hr": 1}]})", E_INVALIDARG,
     R"(scenario key "fail": "method" names one of the key's methods)"},
    {"iunknown_method", R"({"fail": [{"method": "Release", "call": 1, "hr": 1}]})", E_INVALIDARG,
     R"(scenario key "fail": "method" names one of the key's methods)"},
    // The reader takes the deepest nesting allowed; the key then finds no object.
    {"nested_to_the_bound", NestedLists(sim::kScenarioMaxNesting), E_INVALIDARG,
     "the scenario is not a JSON object"},
    {"nested_past_the_bound", NestedLists(sim::kScenarioMaxNesting + 1), E_INVALIDARG,
     kNestingBound},
    {"nested_5000_lists", NestedLists(5000), E_INVALIDARG, kNestingBound},
    {"nested_5000_objects", NestedObjects(5000), E_INVALIDARG, kNestingBound},
    {"open_status_past_the_bound",
     R"({"open_status": [)" + Repeated("0", sim::kScenarioMaxEntries + 1) + "]}", E_INVALIDARG,
     R"(scenario key "open_status": )" + kListBound},
    {"open_hr_past_the_bound",
     R"({"open_hr": [)" + Repeated("0", sim::kScenarioMaxEntries + 1) + "]}", E_INVALIDARG,
     R"(scenario key "open_hr": )" + kListBound},
    {"fail_past_the_bound",
     R"({"fail": [)" +
         Repeated(R"({"method": "ReadOutput", "call": 1, "hr": 1})", sim::kScenarioMaxEntries + 1) +
         "]}",
     E_INVALIDARG, R"(scenario key "fail": )" + kListBound},
    {"fields_past_the_bound",
     std::string(R"({"fields": {)") + ManyFields(sim::kScenarioMaxEntries + 1) + "}}", E_INVALIDARG,
     R"(scenario key "fields": an object of at most )" + std::to_string(sim::kScenarioMaxEntries) +
         " entries"},
    {"file_past_the_size_bound", OpenStatusOfSize(sim::kScenarioMaxFileBytes + 1), E_INVALIDARG,
     "the scenario file is larger than " + std::to_string(sim::kScenarioMaxFileBytes) + " bytes"},
};

class CreateFailure : public SimKey, public testing::WithParamInterface<CreateCase> {};

// CoCreateInstance fails with the scenario's value; the journal shows the
// attempt and no method call.
TEST_P(CreateFailure, FailsCoCreateInstanceAndJournalsOnlyTheAttempt) {
  UseScenario(GetParam().scenario);
  EXPECT_EQ(Create(), GetParam().hr);
  EXPECT_FALSE(device_);
  const std::vector<Json::Value> journal = Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["slot"].asInt(), -1);
  EXPECT_EQ(journal[0]["method"].asString(), "Create");
  char hr[16];
  std::snprintf(hr, sizeof hr, "0x%08lX", static_cast<unsigned long>(GetParam().hr));
  EXPECT_EQ(journal[0]["hr"].asString(), hr);
  const std::string error = journal[0]["error"].asString();
  EXPECT_TRUE(error.starts_with(GetParam().error)) << error;
  EXPECT_EQ(error.empty(), GetParam().error.empty()) << error;
}

INSTANTIATE_TEST_SUITE_P(Table, CreateFailure, testing::ValuesIn(kCreateFailures),
                         harness::CaseName());

// A scenario of the largest size whose lists hold the most entries is taken.
TEST_F(SimKey, ScenarioAtItsBoundsIsTaken) {
  const std::string status = Repeated("87", sim::kScenarioMaxEntries - 1) + ",0";
  std::string scenario = R"({"open_status": [)" + status + "]}";
  scenario.insert(1, sim::kScenarioMaxFileBytes - scenario.size(), ' ');
  ASSERT_EQ(scenario.size(), sim::kScenarioMaxFileBytes);
  UseScenario(scenario);
  CreateOrFail();
  for (std::size_t call = 1; call < sim::kScenarioMaxEntries; ++call)
    ASSERT_EQ(Open(nullptr), 87) << "call " << call;
  EXPECT_EQ(Open(nullptr), 0);
  EXPECT_EQ(Open(nullptr), 0);
}

TEST_F(SimKey, ScenarioFileThatCannotBeReadFailsCreation) {
  SetEnvironmentVariableW(L"SORVI_SIMKEY_SCENARIO", L"C:\\no\\such\\scenario.json");
  EXPECT_EQ(Create(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

}  // namespace
