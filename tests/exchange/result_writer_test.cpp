#include <gtest/gtest.h>

#include <string>

#include "exchange/result_document.h"
#include "exchange/result_writer.h"
#include "tests/support/harness.h"

namespace {

using client::BlockAccess;

std::string Region(const client::ParentBlock& block) {
  const auto bytes = block.Bytes();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A success result whose document is exactly `size` bytes long.
DeviceResult ResultOfDocumentSize(std::size_t size) {
  DeviceResult result;
  result.nsrmc = L"a";
  const std::size_t base = FormatResultDocument(result).size() - 1;
  result.nsrmc.assign(size - base, L'a');
  return result;
}

TEST(ResultWriter, FailureExampleLeavesTextThenZeros) {
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096, BlockAccess::ReadWrite, 'x');
  DeviceResult result;
  result.msg = L"\u7f3a\u5c11\u8bc1\u4e66\u5bc6\u7801";
  result.nsrsh = L"123";
  ASSERT_TRUE(ResultWriter(name, result));
  const std::string region = Region(block);
  ASSERT_EQ(region.size(), 4096u);
  EXPECT_TRUE(harness::HoldsOnly(region, FormatResultDocument(result) + "\n"));
  EXPECT_EQ(region.substr(48, 3), "}\n\n");
}

TEST(ResultWriter, TextFillingTheRegionHasNoZeroAfterIt) {
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096, BlockAccess::ReadWrite, 'x');
  const DeviceResult result = ResultOfDocumentSize(4095);
  ASSERT_TRUE(ResultWriter(name, result));
  EXPECT_EQ(Region(block), FormatResultDocument(result) + "\n");
}

TEST(ResultWriter, TextLongerThanTheRegionLeavesOnlyZeros) {
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096, BlockAccess::ReadWrite, 'x');
  EXPECT_FALSE(ResultWriter(name, ResultOfDocumentSize(4096)));
  EXPECT_TRUE(harness::HoldsOnly(Region(block), ""));
}

TEST(ResultWriter, NoBlockNoWrite) {
  EXPECT_FALSE(ResultWriter(L"", DeviceResult{}));
  EXPECT_FALSE(ResultWriter(client::UniqueBlockName(), DeviceResult{}));
}

TEST(ResultWriter, BlockWithoutWriteAccessIsLeftAlone) {
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096, BlockAccess::ReadOnlyForChild, 'x');
  EXPECT_FALSE(ResultWriter(name, DeviceResult{}));
  EXPECT_EQ(Region(block), std::string(4096, 'x'));
}

}  // namespace
