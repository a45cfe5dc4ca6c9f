#pragma once

#include <string>

#include "exchange/shared_block.h"

namespace exchange {

// The parent's auth input: the mapped region read in the thread's ANSI code
// page, up to its first zero byte. The block stays open and mapped.
std::wstring ReadAuthInput(const SharedBlock& block);

// Zeroes the input's bytes in the block. Once read, the input must not stay
// where the answer goes: a run that dies before its answer would otherwise
// leave the parent's own text to be read back as one.
void ClearAuthInput(const SharedBlock& block);

}  // namespace exchange
