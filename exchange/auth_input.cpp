#include "exchange/auth_input.h"

#include <cstring>
#include <string_view>

#include "win/code_page.h"

namespace exchange {

namespace {

// The input's bytes: up to the first zero byte, or the whole region.
std::string_view InputBytes(const SharedBlock& block) {
  const char* bytes = reinterpret_cast<const char*>(block.View());
  if (bytes == nullptr) return {};
  return win::UpToFirstZero(std::string_view(bytes, block.Size()));
}

}  // namespace

// Only the bytes before the first zero are converted, so the cost follows the
// input and not the block. Zero is never a lead or trail byte of an ANSI
// double-byte code page, so the cut falls between characters.
std::wstring ReadAuthInput(const SharedBlock& block) {
  return win::NarrowToWide(InputBytes(block), win::CodePage::ThreadAnsi);
}

void ClearAuthInput(const SharedBlock& block) {
  const std::string_view input = InputBytes(block);
  if (!input.empty()) std::memset(block.View(), 0, input.size());
}

}  // namespace exchange
