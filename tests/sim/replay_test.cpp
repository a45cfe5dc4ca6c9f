// The simulated key replaying capture files, called in-process as Sorvi
// calls it, and its probe slot.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_file.h"
#include "client/parent_request.h"
#include "device/cert_device.h"
#include "device/com_holders.h"
#include "tests/support/json_text.h"
#include "win/code_page.h"

namespace {

namespace fs = std::filesystem;
using capture::Call;
using capture::Created;
using device::CertMethod;

fs::path TempFile(const wchar_t* suffix) {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  return fs::path(folder) / (client::UniqueBlockName() + suffix);
}

void Write(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

std::string Capture(const std::vector<capture::Event>& events, bool redacted = false) {
  capture::Header header;
  header.bits = static_cast<int>(sizeof(void*) * 8);
  header.pid = 1;
  header.time = "2026-12-20T18:40:00.000Z";
  header.redacted = redacted;
  header.command = L"valid";
  header.arguments = {L"valid", L"pwd=***", L"memory=m"};
  header.password = capture::PasswordKind::Given;
  std::string text = capture::FormatHeader(header);
  for (const capture::Event& event : events) text += capture::FormatEvent(event);
  return text;
}

class Replay : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    SetEnvironmentVariableW(L"SORVI_SIMKEY_JOURNAL", journal_.c_str());
    SetEnvironmentVariableW(L"SORVI_SIMKEY_SCENARIO", scenario_.c_str());
  }

  void TearDown() override {
    device_.Reset();
    CoUninitialize();
    SetEnvironmentVariableW(L"SORVI_SIMKEY_SCENARIO", nullptr);
    for (const fs::path& file : {journal_, scenario_, capture_}) {
      std::error_code ignored;
      fs::remove(file, ignored);
    }
  }

  void Replaying(const std::string& captureText, const std::string& scenario = {}) {
    Write(capture_, captureText);
    Json::Value root(Json::objectValue);
    root["replay"] = win::ToUtf8(capture_.wstring());
    Write(scenario_,
          scenario.empty() ? Json::writeString(Json::StreamWriterBuilder(), root) : scenario);
  }

  HRESULT Create(device::CertDevicePtr& device) {
    return CoCreateInstance(device::kCertDeviceClsid, nullptr, CLSCTX_ALL, device::kCertDeviceIid,
                            device.ReceiveAsVoid());
  }

  const device::ICertDeviceVtbl& Calls() const { return *device_.Get()->lpVtbl; }
  device::ICertDevice* Self() const { return device_.Get(); }

  std::vector<Json::Value> Journal(bool events = false) const {
    std::vector<Json::Value> lines = harness::JsonLines(journal_);
    std::erase_if(lines,
                  [events](const Json::Value& line) { return line.isMember("event") != events; });
    return lines;
  }

  fs::path journal_ = TempFile(L"-journal.jsonl");
  fs::path scenario_ = TempFile(L"-scenario.json");
  fs::path capture_ = TempFile(L"-capture.jsonl");
  device::CertDevicePtr device_;
};

TEST_F(Replay, AnswersEachCallAsRecorded) {
  Replaying(Capture({
      Created{1, S_OK, {}},
      Call{1, 1, CertMethod::SetCertPassword, {capture::GivenPassword{}}, S_OK, {}},
      Call{2, 1, CertMethod::OpenDeviceEx, {}, static_cast<HRESULT>(0x80070005), {}},
      Call{3, 1, CertMethod::ReadErrorText, {}, S_OK, std::monostate{}},
      Call{4, 1, CertMethod::ReadOutput, {}, 1, std::wstring(L"\u4e2d,\0x", 4)},
      Call{5, 1, CertMethod::ReadCertField, {std::wstring(L"C"), 71LL}, S_OK, {}},
  }));
  ASSERT_EQ(Create(device_), S_OK);
  const win::UniqueBstr password = win::MakeBstr(L"any password at all");
  EXPECT_EQ(Calls().SetCertPassword(Self(), password.Get()), S_OK);
  // A failed call hands nothing back, as the recorded one did not.
  LONG status = 87;
  EXPECT_EQ(Calls().OpenDeviceEx(Self(), &status), static_cast<HRESULT>(0x80070005));
  EXPECT_EQ(status, 87);
  win::UniqueBstr text = win::MakeBstr(L"not null");
  EXPECT_EQ(Calls().ReadErrorText(Self(), text.Receive()), S_OK);
  EXPECT_EQ(text.Get(), nullptr);
  EXPECT_EQ(Calls().ReadOutput(Self(), text.Receive()), 1);
  EXPECT_EQ(win::BstrText(text), std::wstring(L"\u4e2d,\0x", 4));
  const win::UniqueBstr certificate = win::MakeBstr(L"C");
  EXPECT_EQ(Calls().ReadCertField(Self(), certificate.Get(), 71), S_OK);
  const std::vector<Json::Value> journal = Journal();
  ASSERT_EQ(journal.size(), 5u);
  for (const Json::Value& line : journal) EXPECT_FALSE(line.isMember("divergence")) << line;
  EXPECT_TRUE(journal[1]["out"].isNull());
  EXPECT_EQ(journal[1]["hr"].asString(), "0x80070005");
}

// The first call that differs is answered E_UNEXPECTED, and so is every
// call after it, recorded or not.
TEST_F(Replay, ADivergenceNamesBothSidesAndEverythingAfterItDiverges) {
  Replaying(Capture({
      Created{1, S_OK, {}},
      Call{1, 1, CertMethod::LoadCertificate, {2LL, 0LL}, S_OK, {}},
      Call{2, 1, CertMethod::SetCertPassword, {capture::GivenPassword{}}, S_OK, {}},
      Call{3, 1, CertMethod::CloseDevice, {}, S_OK, {}},
  }));
  ASSERT_EQ(Create(device_), S_OK);
  EXPECT_EQ(Calls().LoadCertificate(Self(), 2, 0), S_OK);
  EXPECT_EQ(Calls().SetCertPassword(Self(), nullptr), E_UNEXPECTED);  // given, not null
  EXPECT_EQ(Calls().CloseDevice(Self()), E_UNEXPECTED);
  const std::vector<Json::Value> journal = Journal();
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_FALSE(journal[0].isMember("divergence"));
  EXPECT_EQ(journal[1]["divergence"]["recorded"].asString(),
            "call 2: SetCertPassword (slot 497) on instance 1, args [{\"password\":\"given\"}]");
  EXPECT_EQ(journal[1]["divergence"]["came"].asString(),
            "SetCertPassword (slot 497) on instance 1, args [null]");
  EXPECT_EQ(journal[1]["hr"].asString(), "0x8000FFFF");
  EXPECT_TRUE(journal[2]["divergence"]["after_divergence"].asBool());
}

TEST_F(Replay, CreationsFollowTheFileAndACallBeyondItDiverges) {
  Replaying(Capture({
      Created{0, static_cast<HRESULT>(0x8007007E), "LoadLibraryExW: not found"},
      Created{1, S_OK, {}},
      Call{1, 1, CertMethod::CloseDevice, {}, S_OK, {}},
  }));
  device::CertDevicePtr failed;
  EXPECT_EQ(Create(failed), static_cast<HRESULT>(0x8007007E));
  ASSERT_EQ(Create(device_), S_OK);
  EXPECT_EQ(Calls().CloseDevice(Self()), S_OK);
  EXPECT_EQ(Calls().CloseDevice(Self()), E_UNEXPECTED);
  device_.Reset();
  EXPECT_EQ(Create(device_), E_UNEXPECTED);
  const std::vector<Json::Value> journal = Journal();
  ASSERT_EQ(journal.size(), 4u);
  EXPECT_EQ(journal[0]["slot"].asInt(), -1);
  EXPECT_EQ(journal[0]["error"].asString(), "as recorded: LoadLibraryExW: not found");
  EXPECT_TRUE(journal[2]["divergence"]["recorded"].isNull());
  EXPECT_EQ(journal[3]["slot"].asInt(), -1);
  EXPECT_EQ(journal[3]["divergence"]["came"].asString(), "a creation");
  const std::vector<Json::Value> events = Journal(true);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0]["event"].asString(), "Create");
  EXPECT_EQ(events[0]["instance"].asInt(), 1);
}

// Texts compare in the file's redacted form; the answers are what the file
// holds.
TEST_F(Replay, ARedactedFileComparesRedactedTexts) {
  Replaying(Capture(
      {Created{1, S_OK, {}}, Call{1, 1, CertMethod::CreateAuth, {std::wstring(L"Xx9*,")}, S_OK, {}},
       Call{2, 1, CertMethod::CreateAuth, {std::wstring(L"Xx9*,")}, S_OK, {}}},
      true));
  ASSERT_EQ(Create(device_), S_OK);
  const win::UniqueBstr same = win::MakeBstr(L"Ab1\u4e2d,");
  const win::UniqueBstr other = win::MakeBstr(L"Ab1\u4e2d;");
  EXPECT_EQ(Calls().CreateAuth(Self(), same.Get()), S_OK);
  EXPECT_EQ(Calls().CreateAuth(Self(), other.Get()), E_UNEXPECTED);
}

// A call through an unnamed slot matches a forwarded line of its slot and
// gets the slot's own answer.
TEST_F(Replay, UnnamedSlotsMatchForwardedLines) {
  Replaying(Capture({Created{1, S_OK, {}}, capture::Forwarded{1, 1, 530},
                     capture::Forwarded{2, 1, 491}, capture::Forwarded{3, 1, 492}}));
  ASSERT_EQ(Create(device_), S_OK);
  const auto* slots = reinterpret_cast<void* const*>(device_.Get()->lpVtbl);
  using Probe = HRESULT(STDMETHODCALLTYPE*)(device::ICertDevice*, LONG, LONG, LONG, LONG, LONG);
  using Unused = HRESULT(STDMETHODCALLTYPE*)(device::ICertDevice*);
  EXPECT_EQ(reinterpret_cast<Probe>(slots[530])(Self(), 1, 2, 3, 4, 5), S_OK);
  EXPECT_EQ(reinterpret_cast<Unused>(slots[491])(Self()), E_NOTIMPL);
  EXPECT_EQ(reinterpret_cast<Unused>(slots[494])(Self()), E_UNEXPECTED) << "492 was recorded";
}

TEST_F(Replay, AReplayScenarioTakesNoOtherKeyAndAFileOfThisFormat) {
  Replaying(Capture({Created{1, S_OK, {}}}), R"({"replay": "x.jsonl", "strict": false})");
  EXPECT_EQ(Create(device_), E_INVALIDARG);
  Replaying("not a capture\n");
  EXPECT_EQ(Create(device_), E_INVALIDARG);
  const std::vector<Json::Value> journal = Journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0]["error"].asString(), "scenario key \"replay\": no other key beside it");
  EXPECT_EQ(journal[1]["error"].asString(),
            "the capture file to replay: not a capture file: its first line is no sorvi-capture "
            "header");
}

// Five integers, in registers and on the stack on x64, all on the stack and
// popped by the key on x86.
TEST(ProbeSlot, JournalsItsFiveIntegers) {
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  const fs::path journal = TempFile(L"-journal.jsonl");
  SetEnvironmentVariableW(L"SORVI_SIMKEY_JOURNAL", journal.c_str());
  SetEnvironmentVariableW(L"SORVI_SIMKEY_SCENARIO", nullptr);
  {
    device::CertDevicePtr device;
    ASSERT_EQ(CoCreateInstance(device::kCertDeviceClsid, nullptr, CLSCTX_ALL,
                               device::kCertDeviceIid, device.ReceiveAsVoid()),
              S_OK);
    using Probe = HRESULT(STDMETHODCALLTYPE*)(device::ICertDevice*, LONG, LONG, LONG, LONG, LONG);
    const auto* slots = reinterpret_cast<void* const*>(device.Get()->lpVtbl);
    for (int round = 0; round < 100; ++round) {
      ASSERT_EQ(reinterpret_cast<Probe>(slots[530])(device.Get(), round, -2, 3, 0x7FFFFFFF,
                                                    -0x7FFFFFFF - 1),
                S_OK);
    }
  }
  CoUninitialize();
  std::ifstream file(journal, std::ios::binary);
  std::vector<std::string> calls;
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with("{\"slot\"")) calls.push_back(line);
  }
  file.close();
  ASSERT_EQ(calls.size(), 100u);
  EXPECT_TRUE(calls.back().starts_with(
      R"({"slot":530,"method":"ForwardProbe","args":[99,-2,3,2147483647,-2147483648],"hr":"0x00000000")"))
      << calls.back();
  std::error_code ignored;
  fs::remove(journal, ignored);
}

}  // namespace
