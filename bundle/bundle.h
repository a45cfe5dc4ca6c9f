#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bundle/zip_archive.h"
#include "capturectl/capture_control.h"
#include "doctor/doctor.h"
#include "doctor/doctor_probes.h"
#include "machine/machine_facts.h"
#include "win/folder.h"

// `sorvi-call doctor --bundle FILE`: one zip for a support ticket, with
// doctor's report, the installed binaries' facts, the newest logs, the
// capture's files and state; never a password nor an auth input. What goes
// in is decided here over a seam; the files are read and the zip is written
// behind BundleSystem.
namespace bundle {

// How much of each kind the bundle takes: the newest files first.
struct Bounds {
  std::size_t files = 0;
  unsigned long long fileBytes = 0;
  unsigned long long totalBytes = 0;
};
// A log of one request is a few hundred bytes; a capture file is cut at
// capture::kMaxCaptureFileBytes.
inline constexpr Bounds kLogBounds{5, 1u << 20, 4u << 20};
inline constexpr Bounds kCaptureBounds{20, 4u << 20, 16u << 20};

struct BundleOptions {
  std::wstring exe;                 // Sorvi.exe, as doctor was given it
  std::optional<std::wstring> pwd;  // masked wherever it would show
  bool redactTexts = false;         // the capture files' texts as --redact-texts masks them
};

// A file in a folder the bundle collects from; a link is never followed.
using FoundFile = win::FolderEntry;

struct FileRead {
  std::optional<std::string> bytes;  // nullopt: unreadable, `error` says why
  bool tooLarge = false;             // more than asked for: nothing kept
  unsigned long error = 0;
};

struct BundleSystem {
  std::function<doctor::ExeFacts(const std::wstring& path)> readExe;
  std::function<machine::SignatureFacts(const std::wstring& path)> readSignature;
  std::function<std::wstring(const std::wstring& path, machine::RegistryView)> pathForView;
  std::function<capturectl::CaptureState(machine::RegistryView)> readCaptureState;
  // The folder `capture on` takes unless told, where the files stay after
  // `capture off`; nullopt: the system makes none.
  std::function<std::optional<std::wstring>()> defaultCaptureFolder;
  std::function<bool(const std::wstring& path)> isLink;
  // The entries of `folder` matching `pattern`; nullopt: no folder stands there.
  std::function<std::optional<std::vector<FoundFile>>(const std::wstring& folder,
                                                      const std::wstring& pattern)>
      listFiles;
  // At most `most` bytes of a file that is no link, without following one.
  std::function<FileRead(const std::wstring& path, unsigned long long most)> readFile;
  std::function<std::wstring()> sorviCall;  // this program's own path
  std::function<ZipTime()> now;             // UTC
};

// Something the bundle left out, and why; UTF-8.
struct LeftOut {
  std::string what;
  std::string why;
};

struct Bundle {
  std::vector<ZipEntry> entries;
  std::vector<LeftOut> leftOut;
};

// The zip's entries for `report`, doctor's report of this PC made with the
// same Sorvi.exe and password. Every entry is searched for the password in
// each form named by SecretForms before it goes in: one that still holds it
// is left out.
Bundle MakeBundle(const doctor::Report& report, const BundleOptions& options,
                  const BundleSystem& system);

// The forms a file may hold a secret in: UTF-8, UTF-16LE, the ANSI code
// page's bytes, and its JSON-escaped forms.
std::vector<std::string> SecretForms(const std::wstring& secret);

// The lines that say what was left out, or that nothing was (LF ended).
std::string FormatLeftOut(const Bundle& bundle);

BundleSystem SystemBundle();

// Why FILE cannot be the bundle: it stands already, its folder does not,
// or it or its folder is a link; nullopt when it can be written.
enum class TargetRefusal { Exists, Link, NoFolder, FolderLink };
std::optional<TargetRefusal> RefuseTarget(const std::wstring& file);

// Writes `bytes` as the new file `file`, never over anything (CREATE_NEW);
// 0 or the system's error. A part written is removed again.
unsigned long WriteNewFile(const std::wstring& file, const std::string& bytes);

}  // namespace bundle
