// A failure other than a COM error inside hello or auth still reaches the
// parent as a failure: an in-process key whose output read throws.
#include <windows.h>

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "app/argument_table.h"
#include "device/branches.h"
#include "tests/support/harness.h"

namespace {

struct ThrowingKey {
  device::ICertDevice face{&table};
  device::ICertDeviceVtbl table{};
};

HRESULT STDMETHODCALLTYPE NoInterface(device::ICertDevice*, REFIID, void** object) {
  *object = nullptr;
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE OneReference(device::ICertDevice*) { return 1; }
HRESULT STDMETHODCALLTYPE ReadOutputThrows(device::ICertDevice*, BSTR*) { throw std::bad_alloc(); }
HRESULT STDMETHODCALLTYPE OpenWithStatusZero(device::ICertDevice*, LONG* status) {
  *status = 0;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE SetAnything(device::ICertDevice*, BSTR) { return S_OK; }
HRESULT STDMETHODCALLTYPE ReportOpen(device::ICertDevice*, LONG* value) {
  *value = 1;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE Succeed(device::ICertDevice*, LONG) { return S_OK; }

// Held by the session as its component; the session's release is harmless.
void HoldThrowingKey(device::DeviceSession& session, ThrowingKey& key) {
  key.table.QueryInterface = NoInterface;
  key.table.AddRef = OneReference;
  key.table.Release = OneReference;
  key.table.ReadOutput = ReadOutputThrows;
  key.table.OpenDeviceEx = OpenWithStatusZero;
  key.table.SetCertPassword = SetAnything;
  key.table.QueryDeviceOpen = ReportOpen;
  key.table.CreateHello = Succeed;
  key.table.CreateAuth = SetAnything;
  *session.device.Receive() = &key.face;
}

app::ArgumentTable Arguments(std::initializer_list<std::wstring> list) {
  std::vector<std::wstring> arguments{L"Sorvi.exe"};
  arguments.insert(arguments.end(), list);
  return app::BuildArgumentTable(arguments);
}

TEST(EscapedFailure, HelloReportsTheComponentCallFailure) {
  ThrowingKey key;
  device::DeviceSession session;
  HoldThrowingKey(session, key);
  exchange::DeviceResult result;
  device::RunHelloBranch(Arguments({L"hello", L"pwd=123456"}), result, session);
  EXPECT_EQ(result.msg, L"调用组件接口异常");
  EXPECT_TRUE(result.hello.empty());
}

TEST(EscapedFailure, AuthReportsTheComponentCallFailure) {
  ThrowingKey key;
  device::DeviceSession session;
  HoldThrowingKey(session, key);
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096, client::BlockAccess::ReadWrite, 'a');
  exchange::DeviceResult result;
  device::RunAuthBranch(Arguments({L"auth", L"pwd=123456", L"memory=" + name}), result, session);
  EXPECT_EQ(result.msg, L"调用组件接口异常");
  EXPECT_TRUE(result.auth.empty());
}

// A name with no block: the auth branch reports it before any device work;
// the session stays empty, so nothing reached the key.
TEST(AuthBlock, NoBlockOfThatNameTouchesNoKey) {
  device::DeviceSession session;
  exchange::DeviceResult result;
  device::RunAuthBranch(Arguments({L"auth", L"pwd=123456", L"memory=" + client::UniqueBlockName()}),
                        result, session);
  EXPECT_EQ(result.msg, L"共享内存异常");
  EXPECT_FALSE(session.device);
}

// A block that opens but cannot be mapped has no size to read input from.
TEST(AuthBlock, BlockThatCannotBeMappedGivesTheSizeMessage) {
  const std::wstring name = client::UniqueBlockName();
  const harness::UnmappableBlock block(name, 4096, 'a');
  device::DeviceSession session;
  exchange::DeviceResult result;
  device::RunAuthBranch(Arguments({L"auth", L"pwd=123456", L"memory=" + name}), result, session);
  EXPECT_EQ(result.msg, L"共享内存容量错误");
  EXPECT_FALSE(session.device);
  EXPECT_EQ(block.FileBytes(), std::string(4096, 'a'));
}

}  // namespace
