#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/sorvi_client.h"

// Field diagnosis: why a request fails on this PC, in plain words.
namespace client {

enum class Status { Ok, Warning, Problem };

// All texts UTF-8.
struct Finding {
  std::string id;
  Status status = Status::Ok;
  std::string text;
  std::vector<std::pair<std::string, std::string>> details;
};

struct Report {
  std::vector<Finding> findings;
  std::string verdict;
  int exitCode = 0;  // 0: nothing blocks a request; 1: something does
};

enum class RegistryView { Bits32, Bits64 };

struct Registration {
  bool found = false;   // the class's InprocServer32 key exists in the view
  std::wstring server;  // its default value, environment variables expanded
  std::wstring threadingModel;
};

// Where the loader of a Sorvi.exe process finds a DLL named without a folder.
struct NameSearch {
  std::wstring found;      // the file it loads; empty: none
  std::wstring elsewhere;  // a file of that name only where Sorvi's process does not
                           // look (the working folder, sorvi-call's own); empty: none
};

// How creating the component in a child process of its own went.
enum class ProbeOutcome {
  Created,   // creation returned: `hr` says how
  Crashed,   // the process died of an exception, `exitCode`
  Ended,     // the process ended, with `exitCode`, before creation returned
  TimedOut,  // no answer within the timeout: the process was ended
  NotRun,    // the probe could not be started: `error`
};

struct CreationProbe {
  ProbeOutcome outcome = ProbeOutcome::NotRun;
  long hr = 0;
  unsigned long exitCode = 0;
  unsigned long error = 0;
};

// The log folder as Sorvi's log kit would make it.
struct LogFolderTest {
  bool ready = false;       // it stands (made now if it did not) and takes a new file
  std::wstring blocker;     // a file that stands where one of its levels must be
  unsigned long error = 0;  // the system's error when it could not be made or written in
};

// What doctor asks the system, so that tests can give other answers than
// their own machine does.
struct DoctorSystem {
  // Classes in the registry's form ("{3C47...}").
  std::function<Registration(RegistryView, const std::wstring& clsid)> readRegistration;
  // The class COM creates in place of `clsid`, from its TreatAs value;
  // nullopt: none, or one COM would not follow.
  std::function<std::optional<std::wstring>(RegistryView, const std::wstring& clsid)> readTreatAs;
  // A bare DLL name as a process of the view's bitness, started from
  // `exeFolder`, would resolve it after SetDllDirectoryW(L"").
  std::function<NameSearch(const std::wstring& name, RegistryView, const std::wstring& exeFolder)>
      searchName;
  std::function<std::optional<bool>()> isElevated;  // nullopt: the system would not say
  std::function<Response(const Request&)> run;
  // Creates the component as Sorvi does, in a child `prober` (a
  // sorvi-call.exe of Sorvi.exe's bitness) bounded by the timeout.
  std::function<CreationProbe(const std::wstring& prober, unsigned long timeoutMs)> probeCreation;
  // Makes `folder` level by level, as the log kit would, and tries a file in it.
  std::function<LogFolderTest(const std::wstring& folder)> prepareLogFolder;
};
DoctorSystem SystemDoctor();

struct DoctorOptions {
  std::wstring exe;
  std::optional<std::wstring> pwd;
  unsigned long timeoutMs = kDefaultTimeoutMs;
  // A sorvi-call.exe of this program's bitness, for the creation probe;
  // one beside Sorvi.exe serves when the bitness differs.
  std::wstring prober;
};

Report Diagnose(const DoctorOptions& options, const DoctorSystem& system);

std::string FormatReportText(const Report& report);
std::string FormatReportJson(const Report& report);

// `text` with every occurrence of `secret`, also in its JSON-escaped form,
// replaced by "***".
std::string MaskSecret(std::string text, std::string_view secret);

inline constexpr unsigned short kMachineX86 = 0x014c;
inline constexpr unsigned short kMachineX64 = 0x8664;

struct PeFacts {
  bool exists = false;
  bool isPe = false;
  unsigned short machine = 0;
};
PeFacts InspectPe(const std::wstring& path);

// sorvi-call's internal word for the creation probe: `sorvi-call
// doctor-probe --memory NAME` creates the component as Sorvi does and writes
// the result ("0x" and eight hex digits) into the block NAME. Returns the
// process's exit code.
inline constexpr std::wstring_view kProbeWord = L"doctor-probe";
int ProbeCreationHere(const std::wstring& blockName);

}  // namespace client
