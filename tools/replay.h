#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_file.h"

// sorvi-call replay: the request a capture file recorded, the simulated
// key's scenario for it, and the key's journal of the run held against the
// recording.
namespace tools {

// The request a capture recorded, rebuilt for a replay: the arguments with
// a stand-in for every masked password and the new block's name in every
// memory argument, and for auth the data CreateAuth was first recorded with
// (empty when it never was).
struct RebuiltRequest {
  std::vector<std::wstring> arguments;  // after the program path
  std::optional<std::wstring> authInput;
};
RebuiltRequest RebuildRequest(const capture::Capture& capture, std::wstring_view blockName,
                              std::wstring_view standInPassword);

// A file of sorvi-call's own for the run, gone with the holder.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::wstring& suffix);
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();
  const std::wstring& Path() const { return path_; }

 private:
  std::wstring path_;
};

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
