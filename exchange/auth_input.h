#pragma once

#include <string>

#include "exchange/shared_block.h"

// The parent's auth input: the mapped region read in the thread's ANSI code
// page, up to its first zero byte. The block stays open and mapped.
std::wstring ReadAuthInput(const SharedBlock& block);
