#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace soak {

// Our Sorvi.exe and sorvi-call.exe processes still running in `job`, each
// named with its id, or why the job could not be asked; `started` gets how
// many processes the job has held in all. A process stays in its parent's
// job, so the job holds every Sorvi.exe that a sorvi-call started; it can
// also hold Wine's own helpers (explorer.exe) when one of ours happened to
// start them, and those are only noted.
std::vector<std::string> LeftBehind(HANDLE job, unsigned long& started);

}  // namespace soak
