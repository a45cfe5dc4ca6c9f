#include "capture/capture_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "capture/capture_facts.h"
#include "capture/json_line.h"
#include "win/code_page.h"

namespace capture {

namespace {

using json::Value;
using Kind = json::Value::Kind;

// The members' names, written once for the writer and the reader.
constexpr const char* kFormatKey = "format";
constexpr const char* kVersionKey = "version";
constexpr const char* kBitsKey = "bits";
constexpr const char* kPidKey = "pid";
constexpr const char* kTimeKey = "time";
constexpr const char* kRedactedKey = "redacted";
constexpr const char* kProgramKey = "program";
constexpr const char* kCommandKey = "command";
constexpr const char* kArgumentsKey = "arguments";
constexpr const char* kComponentKey = "component";
constexpr const char* kEventKey = "event";
constexpr const char* kCallKey = "call";
constexpr const char* kInstanceKey = "instance";
constexpr const char* kSlotKey = "slot";
constexpr const char* kMethodKey = "method";
constexpr const char* kArgsKey = "args";
constexpr const char* kHrKey = "hr";
constexpr const char* kOutKey = "out";
constexpr const char* kExceptionKey = "exception";
constexpr const char* kForwardedKey = "forwarded";
constexpr const char* kErrorKey = "error";
constexpr const char* kIidKey = "iid";
constexpr const char* kCountKey = "count";
constexpr const char* kBytesKey = "bytes";
constexpr const char* kPasswordKey = "password";
constexpr const char* kGiven = "given";

constexpr const char* kCreateEvent = "create";
constexpr const char* kAggregatedEvent = "aggregated";
constexpr const char* kQueryInterfaceEvent = "query_interface";
constexpr const char* kReleaseEvent = "release";
constexpr const char* kEndEvent = "end";
constexpr const char* kTruncatedEvent = "truncated";

constexpr const char* kPasswordNames[] = {"absent", "empty", kGiven};

// A line this format does not know.
struct FormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
constexpr const char* kNoHeader = "not a capture file: its first line is no sorvi-capture header";

// A file of another kind or version: said as such, without a line number.
struct OtherFormat : FormatError {
  using FormatError::FormatError;
};

std::string Quoted(std::string_view utf8) { return json::Quote(win::FromUtf8(utf8)); }
std::string Quoted(std::wstring_view text) { return json::Quote(text); }

std::string CodeText(DWORD code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
  return text;
}
std::string HresultText(HRESULT hr) { return CodeText(static_cast<DWORD>(hr)); }

std::string Number(long long value) { return std::to_string(value); }

std::string DatumText(const Datum& datum) {
  if (const auto* text = std::get_if<std::wstring>(&datum)) return Quoted(*text);
  if (const auto* number = std::get_if<long long>(&datum)) return Number(*number);
  if (std::holds_alternative<GivenPassword>(datum)) {
    return "{" + Quoted(std::string_view(kPasswordKey)) + ":" + Quoted(std::string_view(kGiven)) +
           "}";
  }
  return "null";
}

std::string DatumsText(const std::vector<Datum>& data) {
  std::string list = "[";
  for (const Datum& datum : data) {
    if (list.size() > 1) list += ',';
    list += DatumText(datum);
  }
  return list + "]";
}

// Members in the order docs/capture-format.md gives them.
std::string Member(const char* key, const std::string& valueText) {
  return Quoted(std::string_view(key)) + ":" + valueText;
}

std::string Object(std::initializer_list<std::string> members) {
  std::string line = "{";
  for (const std::string& member : members) {
    if (line.size() > 1) line += ',';
    line += member;
  }
  return line + "}\n";
}

std::string EventMember(const char* name) { return Member(kEventKey, Quoted(name)); }

std::string CallMembers(const Call& call) {
  return Member(kCallKey, Number(call.call)) + "," + Member(kInstanceKey, Number(call.instance)) +
         "," + Member(kSlotKey, Number(static_cast<long long>(device::SlotOf(call.method)))) + "," +
         Member(kMethodKey, Quoted(device::NameOf(call.method))) + "," +
         Member(kArgsKey, DatumsText(call.args));
}

struct LineWriter {
  std::string operator()(const Created& created) const {
    if (created.instance == 0) {
      return Object({EventMember(kCreateEvent), Member(kInstanceKey, "0"),
                     Member(kHrKey, Quoted(HresultText(created.hr))),
                     Member(kErrorKey, Quoted(created.error))});
    }
    return Object({EventMember(kCreateEvent), Member(kInstanceKey, Number(created.instance)),
                   Member(kHrKey, Quoted(HresultText(created.hr)))});
  }
  std::string operator()(const Call& call) const {
    if (call.exception) {
      return Object({CallMembers(call), Member(kExceptionKey, Quoted(CodeText(*call.exception)))});
    }
    return Object({CallMembers(call), Member(kHrKey, Quoted(HresultText(call.hr))),
                   Member(kOutKey, DatumText(call.out))});
  }
  std::string operator()(const Forwarded& forwarded) const {
    return Object({Member(kCallKey, Number(forwarded.call)),
                   Member(kInstanceKey, Number(forwarded.instance)),
                   Member(kSlotKey, Number(static_cast<long long>(forwarded.slot))),
                   Member(kForwardedKey, "true")});
  }
  std::string operator()(const Aggregated& aggregated) const {
    return Object(
        {EventMember(kAggregatedEvent), Member(kHrKey, Quoted(HresultText(aggregated.hr)))});
  }
  std::string operator()(const QueriedInterface& queried) const {
    return Object(
        {EventMember(kQueryInterfaceEvent), Member(kInstanceKey, Number(queried.instance)),
         Member(kIidKey, Quoted(queried.iid)), Member(kHrKey, Quoted(HresultText(queried.hr)))});
  }
  std::string operator()(const Released& released) const {
    return Object({EventMember(kReleaseEvent), Member(kInstanceKey, Number(released.instance)),
                   Member(kCountKey, Number(released.count))});
  }
  std::string operator()(const Ended&) const { return Object({EventMember(kEndEvent)}); }
  std::string operator()(const Truncated& truncated) const {
    return Object({EventMember(kTruncatedEvent),
                   Member(kBytesKey, Number(static_cast<long long>(truncated.bytes)))});
  }
};

// ---- reading: every member of the type and range it has, no other ----

std::string Named(const char* key) { return std::string("\"") + key + "\""; }

// A line of a kind has exactly its members.
void OnlyMembers(const Value& line, std::initializer_list<const char*> keys) {
  for (const json::Member& member : line.members) {
    if (std::none_of(keys.begin(), keys.end(),
                     [&](const char* key) { return member.key == key; })) {
      throw FormatError("a member this line does not have, " + Named(member.key.c_str()));
    }
  }
}

const Value& Required(const Value& line, const char* key) {
  const Value* value = json::Find(line, key);
  if (value == nullptr) throw FormatError("no " + Named(key));
  return *value;
}

long long IntegerIn(const Value& value, const std::string& what, long long low, long long high) {
  if (value.kind != Kind::Integer) throw FormatError(what + " is not an integer");
  if (value.integer < low || value.integer > high) {
    throw FormatError(what + " is " + std::to_string(value.integer) + ", outside " +
                      std::to_string(low) + " to " + std::to_string(high));
  }
  return value.integer;
}

long long ReadInteger(const Value& line, const char* key, long long low, long long high) {
  return IntegerIn(Required(line, key), Named(key), low, high);
}

int ReadCount(const Value& line, const char* key, int low) {
  return static_cast<int>(ReadInteger(line, key, low, INT32_MAX));
}

// A text of the file; `zeros` whether it may hold a zero character, which
// only the key's own output may.
std::wstring TextIn(const Value& value, const std::string& what, bool zeros) {
  if (value.kind != Kind::Text) throw FormatError(what + " is not a text");
  if (!zeros && value.text.find(L'\0') != std::wstring::npos) {
    throw FormatError(what + " holds a zero character");
  }
  return value.text;
}

std::wstring ReadText(const Value& line, const char* key) {
  return TextIn(Required(line, key), Named(key), false);
}

bool ReadBool(const Value& line, const char* key) {
  const Value& value = Required(line, key);
  if (value.kind != Kind::Boolean) throw FormatError(Named(key) + " is not true or false");
  return value.boolean;
}

// A text of ASCII that `shape` describes: 'h' an upper-case hex digit, 'd'
// a decimal digit, anything else itself.
std::string ShapedText(const Value& line, const char* key, std::string_view shape,
                       const char* shapeName) {
  const std::wstring text = ReadText(line, key);
  bool shaped = text.size() == shape.size();
  for (std::size_t i = 0; shaped && i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (shape[i] == 'h') shaped = (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F');
    else if (shape[i] == 'd') shaped = c >= L'0' && c <= L'9';
    else shaped = c == static_cast<wchar_t>(shape[i]);
  }
  if (!shaped) throw FormatError(Named(key) + " is not " + shapeName);
  return std::string(text.begin(), text.end());
}

constexpr std::string_view kCodeShape = "0xhhhhhhhh";
constexpr const char* kCodeShapeName = "0x and eight upper-case hex digits";

DWORD ReadCode(const Value& line, const char* key) {
  return static_cast<DWORD>(
      std::stoul(ShapedText(line, key, kCodeShape, kCodeShapeName).substr(2), nullptr, 16));
}

HRESULT ReadHresult(const Value& line) { return static_cast<HRESULT>(ReadCode(line, kHrKey)); }

// What a method's arguments and output may be.
enum class Shape { Number, InputText, Password };
enum class OutShape { None, Text, Number };

struct MethodShape {
  std::vector<Shape> args;
  OutShape out = OutShape::None;
};

MethodShape ShapeOf(device::CertMethod method) {
  using device::CertMethod;
  switch (method) {
    case CertMethod::ReadOutput:
    case CertMethod::ReadErrorText: return {{}, OutShape::Text};
    case CertMethod::OpenDeviceEx:
    case CertMethod::QueryDeviceOpen: return {{}, OutShape::Number};
    case CertMethod::SetCertPassword: return {{Shape::Password}, OutShape::None};
    case CertMethod::LoadCertificate: return {{Shape::Number, Shape::Number}, OutShape::None};
    case CertMethod::CreateHello: return {{Shape::Number}, OutShape::None};
    case CertMethod::CreateAuth: return {{Shape::InputText}, OutShape::None};
    case CertMethod::ReadCertField: return {{Shape::InputText, Shape::Number}, OutShape::None};
    default: return {};
  }
}

Datum LongDatum(const Value& value, const std::string& what) {
  return IntegerIn(value, what, INT32_MIN, INT32_MAX);
}

Datum ReadArgument(const Value& value, Shape shape, const std::string& what) {
  switch (shape) {
    case Shape::Number: return LongDatum(value, what);
    case Shape::InputText:
      if (value.kind == Kind::Null) return std::monostate{};
      return TextIn(value, what, false);
    case Shape::Password:
      if (value.kind == Kind::Null) return std::monostate{};
      if (value.kind == Kind::Text && value.text.empty()) return std::wstring();
      if (value.kind == Kind::Object && value.members.size() == 1) {
        const Value* given = json::Find(value, kPasswordKey);
        if (given != nullptr && given->kind == Kind::Text && given->text == L"given") {
          return GivenPassword{};
        }
      }
      throw FormatError(what + " is none of null, \"\", {\"password\":\"given\"}");
  }
  return std::monostate{};
}

Datum ReadOutput(const Value& value, OutShape shape, const std::string& what) {
  if (value.kind == Kind::Null) return std::monostate{};
  switch (shape) {
    case OutShape::Text: return TextIn(value, what, true);
    case OutShape::Number: return LongDatum(value, what);
    case OutShape::None: break;
  }
  throw FormatError(what + " is not null");
}

device::CertMethod ReadMethod(const Value& line) {
  const std::string name = win::ToUtf8(ReadText(line, kMethodKey));
  const long long slot = ReadInteger(line, kSlotKey, 0, INT32_MAX);
  for (const device::CertMethodSlot& info : device::CertOwnMethods()) {
    if (name != info.name) continue;
    if (static_cast<long long>(info.slot) != slot) {
      throw FormatError(name + " is at slot " + std::to_string(info.slot) + ", not " +
                        std::to_string(slot));
    }
    return info.method;
  }
  throw FormatError("\"" + name + "\" is none of the component's methods");
}

Event ReadForwardedLine(const Value& line) {
  OnlyMembers(line, {kCallKey, kInstanceKey, kSlotKey, kForwardedKey});
  if (!ReadBool(line, kForwardedKey)) throw FormatError("\"forwarded\" is not true");
  const auto slot = static_cast<std::size_t>(
      ReadInteger(line, kSlotKey, 0, static_cast<long long>(device::kCertSlotCount) - 1));
  for (const device::CertMethodSlot& method : device::kCertMethods) {
    if (method.slot == slot) {
      throw FormatError("slot " + std::to_string(slot) + " is " + method.name +
                        "'s, which is recorded, not forwarded");
    }
  }
  return Forwarded{ReadCount(line, kCallKey, 1), ReadCount(line, kInstanceKey, 1), slot};
}

Event ReadCallLine(const Value& line) {
  if (json::Find(line, kForwardedKey) != nullptr) return ReadForwardedLine(line);
  Call call;
  const bool ended = json::Find(line, kExceptionKey) != nullptr;
  if (ended) {
    OnlyMembers(line, {kCallKey, kInstanceKey, kSlotKey, kMethodKey, kArgsKey, kExceptionKey});
  } else {
    OnlyMembers(line, {kCallKey, kInstanceKey, kSlotKey, kMethodKey, kArgsKey, kHrKey, kOutKey});
  }
  call.call = ReadCount(line, kCallKey, 1);
  call.instance = ReadCount(line, kInstanceKey, 1);
  call.method = ReadMethod(line);
  const MethodShape shape = ShapeOf(call.method);
  const Value& args = Required(line, kArgsKey);
  if (args.kind != Kind::List) throw FormatError("\"args\" is not a list");
  if (args.items.size() != shape.args.size()) {
    throw FormatError(std::string(device::NameOf(call.method)) + " takes " +
                      std::to_string(shape.args.size()) + " arguments, not " +
                      std::to_string(args.items.size()));
  }
  for (std::size_t i = 0; i < shape.args.size(); ++i) {
    call.args.push_back(
        ReadArgument(args.items[i], shape.args[i], "argument " + std::to_string(i + 1)));
  }
  if (ended) {
    call.exception = ReadCode(line, kExceptionKey);
    return call;
  }
  call.hr = ReadHresult(line);
  call.out = ReadOutput(Required(line, kOutKey), shape.out, Named(kOutKey));
  if (FAILED(call.hr) && !std::holds_alternative<std::monostate>(call.out)) {
    throw FormatError("a failed call with an output");
  }
  return call;
}

Event ReadEventLine(const Value& line) {
  const std::string name = win::ToUtf8(ReadText(line, kEventKey));
  if (name == kCreateEvent) {
    Created created{ReadCount(line, kInstanceKey, 0), ReadHresult(line), {}};
    if (created.instance == 0) {
      OnlyMembers(line, {kEventKey, kInstanceKey, kHrKey, kErrorKey});
      if (SUCCEEDED(created.hr)) throw FormatError("a failed creation with a success");
      created.error = win::ToUtf8(ReadText(line, kErrorKey));
    } else {
      OnlyMembers(line, {kEventKey, kInstanceKey, kHrKey});
      if (FAILED(created.hr)) throw FormatError("an instance made by a failure");
    }
    return created;
  }
  if (name == kAggregatedEvent) {
    OnlyMembers(line, {kEventKey, kHrKey});
    return Aggregated{ReadHresult(line)};
  }
  if (name == kQueryInterfaceEvent) {
    OnlyMembers(line, {kEventKey, kInstanceKey, kIidKey, kHrKey});
    return QueriedInterface{ReadCount(line, kInstanceKey, 1),
                            ShapedText(line, kIidKey, "{hhhhhhhh-hhhh-hhhh-hhhh-hhhhhhhhhhhh}",
                                       "a GUID in braces, its hex digits upper-case"),
                            ReadHresult(line)};
  }
  if (name == kReleaseEvent) {
    OnlyMembers(line, {kEventKey, kInstanceKey, kCountKey});
    return Released{ReadCount(line, kInstanceKey, 1),
                    static_cast<long>(ReadInteger(line, kCountKey, 0, 0))};
  }
  if (name == kEndEvent) {
    OnlyMembers(line, {kEventKey});
    return Ended{};
  }
  if (name == kTruncatedEvent) {
    OnlyMembers(line, {kEventKey, kBytesKey});
    return Truncated{static_cast<std::uint64_t>(
        ReadInteger(line, kBytesKey, 0, static_cast<long long>(kMaxCaptureFileBytes)))};
  }
  throw FormatError("an event this format does not know: \"" + name + "\"");
}

PasswordKind ReadPasswordKind(const Value& line) {
  const std::string name = win::ToUtf8(ReadText(line, kPasswordKey));
  for (std::size_t i = 0; i < std::size(kPasswordNames); ++i) {
    if (name == kPasswordNames[i]) return static_cast<PasswordKind>(i);
  }
  throw FormatError("\"password\" is none of absent, empty, given");
}

bool IsHeader(const Value& line) {
  const Value* format = json::Find(line, kFormatKey);
  return format != nullptr && format->kind == Kind::Text && format->text == L"sorvi-capture";
}

// The format and the version first: a file of another kind is refused as
// such, not for its first unknown member.
Header ReadHeader(const Value& line) {
  if (!IsHeader(line)) throw OtherFormat(kNoHeader);
  const Value& version = Required(line, kVersionKey);
  if (version.kind == Kind::Integer && version.integer != kFormatVersion) {
    throw OtherFormat("a capture file of version " + std::to_string(version.integer) +
                      "; version " + std::to_string(kFormatVersion) + " is read here");
  }
  IntegerIn(version, Named(kVersionKey), kFormatVersion, kFormatVersion);
  OnlyMembers(line, {kFormatKey, kVersionKey, kBitsKey, kPidKey, kTimeKey, kRedactedKey,
                     kProgramKey, kCommandKey, kArgumentsKey, kPasswordKey, kComponentKey});
  Header header;
  header.bits = ReadCount(line, kBitsKey, 0);
  if (header.bits != 32 && header.bits != 64) throw FormatError("\"bits\" is neither 32 nor 64");
  header.pid = static_cast<unsigned long>(ReadInteger(line, kPidKey, 0, UINT32_MAX));
  header.time = ShapedText(line, kTimeKey, "dddd-dd-ddTdd:dd:dd.dddZ",
                           "a UTC time of the form 2026-12-20T18:40:00.123Z");
  header.redacted = ReadBool(line, kRedactedKey);
  header.program = ReadText(line, kProgramKey);
  header.command = ReadText(line, kCommandKey);
  const Value& arguments = Required(line, kArgumentsKey);
  if (arguments.kind != Kind::List) throw FormatError("\"arguments\" is not a list");
  for (const Value& argument : arguments.items) {
    header.arguments.push_back(TextIn(argument, "an argument", false));
  }
  header.password = ReadPasswordKind(line);
  const Value& component = Required(line, kComponentKey);
  if (component.kind != Kind::Null) {
    header.component = TextIn(component, Named(kComponentKey), false);
  }
  return header;
}

Value ParseLine(std::string_view text) {
  json::ParsedLine parsed = json::ParseLine(text);
  if (!parsed.error.empty() || !parsed.object) throw FormatError(parsed.error);
  return std::move(*parsed.object);
}

}  // namespace

std::string FormatHeader(const Header& header) {
  std::string arguments = "[";
  for (const std::wstring& argument : header.arguments) {
    if (arguments.size() > 1) arguments += ',';
    arguments += Quoted(argument);
  }
  arguments += ']';
  return Object(
      {Member(kFormatKey, Quoted(kFormatName)), Member(kVersionKey, Number(kFormatVersion)),
       Member(kBitsKey, Number(header.bits)), Member(kPidKey, Number(header.pid)),
       Member(kTimeKey, Quoted(header.time)),
       Member(kRedactedKey, header.redacted ? "true" : "false"),
       Member(kProgramKey, Quoted(header.program)), Member(kCommandKey, Quoted(header.command)),
       Member(kArgumentsKey, arguments),
       Member(kPasswordKey, Quoted(kPasswordNames[static_cast<std::size_t>(header.password)])),
       Member(kComponentKey, header.component ? Quoted(*header.component) : "null")});
}

std::string FormatEvent(const Event& event) { return std::visit(LineWriter{}, event); }

CaptureRead ParseCapture(std::string_view text) {
  CaptureRead read;
  Capture capture;
  std::size_t number = 0;
  try {
    if (text.empty()) throw OtherFormat("not a capture file: it is empty");
    for (std::size_t start = 0; start < text.size();) {
      ++number;
      const std::size_t end = text.find('\n', start);
      if (number == 1 && end == std::string_view::npos) throw OtherFormat(kNoHeader);
      if (end == std::string_view::npos) throw FormatError("the line has no LF at its end");
      const std::string_view body = text.substr(start, end - start);
      start = end + 1;
      if (number == 1) {
        // A first line that is no header says so; one that is a header and
        // more is refused for what is wrong with it.
        json::ParsedLine parsed = json::ParseLine(body);
        if (!parsed.object || !IsHeader(*parsed.object)) throw OtherFormat(kNoHeader);
        if (!parsed.error.empty()) throw FormatError(parsed.error);
        capture.header = ReadHeader(*parsed.object);
        continue;
      }
      const Value line = ParseLine(body);
      if (json::Find(line, kEventKey) != nullptr) {
        capture.events.push_back(ReadEventLine(line));
      } else if (json::Find(line, kCallKey) != nullptr) {
        capture.events.push_back(ReadCallLine(line));
      } else {
        throw FormatError("neither an event nor a call");
      }
    }
  } catch (const OtherFormat& error) {
    read.error = error.what();
    return read;
  } catch (const std::exception& error) {
    // What is wrong with the line, or no memory left.
    read.error = "line " + std::to_string(number) + ": " + error.what();
    return read;
  }
  read.capture = std::move(capture);
  return read;
}

CaptureRead ReadCaptureFile(const std::wstring& path) {
  std::ifstream file(std::filesystem::path(path), std::ios::binary);
  if (!file) return {std::nullopt, "cannot read " + win::ToUtf8(path)};
  std::string text;
  char chunk[4096];
  while (text.size() <= kMaxCaptureFileBytes) {
    const std::streamsize got = file.rdbuf()->sgetn(chunk, sizeof chunk);
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  if (text.size() > kMaxCaptureFileBytes) {
    return {std::nullopt, "larger than " + std::to_string(kMaxCaptureFileBytes) +
                              " bytes, which no capture file is"};
  }
  return ParseCapture(text);
}

bool IsStep(const Event& event) {
  return std::holds_alternative<Created>(event) || std::holds_alternative<Call>(event) ||
         std::holds_alternative<Forwarded>(event);
}

std::string DescribeStep(const Event& event) {
  const auto numbered = [](int call) {
    return call == 0 ? std::string() : "call " + std::to_string(call) + ": ";
  };
  if (const auto* created = std::get_if<Created>(&event)) {
    if (created->instance == 0) return "a failed creation (" + HresultText(created->hr) + ")";
    return "the creation of instance " + std::to_string(created->instance);
  }
  if (const auto* call = std::get_if<Call>(&event)) {
    return numbered(call->call) + device::NameOf(call->method) + " (slot " +
           std::to_string(device::SlotOf(call->method)) + ") on instance " +
           std::to_string(call->instance) + ", args " + DatumsText(call->args);
  }
  if (const auto* forwarded = std::get_if<Forwarded>(&event)) {
    return numbered(forwarded->call) + "slot " + std::to_string(forwarded->slot) + " on instance " +
           std::to_string(forwarded->instance) + ", forwarded";
  }
  return FormatEvent(event);
}

bool IsSorviProgram(std::wstring_view name) {
  return CompareStringOrdinal(name.data(), static_cast<int>(name.size()), kSorviProgram.data(),
                              static_cast<int>(kSorviProgram.size()), TRUE) == CSTR_EQUAL;
}

std::wstring_view InputAsRecorded(std::wstring_view text) { return win::UpToFirstZero(text); }

Datum PasswordDatum(const std::optional<std::wstring>& password) {
  if (!password) return std::monostate{};
  if (password->empty()) return std::wstring();
  return GivenPassword{};
}

}  // namespace capture
