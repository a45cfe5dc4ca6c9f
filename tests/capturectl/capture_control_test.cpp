// The capture's switch against a machine of the test's own: registry views,
// folders, elevation and files as any PC could have them, and every change
// it makes, in order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwctype>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "capture/capture_facts.h"
#include "capturectl/capture_control.h"
#include "device/cert_contract.h"
#include "machine/machine_facts.h"
#include "win/code_page.h"

namespace {

using capturectl::CaptureOutcome;
using capturectl::ClassesRoot;
using capturectl::RegistryData;
using capturectl::RegistryValues;
using machine::RegistryView;

const std::wstring kComponent = L"CLSID\\" + std::wstring(device::kCertDeviceClsidText.data());
const std::wstring kCapture = L"CLSID\\" + std::wstring(capture::kCaptureClsidText.data());
const std::wstring kTreatAs = kComponent + L"\\TreatAs";
const std::wstring kServer = L"C:\\Tools\\sorvi-capture.dll";
const std::wstring kFolder = L"C:\\Data\\Captures";
const std::wstring kNow = L"2026-12-20T18:40:00Z";
// A class some other software sends the component's class on to.
const std::wstring kOther = L"{0B5A2C52-3EB9-470A-96E2-6C6D4570E40E}";

using Key = std::tuple<ClassesRoot, RegistryView, std::wstring>;

// A PC as the switch sees it. Every change goes into `log`; the change
// numbered `failAt` (from 1) fails with access denied.
struct Machine {
  std::map<Key, RegistryValues> keys;
  std::set<std::wstring> folders{L"C:\\"};
  std::map<std::wstring, capturectl::FolderFacts> contents;  // what readFolder adds for a folder
  std::map<std::wstring, machine::PeFacts> files{{kServer, {true, true, machine::kMachineX64}}};
  std::optional<bool> elevated = true;
  std::set<std::wstring> failingRemovals;  // paths whose removal fails
  int failAt = 0;
  int changes = 0;
  std::vector<std::wstring> log;

  bool Fails() { return ++changes == failAt; }
};

std::wstring ViewText(RegistryView view) { return view == RegistryView::Bits32 ? L"32" : L"64"; }

std::wstring DataText(const RegistryData& data) {
  if (const std::wstring* text = std::get_if<std::wstring>(&data)) return *text;
  return L"dword " + std::to_wstring(std::get<unsigned long>(data));
}

capturectl::CaptureSystem SystemOf(Machine& m) {
  capturectl::CaptureSystem system;
  system.readKey = [&m](ClassesRoot root, RegistryView view,
                        const std::wstring& path) -> std::optional<RegistryValues> {
    const auto found = m.keys.find({root, view, path});
    if (found == m.keys.end()) return std::nullopt;
    return found->second;
  };
  system.writeValue = [&m](RegistryView view, const std::wstring& path, const std::wstring& name,
                           const RegistryData& data) -> unsigned long {
    m.log.push_back(L"set " + ViewText(view) + L" " + path + L" [" + name + L"] " + DataText(data));
    if (m.Fails()) return 5;
    for (std::size_t slash = path.find(L'\\'); slash != std::wstring::npos;
         slash = path.find(L'\\', slash + 1)) {
      m.keys[{ClassesRoot::Machine, view, path.substr(0, slash)}];
    }
    m.keys[{ClassesRoot::Machine, view, path}][name] = data;
    return 0;
  };
  system.removeKey = [&m](RegistryView view, const std::wstring& path) -> unsigned long {
    m.log.push_back(L"remove " + ViewText(view) + L" " + path);
    if (m.Fails() || m.failingRemovals.count(path)) return 5;
    for (auto key = m.keys.begin(); key != m.keys.end();) {
      const auto& [root, keyView, keyPath] = key->first;
      const bool below = keyPath == path || keyPath.starts_with(path + L"\\");
      key = root == ClassesRoot::Machine && keyView == view && below ? m.keys.erase(key)
                                                                     : std::next(key);
    }
    return 0;
  };
  system.isElevated = [&m] { return m.elevated; };
  system.inspectPe = [&m](const std::wstring& path) {
    const auto found = m.files.find(path);
    return found == m.files.end() ? machine::PeFacts{} : found->second;
  };
  system.makeFolder = [&m](const std::wstring& folder) {
    capturectl::FolderMade made;
    for (std::size_t slash = folder.find(L'\\', 3);; slash = folder.find(L'\\', slash + 1)) {
      const std::wstring level = folder.substr(0, slash);
      if (m.files.count(level)) {
        made.blocker = level;
        return made;
      }
      if (!m.folders.count(level)) {
        m.log.push_back(L"mkdir " + level);
        if (m.Fails()) {
          made.error = 5;
          return made;
        }
        m.folders.insert(level);
        made.made.push_back(level);
      }
      if (slash == std::wstring::npos) return made;
    }
  };
  system.removeFolder = [&m](const std::wstring& folder) -> unsigned long {
    m.log.push_back(L"rmdir " + folder);
    if (m.Fails()) return 5;
    m.folders.erase(folder);
    return 0;
  };
  system.readFolder = [&m](const std::wstring& folder) {
    capturectl::FolderFacts facts = m.contents[folder];
    facts.exists = m.folders.count(folder) > 0;
    return facts;
  };
  system.utcNow = [] { return kNow; };
  return system;
}

// The key's component registered in both views, as its driver package does.
Machine Registered() {
  Machine m;
  for (const RegistryView view : {RegistryView::Bits32, RegistryView::Bits64}) {
    m.keys[{ClassesRoot::Machine, view, L"CLSID"}] = {};
    m.keys[{ClassesRoot::Machine, view, kComponent}] = {{L"", L"Key component"}};
    m.keys[{ClassesRoot::Machine, view, kComponent + L"\\InprocServer32"}] = {
        {L"", view == RegistryView::Bits32 ? L"C:\\Key\\key32.dll" : L"C:\\Key\\key64.dll"},
        {L"ThreadingModel", view == RegistryView::Bits32 ? L"Both" : L"Apartment"}};
  }
  m.folders.insert(L"C:\\Data");
  m.contents[kFolder].restricted = true;
  return m;
}

capturectl::CaptureRequest Request(RegistryView view = RegistryView::Bits64) {
  capturectl::CaptureRequest request;
  request.view = view;
  request.folder = kFolder;
  request.server = kServer;
  return request;
}

// The texts of the results name these by their registry paths.
std::string Hklm(const std::wstring& path) {
  return "HKLM\\Software\\Classes\\" + win::ToUtf8(path);
}

// A machine with a capture turned on in the 64-bit view.
Machine CapturedAt64() {
  Machine m = Registered();
  const capturectl::CaptureResult on = capturectl::CaptureOn(Request(), SystemOf(m));
  EXPECT_EQ(on.outcome, CaptureOutcome::Done) << on.text;
  m.log.clear();
  m.changes = 0;
  return m;
}

TEST(CaptureOn, RefusesEachWayAndChangesNothing) {
  const struct {
    const char* name;
    std::function<void(Machine&)> arrange;
    std::string text;
  } cases[] = {
      {"not_registered_in_this_view",
       [](Machine& m) {
         m.keys.erase(
             {ClassesRoot::Machine, RegistryView::Bits64, kComponent + L"\\InprocServer32"});
       },
       "The key's component is not registered for 64-bit programs: " +
           Hklm(kComponent + L"\\InprocServer32") +
           " is missing from the 64-bit registry view, so there is nothing to capture. Install the "
           "key's driver package, or capture the other bitness with sorvi-call.exe and "
           "sorvi-capture.dll of its release archive."},
      {"already_on", [](Machine& m) { m = CapturedAt64(); },
       "A capture is on already for 64-bit programs (since 2026-12-20T18:40:00Z, into "
       "C:\\Data\\Captures): sorvi-call capture status --bitness 64 shows it, sorvi-call capture "
       "off --bitness 64 ends it."},
      {"treat_as_of_other_software",
       [](Machine& m) {
         m.keys[{ClassesRoot::Machine, RegistryView::Bits64, kTreatAs}] = {{L"", kOther}};
       },
       "The component's class has a TreatAs in the 64-bit registry view already (" +
           Hklm(kTreatAs) +
           ", naming {0B5A2C52-3EB9-470A-96E2-6C6D4570E40E}): something else redirects its "
           "creations, and a capture would take that over. Nothing was changed; find out what set "
           "it before removing it."},
      {"treat_as_naming_no_class",
       [](Machine& m) {
         m.keys[{ClassesRoot::Machine, RegistryView::Bits64, kTreatAs}] = {};
       },
       "The component's class has a TreatAs in the 64-bit registry view already (" +
           Hklm(kTreatAs) +
           ", naming no class): something else redirects its creations, and a capture would take "
           "that over. Nothing was changed; find out what set it before removing it."},
      {"treat_as_of_this_user",
       [](Machine& m) {
         m.keys[{ClassesRoot::User, RegistryView::Bits64, kTreatAs}] = {{L"", kOther}};
       },
       "The component's class has a TreatAs for this user in the 64-bit registry view "
       "(HKCU\\Software\\Classes\\" +
           win::ToUtf8(kTreatAs) +
           ", naming {0B5A2C52-3EB9-470A-96E2-6C6D4570E40E}), which COM follows before the "
           "machine's, so a capture would never be reached. Nothing was changed; find out what set "
           "it before removing it."},
      {"left_over_registration",
       [](Machine& m) {
         m.keys[{ClassesRoot::Machine, RegistryView::Bits64, kCapture}] = {};
       },
       "The capture component is still registered in the 64-bit registry view (" + Hklm(kCapture) +
           ") although no capture is on: an earlier capture was not ended cleanly. Run sorvi-call "
           "capture off --bitness 64 first."},
      {"not_elevated", [](Machine& m) { m.elevated = false; },
       "Turning a capture on or off changes the machine's registry, and this program does not "
       "run elevated: run it from a prompt started with \"Run as administrator\"."},
      {"elevation_unknown", [](Machine& m) { m.elevated = std::nullopt; },
       "Turning a capture on or off changes the machine's registry, and whether this program "
       "runs elevated cannot be told: run it from a prompt started with \"Run as "
       "administrator\"."},
      {"no_dll_beside", [](Machine& m) { m.files.clear(); },
       "There is no sorvi-capture.dll beside sorvi-call.exe (C:\\Tools\\sorvi-capture.dll): a "
       "capture for 64-bit programs needs sorvi-call.exe and sorvi-capture.dll of the x64 "
       "release archive, side by side."},
      {"dll_no_program_file",
       [](Machine& m) {
         m.files[kServer] = {true, false, 0};
       },
       "C:\\Tools\\sorvi-capture.dll is not a program file: a capture for 64-bit programs needs "
       "sorvi-call.exe and sorvi-capture.dll of the x64 release archive, side by side."},
      {"dll_of_the_other_bitness",
       [](Machine& m) {
         m.files[kServer] = {true, true, machine::kMachineX86};
       },
       "C:\\Tools\\sorvi-capture.dll is built for 32-bit programs, not for 64-bit ones: a "
       "capture for 64-bit programs needs sorvi-call.exe and sorvi-capture.dll of the x64 "
       "release archive, side by side."},
      {"folder_is_a_link", [](Machine& m) { m.contents[kFolder].link = true; },
       "The folder C:\\Data\\Captures is a link or a junction, which the capture does not "
       "follow: nothing was changed. Name a folder that is none with --folder."},
      {"dll_of_neither",
       [](Machine& m) {
         m.files[kServer] = {true, true, 0xAA64};
       },
       "C:\\Tools\\sorvi-capture.dll is built for machine 0xAA64, not for 64-bit ones: a "
       "capture for 64-bit programs needs sorvi-call.exe and sorvi-capture.dll of the x64 "
       "release archive, side by side."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m = Registered();
    c.arrange(m);
    const auto before = m.keys;
    const auto folders = m.folders;
    const capturectl::CaptureResult result = capturectl::CaptureOn(Request(), SystemOf(m));
    EXPECT_EQ(result.outcome, CaptureOutcome::Refused);
    EXPECT_EQ(result.text, c.text + "\n");
    EXPECT_TRUE(m.log.empty()) << win::ToUtf8(m.log.front());
    EXPECT_EQ(m.keys, before);
    EXPECT_EQ(m.folders, folders);
  }
}

// Only the view asked for: the 32-bit one, whose component needs the x86 DLL.
TEST(CaptureOn, RefusesADllOfTheOtherBitnessFor32BitPrograms) {
  Machine m = Registered();
  const capturectl::CaptureResult result =
      capturectl::CaptureOn(Request(RegistryView::Bits32), SystemOf(m));
  EXPECT_EQ(result.outcome, CaptureOutcome::Refused);
  EXPECT_EQ(result.text,
            "C:\\Tools\\sorvi-capture.dll is built for 64-bit programs, not for 32-bit ones: a "
            "capture for 32-bit programs needs sorvi-call.exe and sorvi-capture.dll of the x86 "
            "release archive, side by side.\n");
}

TEST(CaptureOn, WritesTheRegistrationAndSettingsThenTheFolderAndTheTreatAsLast) {
  const struct {
    const char* name;
    RegistryView view;
    bool redact;
    bool withThreadingModel;
    bool folderStands;
    std::vector<std::wstring> log;
  } cases[] = {
      {"64_bit",
       RegistryView::Bits64,
       false,
       true,
       false,
       {L"set 64 " + kCapture + L"\\InprocServer32 [] " + kServer,
        L"set 64 " + kCapture + L"\\InprocServer32 [ThreadingModel] Apartment",
        L"set 64 " + kCapture + L"\\Capture [Folder] " + kFolder,
        L"set 64 " + kCapture + L"\\Capture [RedactTexts] dword 0",
        L"set 64 " + kCapture + L"\\Capture [Since] " + kNow, L"mkdir " + kFolder,
        L"set 64 " + kTreatAs + L" [] " + std::wstring(capture::kCaptureClsidText.data())}},
      // A component without a threading model gets a capture without one.
      {"32_bit_redacted_into_a_folder_that_stands",
       RegistryView::Bits32,
       true,
       false,
       true,
       {L"set 32 " + kCapture + L"\\InprocServer32 [] " + kServer,
        L"set 32 " + kCapture + L"\\Capture [Folder] " + kFolder,
        L"set 32 " + kCapture + L"\\Capture [RedactTexts] dword 1",
        L"set 32 " + kCapture + L"\\Capture [Since] " + kNow,
        L"set 32 " + kTreatAs + L" [] " + std::wstring(capture::kCaptureClsidText.data())}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m = Registered();
    m.files[kServer].machine =
        c.view == RegistryView::Bits32 ? machine::kMachineX86 : machine::kMachineX64;
    if (!c.withThreadingModel) {
      m.keys[{ClassesRoot::Machine, c.view, kComponent + L"\\InprocServer32"}].erase(
          L"ThreadingModel");
    }
    if (c.folderStands) m.folders.insert(kFolder);
    const RegistryView other =
        c.view == RegistryView::Bits32 ? RegistryView::Bits64 : RegistryView::Bits32;
    std::map<Key, RegistryValues> otherBefore;
    for (const auto& [key, values] : m.keys) {
      if (std::get<1>(key) == other) otherBefore[key] = values;
    }
    capturectl::CaptureRequest request = Request(c.view);
    request.redactTexts = c.redact;
    const capturectl::CaptureResult result = capturectl::CaptureOn(request, SystemOf(m));
    EXPECT_EQ(result.outcome, CaptureOutcome::Done) << result.text;
    EXPECT_EQ(m.log, c.log);
    std::map<Key, RegistryValues> otherAfter;
    for (const auto& [key, values] : m.keys) {
      if (std::get<1>(key) == other) otherAfter[key] = values;
    }
    EXPECT_EQ(otherAfter, otherBefore);
  }
}

TEST(CaptureOn, SaysWhatItDidAndWhatTheFilesHold) {
  const struct {
    const char* name;
    bool redact;
    bool folderStands;
    bool restricted;
    std::string text;
  } cases[] = {
      {"folder_made", false, false, false,
       "Capture on for 64-bit programs since 2026-12-20T18:40:00Z.\n"
       "Every process that creates the key's component writes a capture file into "
       "C:\\Data\\Captures (at most 100 files, each cut after 4194304 bytes).\n"
       "The folder was made; only Administrators and SYSTEM may open it.\n"
       "The files hold the key's texts as they are (signatures, tokens, taxpayer data), never the "
       "password; --redact-texts masks the texts.\n"
       "Reproduce the failure, then turn the capture off: sorvi-call capture off --bitness 64\n"},
      {"restricted_folder_stands_redacted", true, true, true,
       "Capture on for 64-bit programs since 2026-12-20T18:40:00Z.\n"
       "Every process that creates the key's component writes a capture file into "
       "C:\\Data\\Captures (at most 100 files, each cut after 4194304 bytes).\n"
       "The key's texts are masked in the files (--redact-texts); the password is never "
       "written.\n"
       "Reproduce the failure, then turn the capture off: sorvi-call capture off --bitness 64\n"},
      {"open_folder_stands", false, true, false,
       "Capture on for 64-bit programs since 2026-12-20T18:40:00Z.\n"
       "Every process that creates the key's component writes a capture file into "
       "C:\\Data\\Captures (at most 100 files, each cut after 4194304 bytes).\n"
       "Warning: C:\\Data\\Captures stood already and grants access to others than "
       "Administrators, SYSTEM and this user: they can read the capture files. Choose another "
       "folder with --folder, or restrict its access.\n"
       "The files hold the key's texts as they are (signatures, tokens, taxpayer data), never the "
       "password; --redact-texts masks the texts.\n"
       "Reproduce the failure, then turn the capture off: sorvi-call capture off --bitness 64\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m = Registered();
    if (c.folderStands) m.folders.insert(kFolder);
    m.contents[kFolder].restricted = c.restricted;
    capturectl::CaptureRequest request = Request();
    request.redactTexts = c.redact;
    const capturectl::CaptureResult result = capturectl::CaptureOn(request, SystemOf(m));
    EXPECT_EQ(result.outcome, CaptureOutcome::Done);
    EXPECT_EQ(result.text, c.text);
  }
}

// Whichever change fails, what came before it is taken back: both views and
// the folders are as they were.
TEST(CaptureOn, AFailureHalfWayTakesEverythingBack) {
  Machine done = Registered();
  ASSERT_EQ(capturectl::CaptureOn(Request(), SystemOf(done)).outcome, CaptureOutcome::Done);
  const int steps = done.changes;
  ASSERT_EQ(steps, 7);
  for (int failing = 1; failing <= steps; ++failing) {
    SCOPED_TRACE(failing);
    Machine m = Registered();
    const auto before = m.keys;
    const auto folders = m.folders;
    m.failAt = failing;
    const capturectl::CaptureResult result = capturectl::CaptureOn(Request(), SystemOf(m));
    EXPECT_EQ(result.outcome, CaptureOutcome::Failed);
    EXPECT_TRUE(result.text.ends_with(
        " (system error 5). What was done before is taken back: nothing changed.\n"))
        << result.text;
    EXPECT_EQ(m.keys, before);
    EXPECT_EQ(m.folders, folders);
  }
  Machine m = Registered();
  m.failAt = 7;
  EXPECT_EQ(capturectl::CaptureOn(Request(), SystemOf(m)).text,
            "Writing " + Hklm(kTreatAs) +
                " in the 64-bit registry view failed (system error 5). What was done before is "
                "taken back: nothing changed.\n");
}

TEST(CaptureOn, SaysWhatStandsWhenTakingBackFails) {
  {
    Machine m = Registered();
    m.failAt = 7;  // the TreatAs
    m.failingRemovals = {kCapture};
    const capturectl::CaptureResult result = capturectl::CaptureOn(Request(), SystemOf(m));
    EXPECT_EQ(result.outcome, CaptureOutcome::Failed);
    EXPECT_EQ(result.text, "Writing " + Hklm(kTreatAs) +
                               " in the 64-bit registry view failed (system error 5); taking back "
                               "what was done failed too (" +
                               Hklm(kCapture) +
                               ": system error 5): run sorvi-call capture off --bitness 64 as "
                               "administrator.\n");
    EXPECT_EQ(m.keys.count({ClassesRoot::Machine, RegistryView::Bits64, kTreatAs}), 0u);
  }
  {
    Machine m = Registered();
    m.files[kFolder] = {true, false, 0};  // a file where the folder must be
    const auto before = m.keys;
    const capturectl::CaptureResult result = capturectl::CaptureOn(Request(), SystemOf(m));
    EXPECT_EQ(result.outcome, CaptureOutcome::Failed);
    EXPECT_EQ(result.text,
              "The folder C:\\Data\\Captures could not be made: the file C:\\Data\\Captures "
              "stands where a folder must be. What was done before is taken back: nothing "
              "changed.\n");
    EXPECT_EQ(m.keys, before);
  }
}

TEST(CaptureOff, OnEveryState) {
  const std::string foreignNote =
      "The component's class has a TreatAs in the 64-bit registry view that is not a capture's "
      "(" +
      Hklm(kTreatAs) +
      ", naming {0B5A2C52-3EB9-470A-96E2-6C6D4570E40E}): capture leaves it as it is.\n";
  const std::string userNote =
      "The component's class has a TreatAs for this user in the 64-bit registry view "
      "(HKCU\\Software\\Classes\\" +
      win::ToUtf8(kTreatAs) +
      ", naming {0B5A2C52-3EB9-470A-96E2-6C6D4570E40E}), which COM follows before the machine's: "
      "capture leaves it as it is.\n";
  const std::string captureOff =
      "Capture off for 64-bit programs, on since 2026-12-20T18:40:00Z.\n";
  const struct {
    const char* name;
    std::function<Machine()> arrange;
    CaptureOutcome outcome;
    std::string text;
    std::vector<std::wstring> log;
    bool leavesRegistered;  // the machine ends as Registered() made it
  } cases[] = {
      {"nothing_on",
       Registered,
       CaptureOutcome::Done,
       "No capture is on for 64-bit programs: nothing to turn off.\n",
       {},
       true},
      {"nothing_on_not_elevated",
       [] {
         Machine m = Registered();
         m.elevated = false;
         return m;
       },
       CaptureOutcome::Done,
       "No capture is on for 64-bit programs: nothing to turn off.\n",
       {},
       true},
      {"on_without_files",
       CapturedAt64,
       CaptureOutcome::Done,
       captureOff + "No capture file is in C:\\Data\\Captures.\n",
       {L"remove 64 " + kTreatAs, L"remove 64 " + kCapture},
       true},
      {"on_with_files",
       [] {
         Machine m = CapturedAt64();
         m.contents[kFolder].files = 3;
         m.contents[kFolder].bytes = 12345;
         return m;
       },
       CaptureOutcome::Done,
       captureOff +
           "The capture files stay in C:\\Data\\Captures: 3 files, 12345 bytes. Send them to "
           "support, then delete them.\n",
       {L"remove 64 " + kTreatAs, L"remove 64 " + kCapture},
       true},
      {"on_with_one_file",
       [] {
         Machine m = CapturedAt64();
         m.contents[kFolder].files = 1;
         m.contents[kFolder].bytes = 1;
         return m;
       },
       CaptureOutcome::Done,
       captureOff +
           "The capture files stay in C:\\Data\\Captures: 1 file, 1 byte. Send them to support, "
           "then delete them.\n",
       {L"remove 64 " + kTreatAs, L"remove 64 " + kCapture},
       true},
      // Its file's state does not matter: it is never loaded or asked.
      {"on_with_the_dll_gone",
       [] {
         Machine m = CapturedAt64();
         m.files.clear();
         return m;
       },
       CaptureOutcome::Done,
       captureOff + "No capture file is in C:\\Data\\Captures.\n",
       {L"remove 64 " + kTreatAs, L"remove 64 " + kCapture},
       true},
      {"treat_as_of_other_software_stays",
       [] {
         Machine m = Registered();
         m.keys[{ClassesRoot::Machine, RegistryView::Bits64, kTreatAs}] = {{L"", kOther}};
         return m;
       },
       CaptureOutcome::Done,
       "No capture is on for 64-bit programs: nothing to turn off.\n" + foreignNote,
       {},
       false},
      {"treat_as_of_this_user_stays",
       [] {
         Machine m = CapturedAt64();
         m.keys[{ClassesRoot::User, RegistryView::Bits64, kTreatAs}] = {{L"", kOther}};
         return m;
       },
       CaptureOutcome::Done,
       captureOff + "No capture file is in C:\\Data\\Captures.\n" + userNote,
       {L"remove 64 " + kTreatAs, L"remove 64 " + kCapture},
       false},
      {"left_over_registration",
       [] {
         Machine m = CapturedAt64();
         m.keys.erase({ClassesRoot::Machine, RegistryView::Bits64, kTreatAs});
         return m;
       },
       CaptureOutcome::Done,
       "No capture was on for 64-bit programs; the capture component's registration, left from a "
       "capture not ended cleanly, is removed.\nNo capture file is in C:\\Data\\Captures.\n",
       {L"remove 64 " + kCapture},
       true},
      {"on_not_elevated",
       [] {
         Machine m = CapturedAt64();
         m.elevated = false;
         return m;
       },
       CaptureOutcome::Refused,
       "Turning a capture on or off changes the machine's registry, and this program does not "
       "run elevated: run it from a prompt started with \"Run as administrator\".\n",
       {},
       false},
      {"treat_as_cannot_be_removed",
       [] {
         Machine m = CapturedAt64();
         m.failingRemovals = {kTreatAs};
         return m;
       },
       CaptureOutcome::Failed,
       "Removing " + Hklm(kTreatAs) +
           " from the 64-bit registry view failed (system error 5): the capture is still on.\n",
       {L"remove 64 " + kTreatAs},
       false},
      {"registration_cannot_be_removed",
       [] {
         Machine m = CapturedAt64();
         m.failingRemovals = {kCapture};
         return m;
       },
       CaptureOutcome::Failed,
       "Removing " + Hklm(kCapture) +
           " from the 64-bit registry view failed (system error 5): the TreatAs is gone, so "
           "nothing is captured any more, but the capture component stays registered; run "
           "sorvi-call capture off --bitness 64 again.\n",
       {L"remove 64 " + kTreatAs, L"remove 64 " + kCapture},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m = c.arrange();
    const auto before = m.keys;
    const capturectl::CaptureResult result =
        capturectl::CaptureOff(RegistryView::Bits64, SystemOf(m));
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(m.log, c.log);
    if (c.leavesRegistered) {
      EXPECT_EQ(m.keys, Registered().keys);
    }
    if (c.log.empty()) {
      EXPECT_EQ(m.keys, before);
    }
  }
}

// On, then off: the registry of both views is exactly as before, whatever
// the view and whatever else stands there.
TEST(CaptureOnThenOff, LeavesBothViewsAsTheyWere) {
  for (const RegistryView view : {RegistryView::Bits32, RegistryView::Bits64}) {
    for (const bool foreignInOtherView : {false, true}) {
      SCOPED_TRACE(std::to_string(view == RegistryView::Bits32 ? 32 : 64) +
                   (foreignInOtherView ? " beside a TreatAs in the other view" : ""));
      Machine m = Registered();
      m.files[kServer].machine =
          view == RegistryView::Bits32 ? machine::kMachineX86 : machine::kMachineX64;
      const RegistryView other =
          view == RegistryView::Bits32 ? RegistryView::Bits64 : RegistryView::Bits32;
      if (foreignInOtherView) m.keys[{ClassesRoot::Machine, other, kTreatAs}] = {{L"", kOther}};
      const auto before = m.keys;
      ASSERT_EQ(capturectl::CaptureOn(Request(view), SystemOf(m)).outcome, CaptureOutcome::Done);
      EXPECT_NE(m.keys, before);
      ASSERT_EQ(capturectl::CaptureOff(view, SystemOf(m)).outcome, CaptureOutcome::Done);
      EXPECT_EQ(m.keys, before);
    }
  }
}

TEST(CaptureStatus, OnEveryState) {
  const std::string on = "Capture for 64-bit programs: on since 2026-12-20T18:40:00Z.\n";
  const std::string folder =
      "Folder: C:\\Data\\Captures, 2 capture files, 4096 bytes (at most 100 files, each cut after "
      "4194304 bytes); the newest is capture-20261220T184100Z-77-64.jsonl.\n";
  const std::string texts = "Texts: written as they are (signatures, tokens, taxpayer data).\n";
  const std::string component = "Capture component: C:\\Tools\\sorvi-capture.dll.\n";
  const std::string closing =
      "Turn it off when the case is closed: sorvi-call capture off --bitness 64\n";
  const std::string broken =
      ", so every creation of the key's component for 64-bit programs fails while the capture is "
      "on: run sorvi-call capture off --bitness 64 now.\n";
  const auto withFiles = [] {
    Machine m = CapturedAt64();
    m.contents[kFolder].files = 2;
    m.contents[kFolder].bytes = 4096;
    m.contents[kFolder].newest = L"capture-20261220T184100Z-77-64.jsonl";
    return m;
  };
  const struct {
    const char* name;
    std::function<Machine()> arrange;
    std::string text;
  } cases[] = {
      {"off", Registered, "Capture for 64-bit programs: off.\n"},
      {"on_with_files", withFiles, on + folder + texts + component + closing},
      {"on_redacted_into_an_empty_folder",
       [] {
         Machine m = Registered();
         capturectl::CaptureRequest request = Request();
         request.redactTexts = true;
         capturectl::CaptureOn(request, SystemOf(m));
         return m;
       },
       on +
           "Folder: C:\\Data\\Captures, 0 capture files, 0 bytes (at most 100 files, each cut "
           "after 4194304 bytes).\nTexts: masked (--redact-texts).\n" +
           component + closing},
      {"on_with_the_folder_gone",
       [] {
         Machine m = CapturedAt64();
         m.folders.erase(kFolder);
         return m;
       },
       on + "Folder: C:\\Data\\Captures, which does not exist: no capture file is written.\n" +
           texts + component + closing},
      {"on_with_the_folder_made_a_link",
       [] {
         Machine m = CapturedAt64();
         m.contents[kFolder].link = true;
         return m;
       },
       on +
           "Folder: C:\\Data\\Captures, which is a link or a junction: no capture file is "
           "written.\n" +
           texts + component + closing},
      {"on_into_an_open_folder",
       [&withFiles] {
         Machine m = withFiles();
         m.contents[kFolder].restricted = false;
         return m;
       },
       on + folder +
           "Warning: C:\\Data\\Captures grants access to others than Administrators, SYSTEM and "
           "this user: they can read the capture files.\n" +
           texts + component + closing},
      {"on_with_the_dll_gone",
       [&withFiles] {
         Machine m = withFiles();
         m.files.clear();
         return m;
       },
       on + folder + texts +
           "Warning: the capture component's file C:\\Tools\\sorvi-capture.dll is gone" + broken +
           closing},
      {"on_without_the_capture_registration",
       [] {
         Machine m = CapturedAt64();
         m.keys.erase({ClassesRoot::Machine, RegistryView::Bits64, kCapture});
         m.keys.erase({ClassesRoot::Machine, RegistryView::Bits64, kCapture + L"\\InprocServer32"});
         m.keys.erase({ClassesRoot::Machine, RegistryView::Bits64, kCapture + L"\\Capture"});
         return m;
       },
       "Capture for 64-bit programs: on.\nWarning: the capture's settings (" +
           Hklm(kCapture + L"\\Capture") +
           ") name no folder: no capture file is written.\nWarning: the capture component is not "
           "registered (" +
           Hklm(kCapture + L"\\InprocServer32") + ")" + broken + closing},
      {"left_over_registration",
       [] {
         Machine m = CapturedAt64();
         m.keys.erase({ClassesRoot::Machine, RegistryView::Bits64, kTreatAs});
         return m;
       },
       "Capture for 64-bit programs: off.\nThe capture component is still registered (" +
           Hklm(kCapture) +
           "), left from a capture not ended cleanly: sorvi-call capture off --bitness 64 "
           "removes it.\n"},
      {"treat_as_of_other_software",
       [] {
         Machine m = Registered();
         m.keys[{ClassesRoot::Machine, RegistryView::Bits64, kTreatAs}] = {{L"", kOther}};
         return m;
       },
       "Capture for 64-bit programs: off.\nThe component's class has a TreatAs in the 64-bit "
       "registry view that is not a capture's (" +
           Hklm(kTreatAs) +
           ", naming {0B5A2C52-3EB9-470A-96E2-6C6D4570E40E}): capture leaves it as it is.\n"},
      // Registry class ids may come in lower case.
      {"on_named_in_lower_case",
       [&withFiles] {
         Machine m = withFiles();
         std::wstring lower = capture::kCaptureClsidText.data();
         for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
         m.keys[{ClassesRoot::Machine, RegistryView::Bits64, kTreatAs}] = {{L"", lower}};
         return m;
       },
       on + folder + texts + component + closing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m = c.arrange();
    m.log.clear();
    const capturectl::CaptureResult result =
        capturectl::CaptureStatus(RegistryView::Bits64, SystemOf(m));
    EXPECT_EQ(result.outcome, CaptureOutcome::Done);
    EXPECT_EQ(result.text, c.text);
    EXPECT_TRUE(m.log.empty());
  }
}

// The system's own reading of a folder that is a link, and of one that is
// none: the links are made beside this test.
TEST(SystemCapture, TellsAFolderThatIsALink) {
  const wchar_t* const root = _wgetenv(L"SORVI_LINKS");
  ASSERT_NE(root, nullptr) << "SORVI_LINKS names the links made for this test";
  const capturectl::CaptureSystem system = capturectl::SystemCapture();
  const capturectl::FolderFacts link = system.readFolder(std::wstring(root) + L"\\folder-link");
  EXPECT_TRUE(link.link);
  EXPECT_EQ(link.files, 0u) << "nothing of a link is read";
  const capturectl::FolderFacts real = system.readFolder(std::wstring(root) + L"\\real");
  EXPECT_TRUE(real.exists);
  EXPECT_FALSE(real.link);
  EXPECT_EQ(real.files, 1u);
}

// The state a reader such as doctor takes from the machine.
TEST(CaptureState, ReadsWhatOnWrote) {
  Machine m = CapturedAt64();
  m.contents[kFolder].files = 1;
  const capturectl::CaptureState state =
      capturectl::ReadCaptureState(RegistryView::Bits64, SystemOf(m));
  EXPECT_TRUE(state.on);
  EXPECT_TRUE(state.registered);
  EXPECT_EQ(state.server, kServer);
  EXPECT_TRUE(state.serverExists);
  ASSERT_TRUE(state.settings);
  EXPECT_EQ(state.settings->folder, kFolder);
  EXPECT_EQ(state.settings->redactTexts, false);
  EXPECT_EQ(state.settings->since, kNow);
  EXPECT_EQ(state.folder.files, 1u);
  EXPECT_FALSE(state.otherTreatAs);
  EXPECT_FALSE(state.userTreatAs);
  const capturectl::CaptureState other =
      capturectl::ReadCaptureState(RegistryView::Bits32, SystemOf(m));
  EXPECT_FALSE(other.on);
  EXPECT_FALSE(other.registered);
}

}  // namespace
