/*
 * Runs ResultWriter and the auth input functions inside the test process, against real named
 * blocks that the test owns as the parent. A block is first filled with a known byte, the code
 * under test then opens it by name, and the test reads the result back through its own view. The
 * writer cases cover text that fits, text that fills the region, text one byte too long, and
 * blocks that are missing or not writable.
 */
#include <gtest/gtest.h>

#include <string>

#include "exchange/auth_input.h"
#include "exchange/result_document.h"
#include "exchange/result_writer.h"
#include "tests/support/harness.h"

namespace {

using client::BlockAccess;

// Copies the region, so a string taken earlier still shows the old content after the block
// changes.
std::string Region(const client::ParentBlock& block) {
  const auto bytes = block.Bytes();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A success result whose document is exactly `size` bytes long.
exchange::DeviceResult ResultOfDocumentSize(std::size_t size) {
  exchange::DeviceResult result;
  result.nsrmc = L"a";
  // The bytes around the value, measured with one letter in place because an empty nsrmc would
  // drop the whole member. Here that is 34 - 1 = 33, so size 4095 takes 4062 letters. `size` must
  // be above 33, or the subtraction below fails.
  const std::size_t base = exchange::FormatResultDocument(result).size() - 1;
  result.nsrmc.assign(size - base, L'a');
  return result;
}

TEST(ResultWriter, FailureExampleLeavesTextThenZeros) {
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096, BlockAccess::ReadWrite, 'x');
  exchange::DeviceResult result;
  result.msg = L"\u7f3a\u5c11\u8bc1\u4e66\u5bc6\u7801";
  result.nsrsh = L"123";
  ASSERT_TRUE(exchange::ResultWriter(name, result));
  const std::string region = Region(block);
  ASSERT_EQ(region.size(), 4096u);
  EXPECT_TRUE(harness::HoldsOnly(region, exchange::FormatResultDocument(result) + "\n"));
  // The document is 50 bytes long, with its brace at offset 48 and its own newline at 49. The
  // second newline is the one the writer adds.
  EXPECT_EQ(region.substr(48, 3), "}\n\n");
}

TEST(ResultWriter, TextFillingTheRegionHasNoZeroAfterIt) {
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096, BlockAccess::ReadWrite, 'x');
  // 4095 bytes and the added newline make exactly 4096.
  const exchange::DeviceResult result = ResultOfDocumentSize(4095);
  ASSERT_TRUE(exchange::ResultWriter(name, result));
  EXPECT_EQ(Region(block), exchange::FormatResultDocument(result) + "\n");
}

TEST(ResultWriter, TextLongerThanTheRegionLeavesOnlyZeros) {
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096, BlockAccess::ReadWrite, 'x');
  // With the newline this is 4097 bytes, one too many. The old 'x' bytes must be gone even though
  // the call fails.
  EXPECT_FALSE(exchange::ResultWriter(name, ResultOfDocumentSize(4096)));
  EXPECT_TRUE(harness::HoldsOnly(Region(block), ""));
}

TEST(ResultWriter, NoBlockNoWrite) {
  EXPECT_FALSE(exchange::ResultWriter(L"", exchange::DeviceResult{}));
  EXPECT_FALSE(exchange::ResultWriter(client::UniqueBlockName(), exchange::DeviceResult{}));
}

TEST(ResultWriter, BlockWithoutWriteAccessIsLeftAlone) {
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096, BlockAccess::ReadOnlyForChild, 'x');
  EXPECT_FALSE(exchange::ResultWriter(name, exchange::DeviceResult{}));
  EXPECT_EQ(Region(block), std::string(4096, 'x'));
}

// Read, the input leaves the block at once: only its own bytes are zeroed,
// up to the first zero or over the whole region.
TEST(AuthInput, ClearingZeroesTheInputAlone) {
  const struct {
    const char* name;
    std::string first;  // the block's first bytes
    char fill;          // the rest
    // All input here is ASCII, one character per byte, so this number serves both as the length of
    // the text read and as the count of bytes cleared.
    std::size_t input;  // bytes of the input
  } cases[] = {
      {"text_then_zero_then_more", std::string("abc\0def", 7), 0, 3},
      {"no_zero_in_the_region", "", 'q', 4096},
      {"zero_first", std::string("\0abc", 4), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring name;
    client::ParentBlock parent = harness::MakeBlock(name, 4096, BlockAccess::ReadWrite, c.fill);
    std::copy(c.first.begin(), c.first.end(), parent.Bytes().begin());
    const std::string before = Region(parent);
    exchange::SharedBlock block;
    ASSERT_TRUE(block.Open(name) && block.Map());
    EXPECT_EQ(exchange::ReadAuthInput(block).size(), c.input);
    exchange::ClearAuthInput(block);
    // For "abc\0def" the first 3 bytes become zero, while "def" from offset 4 on must survive.
    EXPECT_EQ(Region(parent), std::string(c.input, '\0') + before.substr(c.input));
  }
}

}  // namespace
