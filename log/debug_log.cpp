/*
 * Writes trace records to the process's log, but only while something named test.ini stands beside
 * the program. InitDebugLog sets up the logger and its level; DebugLog looks for the marker again
 * on each call, then fills and submits one record. Both swallow what the log kit throws.
 */
#include "log/debug_log.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "log/log_kit.h"
#include "win/module_path.h"

namespace logkit {

bool DebugMarkerPresent() {
  // A path of MAX_PATH characters or more counts as no marker.
  std::wstring marker = win::ModulePathWithin(MAX_PATH);
  if (marker.empty()) return false;
  const auto cut = marker.find_last_of(L"\\/");
  // "C:\A\b.exe" is cut to "C:\A\", its separator kept for the name that follows.
  marker.resize(cut == std::wstring::npos ? 0 : cut + 1);
  marker += L"test.ini";
  return GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void InitDebugLog() {
  if (!DebugMarkerPresent()) return;
  try {
    logkit::LogManager& kit = logkit::ProcessLogManager();
    kit.CreateLogger("./Sorvi");
    kit.Start();
    kit.SetLevel(logkit::kMainLogger, logkit::kLevelTrace);
  } catch (...) {
    // The log is a diagnostic aid: a run goes on without it.
  }
}

void DebugLog(const char* file, int line, const std::ostringstream& text) {
  if (!DebugMarkerPresent()) return;
  try {
    logkit::LogManager& kit = logkit::ProcessLogManager();
    if (!kit.Admits(logkit::kMainLogger, logkit::kLevelTrace)) return;
    auto record = kit.MakeRecord(logkit::kMainLogger, logkit::kLevelTrace);
    const std::string_view content = text.view();
    // The content may already hold text; the unsigned subtraction relies on it not exceeding the
    // capacity.
    const std::size_t room = logkit::kContentCapacity - record->content.size();
    record->content.append(content.substr(0, std::min(content.size(), room)));
    kit.Submit(std::move(record), file != nullptr ? file : "", line);
  } catch (...) {
  }
}

// Draining does not create the manager: with none made there is nothing to wait for.
void DrainDebugLog(std::chrono::milliseconds bound) {
  if (logkit::LogManager* kit = logkit::ProcessLogManagerIfMade()) kit->Drain(bound);
}

}  // namespace logkit
