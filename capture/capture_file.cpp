#include "capture/capture_file.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "app/argument_table.h"
#include "capture/capture_facts.h"
#include "win/code_page.h"

namespace capture {

namespace {

// The members' names, written once for the writer and the reader.
constexpr const char* kEventKey = "event";
constexpr const char* kCallKey = "call";
constexpr const char* kInstanceKey = "instance";
constexpr const char* kSlotKey = "slot";
constexpr const char* kMethodKey = "method";
constexpr const char* kArgsKey = "args";
constexpr const char* kHrKey = "hr";
constexpr const char* kOutKey = "out";
constexpr const char* kForwardedKey = "forwarded";
constexpr const char* kErrorKey = "error";
constexpr const char* kPasswordKey = "password";
constexpr const char* kGiven = "given";

constexpr const char* kCreateEvent = "create";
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

std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

std::string Quoted(std::string_view text) { return Compact(Json::Value(std::string(text))); }
std::string Quoted(std::wstring_view text) { return Quoted(win::ToUtf8(text)); }

std::string HresultText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

Json::Value DatumJson(const Datum& datum) {
  if (const auto* text = std::get_if<std::wstring>(&datum)) return win::ToUtf8(*text);
  if (const auto* number = std::get_if<long long>(&datum)) {
    return static_cast<Json::Int64>(*number);
  }
  if (std::holds_alternative<GivenPassword>(datum)) {
    Json::Value given(Json::objectValue);
    given[kPasswordKey] = kGiven;
    return given;
  }
  return Json::Value();
}

Json::Value DatumsJson(const std::vector<Datum>& data) {
  Json::Value list(Json::arrayValue);
  for (const Datum& datum : data) list.append(DatumJson(datum));
  return list;
}

// Members in the README's order, which a map-backed writer would sort.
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
std::string Number(long long value) { return std::to_string(value); }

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
    return Object({Member(kCallKey, Number(call.call)), Member(kInstanceKey, Number(call.instance)),
                   Member(kSlotKey, Number(static_cast<long long>(device::SlotOf(call.method)))),
                   Member(kMethodKey, Quoted(device::NameOf(call.method))),
                   Member(kArgsKey, Compact(DatumsJson(call.args))),
                   Member(kHrKey, Quoted(HresultText(call.hr))),
                   Member(kOutKey, Compact(DatumJson(call.out)))});
  }
  std::string operator()(const Forwarded& forwarded) const {
    return Object({Member(kCallKey, Number(forwarded.call)),
                   Member(kInstanceKey, Number(forwarded.instance)),
                   Member(kSlotKey, Number(static_cast<long long>(forwarded.slot))),
                   Member(kForwardedKey, "true")});
  }
  std::string operator()(const QueriedInterface& queried) const {
    return Object(
        {EventMember(kQueryInterfaceEvent), Member(kInstanceKey, Number(queried.instance)),
         Member("iid", Quoted(queried.iid)), Member(kHrKey, Quoted(HresultText(queried.hr)))});
  }
  std::string operator()(const Released& released) const {
    return Object({EventMember(kReleaseEvent), Member(kInstanceKey, Number(released.instance)),
                   Member("count", Number(released.count))});
  }
  std::string operator()(const Ended&) const { return Object({EventMember(kEndEvent)}); }
  std::string operator()(const Truncated& truncated) const {
    return Object({EventMember(kTruncatedEvent),
                   Member("bytes", Number(static_cast<long long>(truncated.bytes)))});
  }
};

// ---- reading ----

const Json::Value& Required(const Json::Value& line, const char* key) {
  if (!line.isMember(key)) throw FormatError(std::string("no \"") + key + "\"");
  return line[key];
}

long long ReadInteger(const Json::Value& line, const char* key) {
  const Json::Value& value = Required(line, key);
  if (!value.isInt64()) throw FormatError(std::string("\"") + key + "\" is not an integer");
  return value.asInt64();
}

int ReadCount(const Json::Value& line, const char* key) {
  const long long value = ReadInteger(line, key);
  if (value < 0 || value > INT32_MAX) {
    throw FormatError(std::string("\"") + key + "\" is out of range");
  }
  return static_cast<int>(value);
}

std::string ReadString(const Json::Value& line, const char* key) {
  const Json::Value& value = Required(line, key);
  if (!value.isString()) throw FormatError(std::string("\"") + key + "\" is not a text");
  return value.asString();
}

bool ReadBool(const Json::Value& line, const char* key) {
  const Json::Value& value = Required(line, key);
  if (!value.isBool()) throw FormatError(std::string("\"") + key + "\" is not true or false");
  return value.asBool();
}

HRESULT ReadHresult(const Json::Value& line) {
  const std::string text = ReadString(line, kHrKey);
  const bool shaped = text.size() == 10 && text.starts_with("0x") &&
                      std::all_of(text.begin() + 2, text.end(), [](char c) {
                        return std::isxdigit(static_cast<unsigned char>(c));
                      });
  if (!shaped) throw FormatError("\"hr\" is not 0x and eight hex digits");
  return static_cast<HRESULT>(std::stoul(text.substr(2), nullptr, 16));
}

Datum ReadDatum(const Json::Value& value) {
  if (value.isNull()) return std::monostate{};
  if (value.isString()) return win::FromUtf8(value.asString());
  if (value.isInt64()) return static_cast<long long>(value.asInt64());
  if (value.isObject() && value.size() == 1 && value[kPasswordKey] == kGiven) {
    return GivenPassword{};
  }
  throw FormatError("a value that is none of null, a text, an integer, {\"password\":\"given\"}");
}

device::CertMethod ReadMethod(const Json::Value& line) {
  const std::string name = ReadString(line, kMethodKey);
  const long long slot = ReadInteger(line, kSlotKey);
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

Event ReadCallLine(const Json::Value& line) {
  if (line.isMember(kForwardedKey)) {
    if (!ReadBool(line, kForwardedKey)) throw FormatError("\"forwarded\" is not true");
    const long long slot = ReadInteger(line, kSlotKey);
    if (slot < 0 || static_cast<unsigned long long>(slot) >= device::kCertSlotCount) {
      throw FormatError("\"slot\" is outside the component's table");
    }
    return Forwarded{ReadCount(line, kCallKey), ReadCount(line, kInstanceKey),
                     static_cast<std::size_t>(slot)};
  }
  Call call;
  call.call = ReadCount(line, kCallKey);
  call.instance = ReadCount(line, kInstanceKey);
  call.method = ReadMethod(line);
  const Json::Value& args = Required(line, kArgsKey);
  if (!args.isArray()) throw FormatError("\"args\" is not a list");
  for (const Json::Value& arg : args) call.args.push_back(ReadDatum(arg));
  call.hr = ReadHresult(line);
  call.out = ReadDatum(Required(line, kOutKey));
  return call;
}

Event ReadEventLine(const Json::Value& line) {
  const std::string name = ReadString(line, kEventKey);
  if (name == kCreateEvent) {
    Created created{ReadCount(line, kInstanceKey), ReadHresult(line), {}};
    if (created.instance == 0) created.error = ReadString(line, kErrorKey);
    return created;
  }
  if (name == kQueryInterfaceEvent) {
    return QueriedInterface{ReadCount(line, kInstanceKey), ReadString(line, "iid"),
                            ReadHresult(line)};
  }
  if (name == kReleaseEvent) {
    return Released{ReadCount(line, kInstanceKey), static_cast<long>(ReadInteger(line, "count"))};
  }
  if (name == kEndEvent) return Ended{};
  if (name == kTruncatedEvent) {
    return Truncated{static_cast<std::uint64_t>(ReadCount(line, "bytes"))};
  }
  throw FormatError("an event this format does not know: \"" + name + "\"");
}

PasswordKind ReadPasswordKind(const Json::Value& line) {
  const std::string name = ReadString(line, kPasswordKey);
  for (std::size_t i = 0; i < std::size(kPasswordNames); ++i) {
    if (name == kPasswordNames[i]) return static_cast<PasswordKind>(i);
  }
  throw FormatError("\"password\" is none of absent, empty, given");
}

// The format and the version first: a file of another kind is refused as
// such, not for its first unknown member.
Header ReadHeader(const Json::Value& line) {
  if (!line.isObject() || !line["format"].isString() ||
      line["format"].asString() != std::string(kFormatName)) {
    throw OtherFormat(kNoHeader);
  }
  const long long version = ReadInteger(line, "version");
  if (version != kFormatVersion) {
    throw OtherFormat("a capture file of version " + std::to_string(version) + "; version " +
                      std::to_string(kFormatVersion) + " is read here");
  }
  Header header;
  header.bits = ReadCount(line, "bits");
  if (header.bits != 32 && header.bits != 64) throw FormatError("\"bits\" is neither 32 nor 64");
  header.pid = static_cast<unsigned long>(ReadInteger(line, "pid"));
  header.time = ReadString(line, "time");
  header.redacted = ReadBool(line, "redacted");
  header.command = win::FromUtf8(ReadString(line, "command"));
  const Json::Value& arguments = Required(line, "arguments");
  if (!arguments.isArray()) throw FormatError("\"arguments\" is not a list");
  for (const Json::Value& argument : arguments) {
    if (!argument.isString()) throw FormatError("an argument is not a text");
    header.arguments.push_back(win::FromUtf8(argument.asString()));
  }
  header.password = ReadPasswordKind(line);
  const Json::Value& component = Required(line, "component");
  if (!component.isNull() && !component.isString()) {
    throw FormatError("\"component\" is neither a text nor null");
  }
  if (component.isString()) header.component = win::FromUtf8(component.asString());
  return header;
}

Json::Value ParseLine(std::string_view text) {
  Json::CharReaderBuilder builder;
  // Every line is flat; a deep one is no line of ours.
  builder.settings_["stackLimit"] = 8;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  } catch (const Json::Exception&) {
    parsed = false;
  }
  if (!parsed || !value.isObject()) throw FormatError("not a JSON object");
  return value;
}

}  // namespace

std::string FormatHeader(const Header& header) {
  Json::Value arguments(Json::arrayValue);
  for (const std::wstring& argument : header.arguments) arguments.append(win::ToUtf8(argument));
  return Object(
      {Member("format", Quoted(std::string_view(kFormatName))),
       Member("version", Number(kFormatVersion)), Member("bits", Number(header.bits)),
       Member("pid", Number(header.pid)), Member("time", Quoted(header.time)),
       Member("redacted", header.redacted ? "true" : "false"),
       Member("command", Quoted(header.command)), Member("arguments", Compact(arguments)),
       Member(kPasswordKey, Quoted(kPasswordNames[static_cast<std::size_t>(header.password)])),
       Member("component", header.component ? Quoted(*header.component) : "null")});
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
        Json::Value line;
        try {
          line = ParseLine(body);
        } catch (const FormatError&) {
          throw OtherFormat(kNoHeader);
        }
        capture.header = ReadHeader(line);
        continue;
      }
      const Json::Value line = ParseLine(body);
      if (line.isMember(kEventKey)) {
        capture.events.push_back(ReadEventLine(line));
      } else if (line.isMember(kCallKey)) {
        capture.events.push_back(ReadCallLine(line));
      } else {
        throw FormatError("neither an event nor a call");
      }
    }
  } catch (const OtherFormat& error) {
    read.error = error.what();
    return read;
  } catch (const std::exception& error) {
    // A text that is no UTF-8, or no memory left.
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
           std::to_string(call->instance) + ", args " + Compact(DatumsJson(call->args));
  }
  if (const auto* forwarded = std::get_if<Forwarded>(&event)) {
    return numbered(forwarded->call) + "slot " + std::to_string(forwarded->slot) + " on instance " +
           std::to_string(forwarded->instance) + ", forwarded";
  }
  return FormatEvent(event);
}

std::wstring RedactText(std::wstring_view text) {
  std::wstring redacted(text);
  for (wchar_t& c : redacted) {
    if (c == L',' || c == L'\0') continue;
    if (c >= L'0' && c <= L'9') c = L'9';
    else if (c >= L'a' && c <= L'z') c = L'x';
    else if (c >= L'A' && c <= L'Z') c = L'X';
    else c = L'*';
  }
  return redacted;
}

std::wstring MaskSecrets(std::wstring_view text, std::span<const std::wstring> secrets) {
  std::vector<std::wstring_view> ordered(secrets.begin(), secrets.end());
  // The longest first: a secret inside another must not leave the rest of it.
  std::sort(ordered.begin(), ordered.end(),
            [](std::wstring_view a, std::wstring_view b) { return a.size() > b.size(); });
  std::wstring masked(text);
  for (const std::wstring_view secret : ordered) {
    if (secret.empty()) continue;
    for (std::size_t at = masked.find(secret); at != std::wstring::npos;
         at = masked.find(secret, at + kPasswordMask.size())) {
      masked.replace(at, secret.size(), kPasswordMask);
    }
  }
  return masked;
}

RebuiltRequest RebuildRequest(const Capture& capture, std::wstring_view blockName,
                              std::wstring_view standInPassword) {
  const auto withValue = [](std::wstring_view key, std::wstring_view value) {
    return std::wstring(key) + L'=' + std::wstring(value);
  };
  const std::wstring masked = withValue(app::kPasswordKey, kPasswordMask);
  const std::wstring memory = withValue(app::kMemoryKey, L"");
  RebuiltRequest request;
  for (const std::wstring& argument : capture.header.arguments) {
    if (argument == masked) {
      request.arguments.push_back(withValue(app::kPasswordKey, standInPassword));
    } else if (argument.starts_with(memory)) {
      request.arguments.push_back(withValue(app::kMemoryKey, blockName));
    } else {
      request.arguments.push_back(argument);
    }
  }
  if (capture.header.command != app::kAuthCommand) return request;
  request.authInput = std::wstring();
  for (const Event& event : capture.events) {
    const auto* call = std::get_if<Call>(&event);
    if (call == nullptr || call->method != device::CertMethod::CreateAuth) continue;
    if (const auto* data =
            call->args.empty() ? nullptr : std::get_if<std::wstring>(&call->args[0])) {
      request.authInput = *data;
    }
    break;
  }
  return request;
}

Datum PasswordDatum(const std::optional<std::wstring>& password) {
  if (!password) return std::monostate{};
  if (password->empty()) return std::wstring();
  return GivenPassword{};
}

}  // namespace capture
