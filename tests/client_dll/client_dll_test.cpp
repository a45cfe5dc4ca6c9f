// sorvi-client.dll as a parent in another language meets it: loaded by
// LoadLibraryW, reached through its exported names alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "client/dll/sorvi_client.h"
#include "tests/support/harness.h"

namespace {

// The DLL's exports, found by name as P/Invoke and Go's syscall find them.
struct Exports {
  HMODULE module = nullptr;
  SorviRunFunction run = nullptr;
  SorviFreeResultFunction freeResult = nullptr;
  SorviOutcomeTextFunction outcomeText = nullptr;
};

template <typename Function>
Function Find(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const Exports& Dll() {
  static const Exports exports = [] {
    Exports found;
    found.module = LoadLibraryW((harness::BinDir() + L"sorvi-client.dll").c_str());
    if (found.module == nullptr) return found;
    found.run = Find<SorviRunFunction>(found.module, "SorviRun");
    found.freeResult = Find<SorviFreeResultFunction>(found.module, "SorviFreeResult");
    found.outcomeText = Find<SorviOutcomeTextFunction>(found.module, "SorviOutcomeText");
    return found;
  }();
  return exports;
}

TEST(ClientDll, ExportsItsFunctionsUndecorated) {
  ASSERT_NE(Dll().module, nullptr) << GetLastError();
  EXPECT_NE(Dll().run, nullptr);
  EXPECT_NE(Dll().freeResult, nullptr);
  EXPECT_NE(Dll().outcomeText, nullptr);
}

}  // namespace
