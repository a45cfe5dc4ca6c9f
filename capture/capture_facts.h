#pragma once

#include <windows.h>

#include <cstddef>
#include <string_view>

#include "device/cert_contract.h"
#include "protocol/program.h"

// What the capture component, the tools that turn it on and off, doctor and
// the simulated key's replay agree on.
namespace capture {

// The capture component's own class. While a capture is on, the
// certificate device component's class has a TreatAs naming this one, so
// that COM hands every creation of the component to the capture component.
inline constexpr CLSID kCaptureClsid = {
    0x3824BE89, 0x1081, 0x45EB, {0x8F, 0x6A, 0xC1, 0xDA, 0xEB, 0xE1, 0xA4, 0x92}};
inline constexpr device::GuidText kCaptureClsidText = device::FormatGuid(kCaptureClsid);

// The file beside sorvi-call.exe, of each bitness.
inline constexpr std::wstring_view kCaptureDllName = L"sorvi-capture.dll";

// Under HKEY_LOCAL_MACHINE\Software\Classes, in the registry view of the
// capture's bitness: CLSID\{capture}\InprocServer32 names the DLL, and
// CLSID\{capture}\Capture holds the settings `capture on` chose.
inline constexpr std::wstring_view kSettingsKey = L"Capture";
inline constexpr std::wstring_view kFolderValue = L"Folder";            // REG_SZ
inline constexpr std::wstring_view kRedactTextsValue = L"RedactTexts";  // REG_DWORD, 0 or 1
inline constexpr std::wstring_view kSinceValue = L"Since";              // REG_SZ, UTC, ISO 8601

// Where the files go unless `capture on` names a folder: under the
// machine's program data folder.
inline constexpr std::wstring_view kDefaultFolderUnderProgramData = L"Sorvi\\Captures";

// A capture left on must not fill the disk: at most this many files in its
// folder (the oldest removed first when a new one starts), each cut after
// this many bytes.
inline constexpr std::size_t kMaxCaptureFiles = 100;
inline constexpr std::size_t kMaxCaptureFileBytes = 4u << 20;

// Capture files are named capture-<UTC time>-<process id>-<bits>.jsonl.
inline constexpr std::wstring_view kFilePrefix = L"capture-";
inline constexpr std::wstring_view kFileSuffix = L".jsonl";

// The file format, versioned: see docs/capture-format.md. A file of version 1 (no
// program named, outputs of failed calls kept) is refused, not misread.
inline constexpr std::string_view kFormatName = "sorvi-capture";
inline constexpr int kFormatVersion = 2;

// What stands where a password was; the password itself is never written.
inline constexpr std::wstring_view kPasswordMask = L"***";

// The one program whose command line a capture file keeps (its password
// masked): any other program's arguments may hold secrets in forms nothing
// here knows.
inline constexpr std::wstring_view kSorviProgram = protocol::kProgramFileName;

// A C++ exception of the GNU runtime, as a capture file names what ended a
// call: on x64 it travels as an exception of this code; on x86, which
// unwinds without one, it is given the same.
inline constexpr DWORD kGnuCxxExceptionCode = 0x20474343;

}  // namespace capture
