#include "exchange/auth_input.h"

#include <string_view>

#include "exchange/text_codec.h"

std::wstring ReadAuthInput(const SharedBlock& block) {
  const std::string_view region(reinterpret_cast<const char*>(block.View()), block.Size());
  std::wstring text = NarrowToWide(region, CodePage::ThreadAnsi);
  text.resize(UpToFirstZero(text).size());
  return text;
}
