#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "machine/machine_facts.h"

// Field capture's switch: in one registry view, registers the capture
// component and hands the key component's creations to it through a
// TreatAs, and takes both away again. The decisions are made here over a
// seam; the registry and file work is behind CaptureSystem.
namespace capturectl {

// A field capture's settings, as `sorvi-call capture on` wrote them under
// the capture component's class in one view (see capture/capture_facts.h);
// all empty when there are none.
struct CaptureSettings {
  std::wstring folder;              // environment variables expanded; empty: none
  std::optional<bool> redactTexts;  // nullopt: no such value
  std::wstring since;               // UTC, ISO 8601; empty: none
};

// Which Software\Classes a key is read under: HKEY_LOCAL_MACHINE's or
// HKEY_CURRENT_USER's. Only the machine's is ever written.
enum class ClassesRoot { Machine, User };

// A REG_SZ or REG_EXPAND_SZ value as stored (nothing expanded), or a REG_DWORD.
using RegistryData = std::variant<std::wstring, unsigned long>;
// A key's values of those types, by name; L"" is the default value.
using RegistryValues = std::map<std::wstring, RegistryData>;

struct FolderMade {
  std::vector<std::wstring> made;  // the levels made now, outermost first
  std::wstring blocker;            // a file that stands where a level must be
  unsigned long error = 0;         // the system's error when a level could not be made
};

struct FolderFacts {
  bool exists = false;
  // The folder itself is a link or a junction: the capture writes nothing
  // into it, and nothing else of it is read.
  bool link = false;
  // Its access list grants access to nobody but Administrators, SYSTEM and
  // the user running this program.
  bool restricted = false;
  std::size_t files = 0;  // capture files in it
  unsigned long long bytes = 0;
  std::wstring newest;  // the newest capture file's name
};

// What the capture's switch asks of and does to the system, so that tests
// can give any answer a PC could. Paths are relative to Software\Classes.
// Errors are the system's codes, 0 for success.
struct CaptureSystem {
  // The key's values; nullopt: no such key in that view.
  std::function<std::optional<RegistryValues>(ClassesRoot, machine::RegistryView,
                                              const std::wstring& path)>
      readKey;
  // Under HKEY_LOCAL_MACHINE, making the key and those above it as needed.
  std::function<unsigned long(machine::RegistryView, const std::wstring& path,
                              const std::wstring& name, const RegistryData& data)>
      writeValue;
  // Under HKEY_LOCAL_MACHINE, with everything below it; a key that is not
  // there is no error.
  std::function<unsigned long(machine::RegistryView, const std::wstring& path)> removeKey;
  std::function<std::optional<bool>()> isElevated;  // nullopt: the system would not say
  std::function<machine::PeFacts(const std::wstring& path)> inspectPe;
  // Makes the folder's missing levels; the folder itself, when made, grants
  // access to Administrators and SYSTEM alone.
  std::function<FolderMade(const std::wstring& folder)> makeFolder;
  std::function<unsigned long(const std::wstring& folder)> removeFolder;  // an empty one
  std::function<FolderFacts(const std::wstring& folder)> readFolder;
  std::function<std::wstring()> utcNow;  // "2026-12-20T18:40:00Z"
};
CaptureSystem SystemCapture();

// A capture's state in one registry view, as the machine shows it now.
struct CaptureState {
  bool on = false;  // the machine's TreatAs on the component's class names the capture class
  // The machine's TreatAs names another class (empty: it names none).
  std::optional<std::wstring> otherTreatAs;
  // The user's TreatAs on the component's class, whatever it names: COM
  // follows it before the machine's, and `capture` never writes it.
  std::optional<std::wstring> userTreatAs;
  bool registered = false;  // the capture class's key stands
  std::wstring server;      // its InprocServer32, as stored
  bool serverExists = false;
  std::optional<CaptureSettings> settings;
  FolderFacts folder;  // of the settings' folder
};
CaptureState ReadCaptureState(machine::RegistryView view, const CaptureSystem& system);

enum class CaptureOutcome {
  Done,
  Refused,  // nothing was changed: the text says why
  Failed,   // the system refused a change: the text says what stands
};

struct CaptureResult {
  CaptureOutcome outcome = CaptureOutcome::Done;
  std::string text;  // UTF-8, lines ended by LF
};

struct CaptureRequest {
  machine::RegistryView view = machine::RegistryView::Bits64;
  std::wstring folder;  // a full path
  bool redactTexts = false;
  std::wstring server;  // the sorvi-capture.dll to register, a full path
};

CaptureResult CaptureOn(const CaptureRequest& request, const CaptureSystem& system);
CaptureResult CaptureOff(machine::RegistryView view, const CaptureSystem& system);
CaptureResult CaptureStatus(machine::RegistryView view, const CaptureSystem& system);

// The full path of `given`, or of the default folder under the machine's
// program data folder; nullopt when the system makes no path of it.
std::optional<std::wstring> CaptureFolder(const std::optional<std::wstring>& given);
// sorvi-capture.dll beside the running program.
std::wstring CaptureServerBeside();

}  // namespace capturectl
