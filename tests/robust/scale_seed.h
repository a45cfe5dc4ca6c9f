#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// The generated runs are reproducible: a fixed seed unless SORVI_SCALE_SEED
// names another, printed so that a failure can be replayed.
inline unsigned ScaleSeed(const char* run) {
  unsigned seed = 20261220;
  if (const char* chosen = std::getenv("SORVI_SCALE_SEED"); chosen != nullptr && *chosen != 0) {
    seed = static_cast<unsigned>(std::strtoul(chosen, nullptr, 0));
  }
  std::printf("%s: seed %u (SORVI_SCALE_SEED chooses another)\n", run, seed);
  std::fflush(stdout);
  return seed;
}
