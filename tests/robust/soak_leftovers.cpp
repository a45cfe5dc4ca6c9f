/*
 * Asks a job object which processes are still alive and sorts out those that count as leftovers.
 * The job's accounting gives the numbers, its id list says who is alive, and a system-wide
 * snapshot supplies the names, matched by id. Call it once the work is over, since a request still
 * running would be reported as left behind.
 */
#include "tests/robust/soak_leftovers.h"

#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <set>

#include "win/code_page.h"
#include "win/unique_resource.h"

namespace soak {

std::vector<std::string> LeftBehind(HANDLE job, unsigned long& started) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  std::vector<std::string> found;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) Sleep(2000);  // a process that just ended may still be counted
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                   sizeof accounting, nullptr)) {
      // The error takes the place of a process name, so a caller that tests for an empty result
      // sees a failure; started is not set.
      return {"cannot query the job, error " + std::to_string(GetLastError())};
    }
    if (accounting.ActiveProcesses == 0) break;
  }
  started = accounting.TotalProcesses;
  if (accounting.ActiveProcesses == 0) return {};

  // The list ends in an array of one id, and the 255 behind it bring the room to 256.
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[255];
  } ids{};
  ids.list.NumberOfAssignedProcesses = 256;
  QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr);
  const std::set<ULONG_PTR> alive(ids.list.ProcessIdList,
                                  ids.list.ProcessIdList + ids.list.NumberOfProcessIdsInList);
  const win::UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = snapshot && Process32FirstW(snapshot.Get(), &entry); more;
       more = Process32NextW(snapshot.Get(), &entry)) {
    if (!alive.count(entry.th32ProcessID)) continue;
    const std::string process =
        win::ToUtf8(entry.szExeFile) + " pid " + std::to_string(entry.th32ProcessID);
    // Compared without regard to case, as Windows does with file names.
    if (_wcsicmp(entry.szExeFile, L"Sorvi.exe") == 0 ||
        _wcsicmp(entry.szExeFile, L"sorvi-call.exe") == 0) {
      found.push_back(process);
    } else {
      std::printf("soak: still in the job, not ours: %s\n", process.c_str());
    }
  }
  return found;
}

}  // namespace soak
