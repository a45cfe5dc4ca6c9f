#include "capturectl/capture_control.h"

#include <windows.h>

#include <optional>
#include <string>
#include <utility>

#include "capture/capture_facts.h"
#include "device/cert_contract.h"
#include "machine/machine_facts.h"
#include "win/code_page.h"

namespace capturectl {

using machine::BitsText;
using machine::ClassKey;
using machine::Decimal;
using machine::MachineOf;
using machine::PeFacts;
using machine::RegistryView;
using win::ToUtf8;
namespace {

const std::wstring kServerKey = L"InprocServer32";
const std::wstring kTreatAsKey = L"TreatAs";
const std::wstring kThreadingModel = L"ThreadingModel";

std::wstring ComponentKey() { return ClassKey(device::kCertDeviceClsidText.data()); }
std::wstring CaptureKey() { return ClassKey(capture::kCaptureClsidText.data()); }
std::wstring TreatAsKey() { return ComponentKey() + L"\\" + kTreatAsKey; }
std::wstring CaptureServerKey() { return CaptureKey() + L"\\" + kServerKey; }
std::wstring SettingsKey() { return CaptureKey() + L"\\" + std::wstring(capture::kSettingsKey); }

std::string Shown(ClassesRoot root, const std::wstring& path) {
  return (root == ClassesRoot::Machine ? "HKLM" : "HKCU") + std::string("\\Software\\Classes\\") +
         ToUtf8(path);
}
std::string Shown(const std::wstring& path) { return Shown(ClassesRoot::Machine, path); }

// "1 file", "2 files".
std::string Count(unsigned long long value, const std::string& noun) {
  return Decimal(value) + " " + noun + (value == 1 ? "" : "s");
}
std::string InView(RegistryView view) { return " in the " + BitsText(view) + " registry view"; }
std::string ForPrograms(RegistryView view) { return " for " + BitsText(view) + " programs"; }

// The words that repeat this command for the same view.
std::string Command(std::string_view action, RegistryView view) {
  return "sorvi-call capture " + std::string(action) + " --bitness " +
         std::to_string(machine::Bits(view));
}

std::string BuiltFor(unsigned short machine) {
  const std::optional<RegistryView> view = machine::ViewFor(machine);
  return view ? BitsText(*view) + " programs" : machine::MachineText(machine);
}

const std::wstring* TextOf(const RegistryValues& values, const std::wstring& name) {
  const auto found = values.find(name);
  return found == values.end() ? nullptr : std::get_if<std::wstring>(&found->second);
}

// The class a TreatAs key names; empty when its default value names none.
std::wstring NamedClass(const RegistryValues& values) {
  const std::wstring* text = TextOf(values, L"");
  return text != nullptr ? *text : std::wstring();
}

std::string Naming(const std::wstring& clsid) {
  return clsid.empty() ? "naming no class" : "naming " + ToUtf8(clsid);
}

std::string Line(const std::string& text) { return text + "\n"; }

CaptureResult Refused(const std::string& text) { return {CaptureOutcome::Refused, Line(text)}; }
CaptureResult Failed(const std::string& text) { return {CaptureOutcome::Failed, Line(text)}; }

std::string NotElevatedText(const std::optional<bool>& elevated) {
  return std::string("Turning a capture on or off changes the machine's registry, and ") +
         (elevated ? "this program does not run elevated"
                   : "whether this program runs elevated cannot be told") +
         ": run it from a prompt started with \"Run as administrator\".";
}

// What the TreatAs values that are not a capture's mean; both stay as they are.
std::string ForeignTreatAs(RegistryView view, const CaptureState& state) {
  std::string text;
  if (state.otherTreatAs) {
    text += Line("The component's class has a TreatAs" + InView(view) +
                 " that is not a capture's (" + Shown(TreatAsKey()) + ", " +
                 Naming(*state.otherTreatAs) + "): capture leaves it as it is.");
  }
  if (state.userTreatAs) {
    text += Line("The component's class has a TreatAs for this user" + InView(view) + " (" +
                 Shown(ClassesRoot::User, TreatAsKey()) + ", " + Naming(*state.userTreatAs) +
                 "), which COM follows before the machine's: capture leaves it as it is.");
  }
  return text;
}

std::string Bounds() {
  return "at most " + Decimal(capture::kMaxCaptureFiles) + " files, each cut after " +
         Decimal(capture::kMaxCaptureFileBytes) + " bytes";
}

std::string FilesIn(const CaptureSettings& settings, const FolderFacts& folder) {
  const std::string where = ToUtf8(settings.folder);
  if (folder.files == 0) return "No capture file is in " + where + ".";
  return "The capture files stay in " + where + ": " + Count(folder.files, "file") + ", " +
         Count(folder.bytes, "byte") + ". Send them to support, then delete them.";
}

// What `capture on` has done so far, to be taken back when a later step fails.
struct Done {
  bool captureKey = false;
  std::vector<std::wstring> levels;  // folders made, outermost first
  bool treatAs = false;
};

// Empty when everything done is taken back; else what could not be.
std::string TakeBack(RegistryView view, const CaptureSystem& system, const Done& done) {
  std::string failures;
  const auto note = [&failures](const std::string& what, unsigned long error) {
    if (error == 0) return;
    if (!failures.empty()) failures += ", ";
    failures += what + ": system error " + Decimal(error);
  };
  if (done.treatAs) note(Shown(TreatAsKey()), system.removeKey(view, TreatAsKey()));
  // The innermost folder first: each must be empty when it goes.
  const std::vector<std::wstring> innermostFirst(done.levels.rbegin(), done.levels.rend());
  for (const std::wstring& level : innermostFirst) note(ToUtf8(level), system.removeFolder(level));
  if (done.captureKey) note(Shown(CaptureKey()), system.removeKey(view, CaptureKey()));
  return failures;
}

CaptureResult FailedHalfWay(RegistryView view, const CaptureSystem& system, const Done& done,
                            const std::string& what) {
  const std::string left = TakeBack(view, system, done);
  if (left.empty()) return Failed(what + ". What was done before is taken back: nothing changed.");
  return Failed(what + "; taking back what was done failed too (" + left + "): run " +
                Command("off", view) + " as administrator.");
}

}  // namespace

CaptureState ReadCaptureState(RegistryView view, const CaptureSystem& system) {
  CaptureState state;
  if (const auto treatAs = system.readKey(ClassesRoot::Machine, view, TreatAsKey())) {
    const std::wstring named = NamedClass(*treatAs);
    // The registry may hold the class id's hex digits in either case.
    state.on = machine::EqualNoCase(named, capture::kCaptureClsidText.data());
    if (!state.on) state.otherTreatAs = named;
  }
  if (const auto treatAs = system.readKey(ClassesRoot::User, view, TreatAsKey())) {
    state.userTreatAs = NamedClass(*treatAs);
  }
  state.registered = system.readKey(ClassesRoot::Machine, view, CaptureKey()).has_value();
  if (!state.registered) return state;
  if (const auto server = system.readKey(ClassesRoot::Machine, view, CaptureServerKey())) {
    if (const std::wstring* path = TextOf(*server, L"")) state.server = *path;
  }
  state.serverExists = !state.server.empty() && system.inspectPe(state.server).exists;
  if (const auto values = system.readKey(ClassesRoot::Machine, view, SettingsKey())) {
    CaptureSettings settings;
    if (const std::wstring* folder = TextOf(*values, std::wstring(capture::kFolderValue))) {
      settings.folder = *folder;
    }
    const auto redact = values->find(std::wstring(capture::kRedactTextsValue));
    if (redact != values->end()) {
      const unsigned long* flag = std::get_if<unsigned long>(&redact->second);
      settings.redactTexts = flag != nullptr && *flag != 0;
    }
    if (const std::wstring* since = TextOf(*values, std::wstring(capture::kSinceValue))) {
      settings.since = *since;
    }
    if (!settings.folder.empty()) state.folder = system.readFolder(settings.folder);
    state.settings = std::move(settings);
  }
  return state;
}

CaptureResult CaptureOn(const CaptureRequest& request, const CaptureSystem& system) {
  const RegistryView view = request.view;
  const std::optional<RegistryValues> component =
      system.readKey(ClassesRoot::Machine, view, ComponentKey() + L"\\" + kServerKey);
  if (!component) {
    return Refused("The key's component is not registered" + ForPrograms(view) + ": " +
                   Shown(ComponentKey() + L"\\" + kServerKey) + " is missing from the " +
                   BitsText(view) +
                   " registry view, so there is nothing to capture. Install the key's driver "
                   "package, or capture the other bitness with sorvi-call.exe and "
                   "sorvi-capture.dll of its release archive.");
  }
  const CaptureState state = ReadCaptureState(view, system);
  if (state.on) {
    const std::string since = state.settings ? " (since " + ToUtf8(state.settings->since) +
                                                   ", into " + ToUtf8(state.settings->folder) + ")"
                                             : std::string();
    return Refused("A capture is on already" + ForPrograms(view) + since + ": " +
                   Command("status", view) + " shows it, " + Command("off", view) + " ends it.");
  }
  if (state.otherTreatAs) {
    return Refused("The component's class has a TreatAs" + InView(view) + " already (" +
                   Shown(TreatAsKey()) + ", " + Naming(*state.otherTreatAs) +
                   "): something else redirects its creations, and a capture would take that "
                   "over. Nothing was changed; find out what set it before removing it.");
  }
  if (state.userTreatAs) {
    return Refused("The component's class has a TreatAs for this user" + InView(view) + " (" +
                   Shown(ClassesRoot::User, TreatAsKey()) + ", " + Naming(*state.userTreatAs) +
                   "), which COM follows before the machine's, so a capture would never be "
                   "reached. Nothing was changed; find out what set it before removing it.");
  }
  if (state.registered) {
    return Refused("The capture component is still registered" + InView(view) + " (" +
                   Shown(CaptureKey()) +
                   ") although no capture is on: an earlier capture was not ended cleanly. Run " +
                   Command("off", view) + " first.");
  }
  const std::optional<bool> elevated = system.isElevated();
  if (!elevated.value_or(false)) return Refused(NotElevatedText(elevated));

  const std::string server = ToUtf8(request.server);
  const std::string needs = "a capture" + ForPrograms(view) + " needs sorvi-call.exe and " +
                            ToUtf8(capture::kCaptureDllName) + " of the " +
                            machine::ArchitectureText(view) + " release archive, side by side.";
  const PeFacts dll = system.inspectPe(request.server);
  if (!dll.exists) {
    return Refused("There is no " + ToUtf8(capture::kCaptureDllName) + " beside sorvi-call.exe (" +
                   server + "): " + needs);
  }
  if (!dll.isPe) return Refused(server + " is not a program file: " + needs);
  if (dll.machine != MachineOf(view)) {
    return Refused(server + " is built for " + BuiltFor(dll.machine) + ", not for " +
                   BitsText(view) + " ones: " + needs);
  }

  // The component would write nothing into it, and no file should go where
  // a link leads.
  if (system.readFolder(request.folder).link) {
    return Refused("The folder " + ToUtf8(request.folder) +
                   " is a link or a junction, which the capture does not follow: nothing was "
                   "changed. Name a folder that is none with --folder.");
  }

  // The TreatAs goes last: until it stands, COM never meets the capture.
  Done done;
  const std::wstring since = system.utcNow();
  std::vector<std::pair<std::wstring, std::pair<std::wstring, RegistryData>>> writes{
      {CaptureServerKey(), {L"", request.server}}};
  if (const std::wstring* model = TextOf(*component, kThreadingModel)) {
    writes.push_back({CaptureServerKey(), {kThreadingModel, *model}});
  }
  writes.push_back({SettingsKey(), {std::wstring(capture::kFolderValue), request.folder}});
  writes.push_back(
      {SettingsKey(), {std::wstring(capture::kRedactTextsValue), request.redactTexts ? 1ul : 0ul}});
  writes.push_back({SettingsKey(), {std::wstring(capture::kSinceValue), since}});
  const auto what = [view](const std::wstring& path, const std::wstring& name) {
    return "Writing " + Shown(path) + (name.empty() ? "" : " value " + ToUtf8(name)) + InView(view);
  };
  for (const auto& [path, value] : writes) {
    done.captureKey = true;
    if (const unsigned long error = system.writeValue(view, path, value.first, value.second)) {
      return FailedHalfWay(
          view, system, done,
          what(path, value.first) + " failed (system error " + Decimal(error) + ")");
    }
  }
  const std::string folder = ToUtf8(request.folder);
  const FolderMade made = system.makeFolder(request.folder);
  done.levels = made.made;
  if (!made.blocker.empty()) {
    return FailedHalfWay(view, system, done,
                         "The folder " + folder + " could not be made: the file " +
                             ToUtf8(made.blocker) + " stands where a folder must be");
  }
  if (made.error != 0) {
    return FailedHalfWay(
        view, system, done,
        "The folder " + folder + " could not be made (system error " + Decimal(made.error) + ")");
  }
  done.treatAs = true;
  if (const unsigned long error = system.writeValue(
          view, TreatAsKey(), L"", std::wstring(capture::kCaptureClsidText.data()))) {
    return FailedHalfWay(view, system, done,
                         what(TreatAsKey(), L"") + " failed (system error " + Decimal(error) + ")");
  }

  std::string text = Line("Capture on" + ForPrograms(view) + " since " + ToUtf8(since) + ".");
  text += Line("Every process that creates the key's component writes a capture file into " +
               folder + " (" + Bounds() + ").");
  if (!made.made.empty()) {
    text += Line("The folder was made; only Administrators and SYSTEM may open it.");
  } else if (!system.readFolder(request.folder).restricted) {
    text +=
        Line("Warning: " + folder +
             " stood already and grants access to others than Administrators, SYSTEM and "
             "this user: they can read the capture files. Choose another folder with --folder, or "
             "restrict its access.");
  }
  text += Line(request.redactTexts
                   ? "The key's texts are masked in the files (--redact-texts); the password is "
                     "never written."
                   : "The files hold the key's texts as they are (signatures, tokens, taxpayer "
                     "data), never the password; --redact-texts masks the texts.");
  text += Line("Reproduce the failure, then turn the capture off: " + Command("off", view));
  return {CaptureOutcome::Done, text};
}

CaptureResult CaptureOff(RegistryView view, const CaptureSystem& system) {
  const CaptureState state = ReadCaptureState(view, system);
  const std::string notes = ForeignTreatAs(view, state);
  if (!state.on && !state.registered) {
    return {CaptureOutcome::Done,
            Line("No capture is on" + ForPrograms(view) + ": nothing to turn off.") + notes};
  }
  const std::optional<bool> elevated = system.isElevated();
  if (!elevated.value_or(false)) return Refused(NotElevatedText(elevated));
  const auto what = [view](const std::wstring& path, unsigned long error) {
    return "Removing " + Shown(path) + " from the " + BitsText(view) +
           " registry view failed (system error " + Decimal(error) + ")";
  };
  // The TreatAs first: once it is gone COM no longer hands creations over.
  if (state.on) {
    if (const unsigned long error = system.removeKey(view, TreatAsKey())) {
      return Failed(what(TreatAsKey(), error) + ": the capture is still on.");
    }
  }
  if (state.registered) {
    if (const unsigned long error = system.removeKey(view, CaptureKey())) {
      return Failed(what(CaptureKey(), error) +
                    (state.on ? ": the TreatAs is gone, so nothing is captured any more, but the "
                                "capture component stays registered; run " +
                                    Command("off", view) + " again."
                              : "."));
    }
  }
  std::string text;
  if (state.on) {
    const std::string since = state.settings && !state.settings->since.empty()
                                  ? ", on since " + ToUtf8(state.settings->since)
                                  : std::string();
    text = Line("Capture off" + ForPrograms(view) + since + ".");
  } else {
    text = Line("No capture was on" + ForPrograms(view) +
                "; the capture component's registration, left from a capture not ended "
                "cleanly, is removed.");
  }
  if (state.settings && !state.settings->folder.empty()) {
    text += Line(FilesIn(*state.settings, state.folder));
  }
  return {CaptureOutcome::Done, text + notes};
}

CaptureResult CaptureStatus(RegistryView view, const CaptureSystem& system) {
  const CaptureState state = ReadCaptureState(view, system);
  std::string text;
  if (!state.on) {
    text = Line("Capture" + ForPrograms(view) + ": off.");
    if (state.registered) {
      text += Line("The capture component is still registered (" + Shown(CaptureKey()) +
                   "), left from a capture not ended cleanly: " + Command("off", view) +
                   " removes it.");
    }
    return {CaptureOutcome::Done, text + ForeignTreatAs(view, state)};
  }
  const std::string since = state.settings && !state.settings->since.empty()
                                ? " since " + ToUtf8(state.settings->since)
                                : std::string();
  text = Line("Capture" + ForPrograms(view) + ": on" + since + ".");
  if (state.settings && !state.settings->folder.empty()) {
    const CaptureSettings& settings = *state.settings;
    const FolderFacts& folder = state.folder;
    const std::string where = ToUtf8(settings.folder);
    if (folder.link) {
      text +=
          Line("Folder: " + where + ", which is a link or a junction: no capture file is written.");
    } else if (!folder.exists) {
      text += Line("Folder: " + where + ", which does not exist: no capture file is written.");
    } else {
      text += Line("Folder: " + where + ", " + Count(folder.files, "capture file") + ", " +
                   Count(folder.bytes, "byte") + " (" + Bounds() + ")" +
                   (folder.newest.empty() ? "" : "; the newest is " + ToUtf8(folder.newest)) + ".");
      if (!folder.restricted) {
        text += Line("Warning: " + where +
                     " grants access to others than Administrators, SYSTEM and this user: "
                     "they can read the capture files.");
      }
    }
    text += Line(settings.redactTexts.value_or(false)
                     ? "Texts: masked (--redact-texts)."
                     : "Texts: written as they are (signatures, tokens, taxpayer data).");
  } else {
    text += Line("Warning: the capture's settings (" + Shown(SettingsKey()) +
                 ") name no folder: no capture file is written.");
  }
  const std::string broken = ", so every creation of the key's component" + ForPrograms(view) +
                             " fails while the capture is on: run " + Command("off", view) +
                             " now.";
  if (!state.registered || state.server.empty()) {
    text += Line("Warning: the capture component is not registered (" + Shown(CaptureServerKey()) +
                 ")" + broken);
  } else if (!state.serverExists) {
    text +=
        Line("Warning: the capture component's file " + ToUtf8(state.server) + " is gone" + broken);
  } else {
    text += Line("Capture component: " + ToUtf8(state.server) + ".");
  }
  text += ForeignTreatAs(view, state);
  text += Line("Turn it off when the case is closed: " + Command("off", view));
  return {CaptureOutcome::Done, text};
}

}  // namespace capturectl
