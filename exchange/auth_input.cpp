#include "exchange/auth_input.h"

#include <cstring>
#include <string_view>

#include "exchange/text_codec.h"

// Only the bytes before the first zero are converted, so the cost follows the
// input and not the block. Zero is never a lead or trail byte of an ANSI
// double-byte code page, so the cut falls between characters.
std::wstring ReadAuthInput(const SharedBlock& block) {
  const char* bytes = reinterpret_cast<const char*>(block.View());
  const void* zero = bytes ? std::memchr(bytes, 0, block.Size()) : nullptr;
  const std::size_t length =
      zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - bytes) : block.Size();
  return NarrowToWide(std::string_view(bytes, length), CodePage::ThreadAnsi);
}
