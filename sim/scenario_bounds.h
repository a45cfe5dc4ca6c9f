#pragma once

#include <cstddef>

namespace sim {

// What a scenario may hold, far above any real use: past these the key
// refuses the scenario instead of running out of stack or memory.
inline constexpr std::size_t kScenarioMaxFileBytes = 4u << 20;
// Levels of values, the scenario itself being the first: {"open_status": [87]} has 3.
inline constexpr unsigned kScenarioMaxNesting = 64;
// Entries of one list (open_status, open_hr, fail) and members of fields.
inline constexpr std::size_t kScenarioMaxEntries = 1000;

}  // namespace sim
