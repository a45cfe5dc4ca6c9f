#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "device/cert_contract.h"

// The capture file, version 2 (docs/capture-format.md): its records, and the one
// writer and reader of its lines.
namespace capture {

// What a capture keeps of a password: whether there was one.
enum class PasswordKind { Absent, Empty, Given };

// SetCertPassword's argument when a password was given; the text is never kept.
struct GivenPassword {
  bool operator==(const GivenPassword&) const = default;
};

// One argument or output of a recorded call: null (a null BSTR, or no
// output), a text, a number, or a given password.
using Datum = std::variant<std::monostate, std::wstring, long long, GivenPassword>;

// The first line: what ran.
struct Header {
  int bits = 0;
  unsigned long pid = 0;
  std::string time;  // UTC, ISO 8601 with milliseconds
  bool redacted = false;
  std::wstring program;  // the program file's name, without its folder
  // For Sorvi.exe alone, whose arguments the capture can read: its command
  // word and its arguments after the program path. Empty for any other
  // program, whose arguments may hold anything.
  std::wstring command;
  std::vector<std::wstring> arguments;
  PasswordKind password = PasswordKind::Absent;
  std::optional<std::wstring> component;  // as registered; nullopt when none was
  bool operator==(const Header&) const = default;
};

// A creation: `instance` from 1 for a wrapper made, 0 for a failure.
struct Created {
  int instance = 0;
  HRESULT hr = S_OK;
  std::string error;  // only for a failure
  bool operator==(const Created&) const = default;
};

// A call of one of the component's own methods. One that an exception
// ended has that exception's code, and no HRESULT or output.
struct Call {
  int call = 0;  // counts the file's calls from 1; 0 in a call not yet numbered
  int instance = 0;
  device::CertMethod method = device::CertMethod::ReadOutput;
  std::vector<Datum> args;
  HRESULT hr = S_OK;
  Datum out;  // null unless the call succeeded
  std::optional<DWORD> exception = std::nullopt;
  bool operator==(const Call&) const = default;
};

// A call through any other slot, passed on unrecorded but for its slot.
struct Forwarded {
  int call = 0;
  int instance = 0;
  std::size_t slot = 0;
  bool operator==(const Forwarded&) const = default;
};

// A creation with an outer unknown: it went to the real component's class
// unwrapped, and nothing its object does is recorded.
struct Aggregated {
  HRESULT hr = S_OK;
  bool operator==(const Aggregated&) const = default;
};

struct QueriedInterface {
  int instance = 0;
  std::string iid;  // the registry's form, braces and upper-case digits
  HRESULT hr = S_OK;
  bool operator==(const QueriedInterface&) const = default;
};

struct Released {
  int instance = 0;
  long count = 0;
  bool operator==(const Released&) const = default;
};

struct Ended {
  bool operator==(const Ended&) const = default;
};

struct Truncated {
  std::uint64_t bytes = 0;
  bool operator==(const Truncated&) const = default;
};

using Event = std::variant<Created, Call, Forwarded, Aggregated, QueriedInterface, Released, Ended,
                           Truncated>;

// Each a whole line, LF included.
std::string FormatHeader(const Header& header);
std::string FormatEvent(const Event& event);

struct Capture {
  Header header;
  std::vector<Event> events;
};

// A capture file's text read back, or why it cannot be: another format or
// version, or the first line that is not exactly one of this format's (one
// object, nothing after it, each member of the type and range it has).
struct CaptureRead {
  std::optional<Capture> capture;
  std::string error;  // UTF-8
};
CaptureRead ParseCapture(std::string_view text);

// The file at `path`; one larger than a capture can be is refused unread.
CaptureRead ReadCaptureFile(const std::wstring& path);

// What a replay follows: the creations and the calls, in file order.
bool IsStep(const Event& event);

// A step for a person: "call 7: ReadCertField (slot 539) on instance 1,
// args ["x",71]"; a call numbered 0 goes without its number.
std::string DescribeStep(const Event& event);

// Whether the program named (its file name) is Sorvi.exe, whose command
// line the capture knows how to read.
bool IsSorviProgram(std::wstring_view name);

// A text a caller passed the key, as the file keeps it: up to its first
// zero, as the component reads it.
std::wstring_view InputAsRecorded(std::wstring_view text);

// SetCertPassword's argument as a capture keeps it.
Datum PasswordDatum(const std::optional<std::wstring>& password);

}  // namespace capture
