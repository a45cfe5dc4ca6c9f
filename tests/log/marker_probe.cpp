// A program that changes its own marker while it runs, so a test can see
// that every log call looks for the marker afresh.
//   log_marker_probe delete   log, remove the marker, log again
//   log_marker_probe create   start without a marker, create it, log
//   log_marker_probe named    log one named variable, its line in the text
#include <windows.h>

#include <chrono>
#include <string>

#include "log/debug_log.h"
#include "win/module_path.h"
#include "win/unique_resource.h"

namespace {

std::wstring MarkerPath() {
  std::wstring marker = win::ModulePath();
  marker.resize(marker.find_last_of(L"\\/") + 1);
  return marker + L"test.ini";
}

void RemoveMarker() {
  const std::wstring marker = MarkerPath();
  if (!DeleteFileW(marker.c_str())) RemoveDirectoryW(marker.c_str());
}

void CreateMarker() {
  const win::UniqueFileHandle file(CreateFileW(MarkerPath().c_str(), GENERIC_WRITE, 0, nullptr,
                                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  logkit::InitDebugLog();
  if (mode == "delete") {
    logkit::DebugTrace("before the marker goes");
    const std::string longText(9000, 'x');
    logkit::DebugTrace(longText);
    RemoveMarker();
    logkit::DebugTrace("after the marker went");
  } else if (mode == "create") {
    CreateMarker();
    logkit::DebugTrace("after the marker came");
  } else if (mode == "named") {
    // One named variable alone, the form that once declared a variable.
    const std::string named = "named " + std::to_string(__LINE__ + 1);
    logkit::DebugTrace(named);
  }
  logkit::DrainDebugLog(std::chrono::milliseconds(1000));
  // Ends as Sorvi does, so nothing but the drain can have written the file.
  TerminateProcess(GetCurrentProcess(), 0);
  return 0;
}
