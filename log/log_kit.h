#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "log/log_file.h"
#include "log/log_format.h"

// Sorvi's logging kit: one manager per process with a writer thread that
// takes queued records, prints them and writes them to the log files.
namespace logkit {

// What the kit takes from the system, replaceable so tests can drive the
// clock, odd thread ids, the size limit and standard output.
struct LogSeam {
  std::function<LogTime()> now;
  std::function<std::uint32_t()> threadId;
  std::uint32_t processId = 0;
  std::uint64_t sizeLimit = 0;                  // bytes a file may hold before the next one
  std::function<void(std::string_view)> print;  // standard output
  std::function<bool()> printIsConsole;
};

// The system clock, GetCurrentThreadId, GetCurrentProcessId, 100 MiB and
// the process's standard output handle.
LogSeam SystemSeam();

// One log record: head and text in `content`, with room behind it for the
// line end; the line itself is finished when it is submitted.
struct Record {
  std::int32_t loggerId = 0;
  std::int32_t level = 0;
  LogTime time;
  std::uint32_t threadId = 0;
  std::string content;
};

inline constexpr int kMainLogger = 0;
inline constexpr std::string_view kDefaultPath = "./log/";
inline constexpr auto kWriterPause = std::chrono::milliseconds(50);
inline constexpr auto kStartWait = std::chrono::milliseconds(3000);

// Owns the writer thread and its files. The process-wide one lives until the
// process ends; one made for a test stops its writer when destroyed.
class LogManager {
 public:
  explicit LogManager(LogSeam seam);
  LogManager(const LogManager&) = delete;
  LogManager& operator=(const LogManager&) = delete;
  ~LogManager();

  // An enabled logger named `name` in the next free slot: the manager makes
  // "Main" itself, so the caller's gets id 1. -1 once both slots are taken.
  int CreateLogger(std::string_view name);
  // Starts the writer and waits, at most kStartWait, until it has queued
  // the banner.
  bool Start();
  void SetLevel(int loggerId, int level);
  bool Admits(int loggerId, int level) const;
  // A record whose content already holds the head.
  std::unique_ptr<Record> MakeRecord(int loggerId, int level) const;
  // Adds suffix and line end and queues the record.
  void Submit(std::unique_ptr<Record> record, std::string_view file, int line);
  // Wakes the writer and waits, at most `bound`, until every record
  // submitted so far is written and flushed. True when that happened.
  bool Drain(std::chrono::milliseconds bound);

 private:
  // The main logger, which takes every record, and the entry's second one,
  // which only shows in the banner.
  static constexpr int kLoggerCount = 2;

  // Its name and path are those of `settings`; its records always go to
  // standard output too, as the level and the console allow.
  struct Logger {
    std::atomic<bool> used{false};
    std::atomic<int> level{kLevelDebug};
    std::atomic<bool> outfile{true};
    FileSettings settings;
    FileTarget target;  // the writer's alone
  };

  void WriterLoop();
  void SubmitBanner();
  void HandleRecord(const Record& record);
  void ReportOpenFailure(const std::string& path);

  LogSeam seam_;
  std::string program_;
  std::array<Logger, kLoggerCount> loggers_;
  int loggerCount_ = 0;  // main thread only

  std::mutex queueLock_;
  std::condition_variable wake_;     // the writer's pause ends early
  std::condition_variable drained_;  // a pass has been written and flushed
  std::vector<std::unique_ptr<Record>> queue_;
  std::uint64_t submitted_ = 0;
  std::uint64_t flushed_ = 0;
  bool wakeRequested_ = false;
  bool stopRequested_ = false;

  std::atomic<bool> running_{false};
  std::binary_semaphore started_{0};  // the writer has queued the banner
  std::thread writer_;
};

// The process's one manager with its main logger "Main", made on first use
// and never destroyed.
LogManager& ProcessLogManager();
// The same manager when it has been made already, else null.
LogManager* ProcessLogManagerIfMade();

}  // namespace logkit
