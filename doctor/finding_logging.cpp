// The logging line: whether requests write a log, and where.
#include "doctor/findings.h"

#include "machine/machine_facts.h"
#include "win/code_page.h"
#include "win/folder.h"

namespace doctor {

using machine::Decimal;
using win::ToUtf8;

namespace {

// The first of the newest.
std::optional<FileEntry> Newest(const std::optional<std::vector<FileEntry>>& files) {
  std::optional<FileEntry> newest;
  for (const FileEntry& file : files.value_or(std::vector<FileEntry>())) {
    if (!newest || file.lastWrite > newest->lastWrite) newest = file;
  }
  return newest;
}

}  // namespace

Finding LoggingFinding(const std::wstring& exe, const DoctorSystem& system) {
  const std::wstring marker = win::FolderOf(exe) + L"test.ini";
  const bool present = system.pathExists(marker);
  const std::wstring logFolder = system.workingFolder() + L"log\\";
  // Only a request that logs makes the folder; doctor makes it only then.
  const std::optional<LogFolderTest> test =
      present ? std::optional(system.prepareLogFolder(logFolder)) : std::nullopt;
  const std::optional<FileEntry> newest = Newest(system.listFiles(logFolder, L"*.log"));
  Finding finding{"logging", Status::Ok, {}, {}};
  finding.details = {{"marker", ToUtf8(marker)},
                     {"marker_present", YesNo(present)},
                     {"log_folder", ToUtf8(logFolder)},
                     {"writable", test ? YesNo(test->ready) : "not tried"},
                     {"blocked_by", test ? ToUtf8(test->blocker) : ""},
                     {"newest_log", newest ? ToUtf8(newest->name) : ""},
                     {"newest_log_size", newest ? Decimal(newest->size) : ""}};
  const std::string newestText = newest ? " The newest log there is " + ToUtf8(newest->name) +
                                              ", " + Decimal(newest->size) + " bytes."
                                        : " No log is there yet.";
  if (!test) {
    finding.text = "No test.ini stands beside Sorvi.exe: requests write no log.";
    return finding;
  }
  finding.status = Status::Warning;
  finding.text = "test.ini stands beside Sorvi.exe (" + ToUtf8(marker) +
                 "): every request writes a log into " + ToUtf8(logFolder) +
                 " under the caller's working folder. Remove test.ini unless a log is wanted.";
  if (test->ready) {
    finding.text += " That folder is writable." + newestText;
  } else if (!test->blocker.empty()) {
    finding.text += " The file " + ToUtf8(test->blocker) +
                    " stands where that folder must be, so the log is lost: move that file "
                    "away.";
  } else {
    finding.text += " That folder cannot be made or written in (system error " +
                    Decimal(test->error) + "), so the log is lost.";
  }
  return finding;
}

}  // namespace doctor
