#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capturectl/capture_control.h"
#include "client/parent_request.h"
#include "machine/machine_facts.h"

// What doctor asks the system, and the plain records it gets back: the
// diagnosis reads the PC only through DoctorSystem, so a test can give any
// answer a PC could.
namespace doctor {

struct ExeFacts {
  machine::PeFacts pe;
  std::string version;                        // empty without a version resource
  std::optional<bool> requiresAdministrator;  // nullopt without a manifest
};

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

// The ANSI code pages that can differ on a PC; 0 where the system will not
// say.
struct CodePages {
  unsigned system = 0;      // the system locale's: a program's CP_ACP without a manifest
  unsigned user = 0;        // the user locale's: what a new thread, Sorvi's, starts with
  unsigned ansi = 0;        // this program's own CP_ACP
  unsigned threadAnsi = 0;  // the ANSI code page of this program's thread's locale
};

// One request as a parent makes it: a block of its own, the usual
// arguments (`pwd` passed when given), at most `timeoutMs`.
struct LiveRequest {
  std::wstring exe;
  std::wstring command;
  std::optional<std::wstring> pwd;
  unsigned long timeoutMs = client::kDefaultTimeoutMs;
  std::string authInput;  // placed in the block first: an auth's input
};

struct LiveRun {
  std::optional<std::string> blockError;  // no block could be made, why (UTF-8): nothing ran
  client::Response response;
  unsigned long long elapsedMs = 0;
};

// The log folder as Sorvi's log kit would make it.
struct LogFolderTest {
  bool ready = false;       // it stands (made now if it did not) and takes a new file
  std::wstring blocker;     // a file that stands where one of its levels must be
  unsigned long error = 0;  // the system's error when it could not be made or written in
};

struct FileEntry {
  std::wstring name;
  unsigned long long size = 0;
  unsigned long long lastWrite = 0;  // in the system's file time units
};

struct DoctorSystem {
  std::function<ExeFacts(const std::wstring& path)> readExe;
  std::function<machine::PeFacts(const std::wstring& path)> inspectPe;
  // Classes in the registry's form ("{3C47...}").
  std::function<Registration(machine::RegistryView, const std::wstring& clsid)> readRegistration;
  // The class COM creates in place of `clsid`, from its TreatAs value;
  // nullopt: none, or one COM would not follow.
  std::function<std::optional<std::wstring>(machine::RegistryView, const std::wstring& clsid)>
      readTreatAs;
  // `path` as a process of the view's bitness sees it: the system folder
  // is the one that bitness is given.
  std::function<std::wstring(const std::wstring& path, machine::RegistryView)> pathForView;
  // A bare DLL name as a process of the view's bitness, started from
  // `exeFolder`, would resolve it after SetDllDirectoryW(L"").
  std::function<NameSearch(const std::wstring& name, machine::RegistryView,
                           const std::wstring& exeFolder)>
      searchName;
  // From HKEY_LOCAL_MACHINE, where `capture on` writes them.
  std::function<capturectl::CaptureSettings(machine::RegistryView)> readCapture;
  // Whether the file carries the simulated key's mark (read as data, not loaded).
  std::function<bool(const std::wstring& path)> isSimulatedKey;
  std::function<bool()> isWindows64;
  std::function<std::optional<bool>()> isElevated;  // nullopt: the system would not say
  std::function<CodePages()> readCodePages;
  std::function<LiveRun(const LiveRequest&)> request;
  // Creates the component as Sorvi does, in a child `prober` (a
  // sorvi-call.exe of Sorvi.exe's bitness) bounded by the timeout.
  std::function<CreationProbe(const std::wstring& prober, unsigned long timeoutMs)> probeCreation;
  std::function<bool(const std::wstring& path)> pathExists;
  std::function<std::wstring()> workingFolder;  // ending in a backslash
  // Makes `folder` level by level, as the log kit would, and tries a file in it.
  std::function<LogFolderTest(const std::wstring& folder)> prepareLogFolder;
  // The files (not folders) in `folder` whose names match `pattern` ("*.log"),
  // in the system's order; nullopt: `folder` is not a folder that stands.
  std::function<std::optional<std::vector<FileEntry>>(const std::wstring& folder,
                                                      const std::wstring& pattern)>
      listFiles;
};

// The answers of this PC. `start` starts a child (the live request's and the
// creation probe's); empty: client::Run.
DoctorSystem SystemDoctor(std::function<client::Response(const client::Request&)> start = {});

}  // namespace doctor
