#pragma once

#include <cstddef>

#include "client/dll/sorvi_client.h"

// The tests' later release: its header appends laterIn to SorviRequest and
// laterOut to SorviResult, and it answers laterIn + 1, laterIn being 0, its
// default, where the caller's request does not reach it.
namespace dll {

inline void CarryLaterFields(const SorviRequest& request, SorviResult& result) {
  const bool given = request.size >= offsetof(SorviRequest, laterIn) + sizeof request.laterIn;
  result.laterOut = (given ? request.laterIn : 0) + 1;
}

}  // namespace dll
