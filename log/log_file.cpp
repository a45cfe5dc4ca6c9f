#include "log/log_file.h"

#include <windows.h>

#include <algorithm>

namespace logkit {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool BelongsToDay(const FileTarget& target, std::int64_t seconds) {
  return target.dayKnown && seconds >= target.dayStart &&
         seconds < target.dayStart + kSecondsPerDay;
}

}  // namespace

LogFile OpenForAppend(const std::string& path) { return LogFile(std::fopen(path.c_str(), "ab")); }

std::uint64_t FileLength(const LogFile& file) {
  if (!file || _fseeki64(file.Get(), 0, SEEK_END) != 0) return 0;
  const auto length = _ftelli64(file.Get());
  return length < 0 ? 0 : static_cast<std::uint64_t>(length);
}

bool WriteToFile(const LogFile& file, std::string_view bytes) {
  return file && std::fwrite(bytes.data(), 1, bytes.size(), file.Get()) == bytes.size();
}

void FlushFile(const LogFile& file) {
  if (file) std::fflush(file.Get());
}

void CreateDirectoryLevels(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  if (IsDirectory(path)) return;
  for (std::size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (slash == 0) continue;
    const std::string level = path.substr(0, slash);
    if (IsDirectory(level)) continue;
    if (!CreateDirectoryA(level.c_str(), nullptr)) return;
  }
}

FileWrite WriteToLogFile(FileTarget& target, const FileSettings& settings, LogTime time,
                         const LocalStamp& local, std::string_view line, std::string& failedPath) {
  if (!BelongsToDay(target, time.seconds)) {
    target.file.Reset();
    target.index = 0;
  } else if (target.file && target.counted > settings.sizeLimit) {
    target.file.Reset();
    ++target.index;
  }

  if (!target.file) {
    CreateDirectoryLevels(settings.path);
    const std::string path = settings.path + LogFileName(settings.program, settings.loggerName,
                                                         local, settings.processId, target.index);
    target.file = OpenForAppend(path);
    if (!target.file) {
      failedPath = path;
      return FileWrite::OpenFailed;
    }
    target.counted = FileLength(target.file);
    target.dayKnown = true;
    target.dayStart = LocalDayStart(time, local);
  }

  if (!WriteToFile(target.file, line)) {
    // A torn line is left as it is; the next record starts on a file opened
    // afresh.
    target.file.Reset();
    return FileWrite::ShortWrite;
  }
  target.counted += line.size();
  target.written = true;
  return FileWrite::Written;
}

}  // namespace logkit
