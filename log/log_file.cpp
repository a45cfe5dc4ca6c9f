#include "log/log_file.h"

#include <windows.h>

#include <algorithm>
#include <utility>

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

LogFile::LogFile(LogFile&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  if (this != &other) {
    Close();
    file_ = std::exchange(other.file_, nullptr);
  }
  return *this;
}

LogFile::~LogFile() { Close(); }

LogFile LogFile::OpenForAppend(const std::string& path) {
  LogFile file;
  file.file_ = std::fopen(path.c_str(), "ab");
  return file;
}

std::uint64_t LogFile::Length() const {
  if (file_ == nullptr || _fseeki64(file_, 0, SEEK_END) != 0) return 0;
  const auto length = _ftelli64(file_);
  return length < 0 ? 0 : static_cast<std::uint64_t>(length);
}

bool LogFile::Write(std::string_view bytes) {
  return file_ != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
}

void LogFile::Flush() {
  if (file_ != nullptr) std::fflush(file_);
}

void LogFile::Close() {
  if (file_ != nullptr) std::fclose(std::exchange(file_, nullptr));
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
    target.file.Close();
    target.index = 0;
  } else if (target.file.IsOpen() && target.counted > settings.sizeLimit) {
    target.file.Close();
    ++target.index;
  }

  if (!target.file.IsOpen()) {
    CreateDirectoryLevels(settings.path);
    const std::string path =
        settings.path + LogFileName(settings.program, settings.loggerName, local,
                                    settings.processId, target.index);
    target.file = LogFile::OpenForAppend(path);
    if (!target.file.IsOpen()) {
      failedPath = path;
      return FileWrite::OpenFailed;
    }
    target.counted = target.file.Length();
    target.dayKnown = true;
    target.dayStart = LocalDayStart(time, local);
  }

  if (!target.file.Write(line)) {
    // A torn line is left as it is; the next record starts on a file opened
    // afresh.
    target.file.Close();
    return FileWrite::ShortWrite;
  }
  target.counted += line.size();
  target.written = true;
  return FileWrite::Written;
}

}  // namespace logkit
