#include "exchange/result_writer.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "exchange/result_document.h"
#include "exchange/shared_block.h"
#include "log/debug_log.h"
#include "win/code_page.h"

namespace exchange {

bool ResultWriter(std::wstring_view name, const DeviceResult& result) {
  SharedBlock block;
  if (!block.Open(name)) return false;

  const std::string document = FormatResultDocument(result);

  if (!block.Map()) {
    const DWORD code = GetLastError();
    logkit::DebugTrace("SharedMemory open faild ",
                       win::WideToNarrow(name, win::CodePage::ThreadAnsi), " code ", code);
    return false;
  }

  const std::size_t size = block.Size();
  logkit::DebugTrace("SharedMemory size ", size, " write size ", document.size());

  if (size > 0) std::memset(block.View(), 0, size);
  // A text that does not fit is not cut: a torn document would read as an
  // answer. The zero-filled region tells the parent there is none.
  if (document.size() + 1 > size) return false;

  logkit::DebugTrace("return ");
  std::memcpy(block.View(), document.data(), document.size());
  block.View()[document.size()] = '\n';
  return true;
}

}  // namespace exchange
