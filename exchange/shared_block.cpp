/*
 * Takes the handle in Open and the view in Map, so Open must succeed first.
 */
#include "exchange/shared_block.h"

#include <windows.h>

#include <string>

namespace exchange {

bool SharedBlock::Open(std::wstring_view name) {
  Reset();
  if (name.empty()) return false;
  // A string_view need not be zero-terminated; the system call requires it.
  const std::wstring terminated(name);
  block_ =
      win::MappedView(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, terminated.c_str()));
  return block_.HasMapping();
}

bool SharedBlock::Map() { return block_.Map(FILE_MAP_READ | FILE_MAP_WRITE); }

}  // namespace exchange
