#include "sim/journal.h"

#include <oleauto.h>

#include <json/writer.h>

#include <cstdio>

#include "sim/simulated_key.h"
#include "sim/text.h"
#include "win/code_page.h"
#include "win/unique_resource.h"

namespace sim {

namespace {

std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

std::string HresultText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// Keys in a fixed order (slot first), which a map-backed writer would sort.
std::string Line(const JournalEntry& entry) {
  std::string line = "{\"slot\":" + std::to_string(entry.slot);
  line += ",\"method\":" + Compact(entry.method);
  line += ",\"args\":" + Compact(entry.args);
  line += ",\"hr\":\"" + HresultText(entry.hr) + "\"";
  line += ",\"out\":" + Compact(entry.out);
  if (!entry.error.empty()) line += ",\"error\":" + Compact(entry.error);
  if (entry.instance != 0) line += ",\"instance\":" + std::to_string(entry.instance);
  if (!entry.violation.empty()) line += ",\"violation\":" + Compact(entry.violation);
  if (!entry.divergence.isNull()) {
    line += ",\"" + std::string(kDivergenceMember) + "\":" + Compact(entry.divergence);
  }
  line += ",\"pid\":" + std::to_string(GetCurrentProcessId()) + "}\n";
  return line;
}

void AppendLine(const std::string& line) {
  const std::wstring path = EnvironmentValue(kJournalVariable);
  if (path.empty()) return;
  const win::UniqueFileHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  DWORD written = 0;
  WriteFile(file.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace

Json::Value JournalText(BSTR text) {
  if (text == nullptr) return Json::Value();
  return win::ToUtf8(std::wstring_view(text, SysStringLen(text)));
}

void AppendJournal(const JournalEntry& entry) noexcept {
  try {
    AppendLine(Line(entry));
  } catch (...) {
    // The journal is a witness; a call never fails because of it.
  }
}

void AppendEvent(const std::string& name, const EventMembers& members) noexcept {
  try {
    std::string line = "{\"event\":" + Compact(name);
    for (const auto& [key, value] : members) {
      line.append(",").append(Compact(key)).append(":").append(Compact(value));
    }
    line += ",\"pid\":" + std::to_string(GetCurrentProcessId()) + "}\n";
    AppendLine(line);
  } catch (...) {
  }
}

}  // namespace sim
