#pragma once

#include <string>

#include "tests/robust/soak_plan.h"

namespace soak {

// What is wrong with one finished sorvi-call: its exit code, its standard
// output (the whole block) and its standard error against what `plan`
// deserves; empty when nothing is.
std::string Misanswer(const Plan& plan, unsigned long exitCode, const std::string& block,
                      const std::string& errors);

}  // namespace soak
