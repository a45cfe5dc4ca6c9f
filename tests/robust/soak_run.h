#pragma once

#include <windows.h>

#include <string>

#include "tests/robust/soak_plan.h"

namespace soak {

struct Outcome {
  std::string failure;  // empty: the block was right
  int startRetries = 0;
};

// One request through sorvi-call, its whole block on its standard output,
// its files named `scratch` with a suffix each. sorvi-call joins `job`
// before it runs, and its Sorvi.exe with it.
Outcome RunOne(const Plan& plan, const std::wstring& scratch, HANDLE job);

}  // namespace soak
