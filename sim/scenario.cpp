#include "sim/scenario.h"

#include <json/json.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "sim/scenario_bounds.h"
#include "sim/text.h"
#include "win/code_page.h"

namespace sim {

namespace {

// A scenario the key cannot follow: creation fails with this and the reason.
struct ScenarioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Refuse(const std::string& key, const std::string& wanted) {
  throw ScenarioError("scenario key \"" + key + "\": " + wanted);
}

HRESULT ReadHresult(const Json::Value& value, const std::string& key) {
  if (value.isInt()) return static_cast<HRESULT>(value.asInt());
  if (value.isUInt()) return static_cast<HRESULT>(value.asUInt());
  if (value.isString()) {
    const std::string text = value.asString();
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(text.c_str(), &end, 0);
    if (!text.empty() && *end == '\0' && errno == 0 && number >= INT32_MIN &&
        number <= static_cast<long long>(UINT32_MAX)) {
      return static_cast<HRESULT>(static_cast<unsigned long>(number));
    }
  }
  Refuse(key, "an HRESULT, a number or a text such as \"0x80004005\"");
}

LONG ReadLong(const Json::Value& value, const std::string& key) {
  if (!value.isInt()) Refuse(key, "a 32-bit integer");
  return value.asInt();
}

std::wstring ReadText(const Json::Value& value, const std::string& key) {
  if (!value.isString()) Refuse(key, "a text");
  return win::FromUtf8(value.asString());
}

KeyText ReadKeyText(const Json::Value& value, const std::string& key) {
  if (value.isNull()) return std::nullopt;
  return ReadText(value, key);
}

// Checked before any entry is read.
void BoundEntries(const Json::Value& value, const std::string& key, const char* what) {
  if (value.size() > kScenarioMaxEntries) {
    Refuse(key,
           std::string(what) + " of at most " + std::to_string(kScenarioMaxEntries) + " entries");
  }
}

template <typename Item, typename Reader>
std::vector<Item> ReadList(const Json::Value& value, const std::string& key, Reader read) {
  if (!value.isArray() || value.empty()) Refuse(key, "a list of at least one entry");
  BoundEntries(value, key, "a list");
  std::vector<Item> items;
  for (const Json::Value& entry : value) items.push_back(read(entry, key));
  return items;
}

device::CertMethod ReadMethod(const Json::Value& value) {
  if (value.isString()) {
    for (const device::CertMethodSlot& info : device::CertOwnMethods()) {
      if (value.asString() == info.name) return info.method;
    }
  }
  Refuse("fail", "\"method\" names one of the key's methods");
}

std::vector<FailRule> ReadFailRules(const Json::Value& value) {
  if (!value.isArray()) Refuse("fail", "a list");
  BoundEntries(value, "fail", "a list");
  std::vector<FailRule> rules;
  for (const Json::Value& entry : value) {
    if (!entry.isObject()) Refuse("fail", "a list of objects");
    FailRule rule{ReadMethod(entry["method"]), ReadLong(entry["call"], "fail"),
                  ReadHresult(entry["hr"], "fail")};
    if (rule.call < 1) Refuse("fail", "\"call\" counts from 1");
    rules.push_back(rule);
  }
  return rules;
}

std::map<LONG, KeyText> ReadFields(const Json::Value& value) {
  if (!value.isObject()) Refuse("fields", "an object of field number to text");
  BoundEntries(value, "fields", "an object");
  std::map<LONG, KeyText> fields;
  for (const std::string& number : value.getMemberNames()) {
    char* end = nullptr;
    const long field = std::strtol(number.c_str(), &end, 10);
    if (number.empty() || *end != '\0') Refuse("fields", "field numbers as keys");
    fields[static_cast<LONG>(field)] = ReadKeyText(value[number], "fields");
  }
  return fields;
}

void Apply(const Json::Value& root, Scenario& s) {
  if (!root.isObject()) throw ScenarioError("the scenario is not a JSON object");
  const std::string replay(kReplayKey);
  if (root.isMember(replay)) {
    // The recording says everything; another key would be ignored unseen.
    if (root.size() != 1) Refuse(replay, "no other key beside it");
    s.replay = ReadText(root[replay], replay);
    if (s.replay.empty()) Refuse(replay, "the path of a capture file");
    return;
  }
  for (const std::string& key : root.getMemberNames()) {
    const Json::Value& v = root[key];
    if (key == "create_hr") s.createHr = ReadHresult(v, key);
    else if (key == "query_open") s.queryOpen = ReadLong(v, key);
    else if (key == "password") s.password = ReadText(v, key);
    else if (key == "open_without_password") {
      if (!v.isBool()) Refuse(key, "true or false");
      s.openWithoutPassword = v.asBool();
    } else if (key == "open_status") s.openStatus = ReadList<LONG>(v, key, ReadLong);
    else if (key == "open_hr") s.openHr = ReadList<HRESULT>(v, key, ReadHresult);
    else if (key == "refused_status") s.refusedStatus = ReadLong(v, key);
    else if (key == "error_text") s.errorText.emplace(ReadKeyText(v, key));
    else if (key == "certificate") s.certificate = ReadKeyText(v, key);
    else if (key == "fields") s.fields = ReadFields(v);
    else if (key == "hello") s.hello = ReadKeyText(v, key);
    else if (key == "signature_prefix") s.signaturePrefix = ReadText(v, key);
    else if (key == "fail") s.fail = ReadFailRules(v);
    else if (key == "strict") {
      if (!v.isBool()) Refuse(key, "true or false");
      s.strict = v.asBool();
    } else if (key == "probe_dll") s.probeDll = ReadText(v, key);
    // A misspelt key would silently leave a default in place.
    else throw ScenarioError("unknown scenario key \"" + key + "\"");
  }
}

}  // namespace

ScenarioLoad ParseScenario(const std::string& text) {
  ScenarioLoad load;
  try {
    if (text.size() > kScenarioMaxFileBytes) {
      throw ScenarioError("the scenario file is larger than " +
                          std::to_string(kScenarioMaxFileBytes) + " bytes");
    }
    std::string_view body = text;
    if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    Json::CharReaderBuilder builder;
    builder.settings_["stackLimit"] = kScenarioMaxNesting;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    bool parsed = false;
    try {
      parsed = reader->parse(body.data(), body.data() + body.size(), &root, &errors);
    } catch (const Json::RuntimeError&) {
      // The reader throws this when values nest past stackLimit; its one
      // other cause, a key of 2^30 bytes, cannot fit in a scenario file.
      throw ScenarioError("the scenario nests more than " + std::to_string(kScenarioMaxNesting) +
                          " levels deep");
    }
    if (!parsed) throw ScenarioError("the scenario is not valid JSON: " + errors);
    Apply(root, load.scenario);
  } catch (const ScenarioError& error) {
    load.hr = E_INVALIDARG;
    load.error = error.what();
  } catch (const Json::Exception& error) {
    load.hr = E_INVALIDARG;
    load.error = std::string("the scenario cannot be read: ") + error.what();
  }
  return load;
}

ScenarioLoad LoadScenario() {
  const std::wstring path = EnvironmentValue(kScenarioVariable);
  if (path.empty()) return {};
  std::ifstream file(std::filesystem::path(path), std::ios::binary);
  if (!file) {
    ScenarioLoad load;
    load.hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    load.error = "cannot read the scenario file " + win::ToUtf8(path);
    return load;
  }
  // A chunk past the bound is enough to refuse the file; nothing more of a
  // larger one is read.
  std::string text;
  char chunk[4096];
  while (text.size() <= kScenarioMaxFileBytes) {
    const std::streamsize got = file.rdbuf()->sgetn(chunk, sizeof chunk);
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return ParseScenario(text);
}

}  // namespace sim
