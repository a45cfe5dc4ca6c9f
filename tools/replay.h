#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_file.h"

// sorvi-call replay: the simulated key's scenario for a capture file, and
// its journal of the run held against the recording.
namespace tools {

// The simulated key's scenario that replays the file at `path`.
std::string ReplayScenario(const std::wstring& path);

struct ReplayVerdict {
  bool same = true;
  std::string difference;  // UTF-8: the first step that differs
};

// Every recorded step made, none differing and none beyond the recording.
ReplayVerdict CompareReplay(const capture::Capture& capture, std::string_view journal);

// The first call the recorded component failed, for a person: "call 7,
// ReadCertField, failed with 0x80004005"; nullopt when every call succeeded.
std::optional<std::string> FirstFailedCall(const capture::Capture& capture);

}  // namespace tools
