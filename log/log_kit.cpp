#include "log/log_kit.h"

#include <windows.h>

#include <source_location>
#include <system_error>

#include "win/code_page.h"
#include "win/module_path.h"

namespace logkit {
namespace {

constexpr std::uint64_t kSizeLimitBytes = 100ull << 20;

LogTime SystemNow() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return LogTime{ms / 1000, static_cast<int>(ms % 1000)};
}

void PrintToStandardOutput(std::string_view bytes) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

bool StandardOutputIsConsole() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

std::string ModuleProgramName() {
  // The ANSI path under the same MAX_PATH limit, counted in its own bytes.
  const std::string path =
      win::WideToNarrow(win::ModulePathWithin(MAX_PATH), win::CodePage::SystemAnsi);
  return ProgramName(path.size() >= MAX_PATH ? std::string_view() : std::string_view(path));
}

}  // namespace

LogSeam SystemSeam() {
  LogSeam seam;
  seam.now = SystemNow;
  seam.threadId = [] { return static_cast<std::uint32_t>(GetCurrentThreadId()); };
  seam.processId = static_cast<std::uint32_t>(GetCurrentProcessId());
  seam.sizeLimit = kSizeLimitBytes;
  seam.print = PrintToStandardOutput;
  seam.printIsConsole = StandardOutputIsConsole;
  return seam;
}

LogManager::LogManager(LogSeam seam) : seam_(std::move(seam)), program_(ModuleProgramName()) {
  CreateLogger("Main");
}

LogManager::~LogManager() {
  {
    std::lock_guard lock(queueLock_);
    stopRequested_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

int LogManager::CreateLogger(std::string_view name) {
  if (loggerCount_ >= kLoggerCount) return -1;
  const int id = loggerCount_++;
  Logger& logger = loggers_[static_cast<std::size_t>(id)];
  logger.settings = FileSettings{std::string(kDefaultPath), std::string(name), program_,
                                 seam_.processId, seam_.sizeLimit};
  logger.used.store(true, std::memory_order_release);
  return id;
}

bool LogManager::Start() {
  if (writer_.joinable()) return running_;
  try {
    writer_ = std::thread([this] { WriterLoop(); });
  } catch (const std::system_error&) {
    seam_.print("log4z: create log4z thread error! \r\n");
    return false;
  }
  return started_.try_acquire_for(kStartWait);
}

void LogManager::SetLevel(int loggerId, int level) {
  if (loggerId < 0 || loggerId >= kLoggerCount) return;
  loggers_[static_cast<std::size_t>(loggerId)].level = level;
}

bool LogManager::Admits(int loggerId, int level) const {
  if (!running_ || loggerId < 0 || loggerId >= kLoggerCount) return false;
  const Logger& logger = loggers_[static_cast<std::size_t>(loggerId)];
  return logger.used.load(std::memory_order_acquire) && level >= logger.level;
}

std::unique_ptr<Record> LogManager::MakeRecord(int loggerId, int level) const {
  auto record = std::make_unique<Record>();
  record->loggerId = loggerId;
  record->level = level;
  record->time = seam_.now();
  record->threadId = seam_.threadId();
  record->content.reserve(kContentCapacity + 3);
  record->content = FormatHead(ToLocalStamp(record->time), record->threadId, level);
  return record;
}

void LogManager::Submit(std::unique_ptr<Record> record, std::string_view file, int line) {
  record->content = FinishLine(std::move(record->content), file, line);
  std::lock_guard lock(queueLock_);
  queue_.push_back(std::move(record));
  ++submitted_;
}

bool LogManager::Drain(std::chrono::milliseconds bound) {
  if (!running_) return true;
  std::unique_lock lock(queueLock_);
  const std::uint64_t target = submitted_;
  wakeRequested_ = true;
  wake_.notify_all();
  return drained_.wait_for(lock, bound, [&] { return flushed_ >= target; });
}

void LogManager::SubmitBanner() {
  const auto submit = [this](std::string_view text, std::source_location where) {
    auto record = MakeRecord(kMainLogger, kLevelAlarm);
    record->content += text;
    Submit(std::move(record), where.file_name(), static_cast<int>(where.line()));
  };
  submit(kBannerStartText, std::source_location::current());
  for (const Logger& logger : loggers_) {
    if (!logger.used.load(std::memory_order_acquire)) continue;
    const int id = static_cast<int>(&logger - loggers_.data());
    submit(BannerLoggerText(id, logger.settings.loggerName, logger.settings.path, logger.level),
           std::source_location::current());
  }
}

void LogManager::ReportOpenFailure(const std::string& path) {
  if (!seam_.printIsConsole()) return;
  const std::string rule = "!!!!!!!!!!!!!!!!!!!!!!!!!! \r\n";
  seam_.print(rule);
  seam_.print("log4z: can not open log file " + path + ". \r\n");
  seam_.print(rule);
}

void LogManager::HandleRecord(const Record& record) {
  if (record.loggerId < 0 || record.loggerId >= kLoggerCount) return;
  Logger& logger = loggers_[static_cast<std::size_t>(record.loggerId)];
  if (record.level <= kLevelDebug || seam_.printIsConsole()) {
    seam_.print(record.content);
  }
  if (!logger.outfile) return;
  std::string failedPath;
  const FileWrite result = WriteToLogFile(logger.target, logger.settings, record.time,
                                          ToLocalStamp(record.time), record.content, failedPath);
  if (result == FileWrite::OpenFailed) {
    ReportOpenFailure(failedPath);
    logger.outfile = false;
  }
}

void LogManager::WriterLoop() {
  running_ = true;
  try {
    SubmitBanner();
  } catch (...) {
  }
  started_.release();

  std::vector<std::unique_ptr<Record>> batch;
  for (;;) {
    std::uint64_t taken = 0;
    {
      std::lock_guard lock(queueLock_);
      batch.swap(queue_);
      taken = submitted_;
    }
    for (const auto& record : batch) {
      // A failure here may cost a line, never the run.
      try {
        HandleRecord(*record);
      } catch (...) {
      }
    }
    batch.clear();
    for (Logger& logger : loggers_) {
      if (!logger.target.written) continue;
      FlushFile(logger.target.file);
      logger.target.written = false;
    }

    std::unique_lock lock(queueLock_);
    flushed_ = taken;
    drained_.notify_all();
    if (stopRequested_ && queue_.empty()) break;
    wake_.wait_for(lock, kWriterPause, [this] { return wakeRequested_ || stopRequested_; });
    wakeRequested_ = false;
  }
  running_ = false;
  for (Logger& logger : loggers_) logger.target.file.Reset();
}

namespace {
std::atomic<LogManager*> processManager{nullptr};
}  // namespace

LogManager& ProcessLogManager() {
  // Never destroyed: the process ends by terminating itself, and a writer
  // joined from a static destructor could hang the exit.
  static LogManager* const manager = [] {
    auto* made = new LogManager(SystemSeam());
    processManager.store(made, std::memory_order_release);
    return made;
  }();
  return *manager;
}

LogManager* ProcessLogManagerIfMade() { return processManager.load(std::memory_order_acquire); }

}  // namespace logkit
