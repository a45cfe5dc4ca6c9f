#include "tests/selftest/tally.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "win/code_page.h"

namespace selftest {
namespace {

bool Has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A character reference's character as UTF-8; one that names none is U+FFFD.
void AppendUtf8(std::string& out, unsigned long code) {
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  std::wstring units;
  if (code < 0x10000) {
    units += static_cast<wchar_t>(code);
  } else {
    code -= 0x10000;
    units += static_cast<wchar_t>(0xD800 + (code >> 10));
    units += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
  }
  out += win::ToUtf8(units);
}

// The value of ` key="..."` in a start tag; the blank keeps `name` from
// matching the end of `classname`.
std::optional<std::string> Attribute(std::string_view tag, std::string_view key) {
  std::string opening(" ");
  opening.append(key).append("=\"");
  const std::size_t at = tag.find(opening);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t from = at + opening.size();
  const std::size_t to = tag.find('"', from);
  if (to == std::string_view::npos) return std::nullopt;
  return UnescapeXml(tag.substr(from, to - from));
}

// GoogleTest's message is "file:line", a line break, then the summary; a
// skip's summary starts with "Skipped". What is left goes on one line, cut
// to a length a summary line can carry.
std::string OneLine(std::string message) {
  const std::size_t lineEnd = message.find('\n');
  if (lineEnd != std::string::npos) message.erase(0, lineEnd + 1);
  if (message.rfind("Skipped\n", 0) == 0) message.erase(0, 8);
  for (char& c : message) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  while (!message.empty() && message.back() == ' ') message.pop_back();
  constexpr std::size_t kLimit = 200;
  if (message.size() > kLimit) {
    std::size_t cut = kLimit;
    while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
    message.resize(cut);
    message += "...";
  }
  return message;
}

CaseNote NoteOf(std::string_view tag, std::string_view body, std::string_view element) {
  CaseNote note;
  note.name = Attribute(tag, "classname").value_or("");
  note.name.append(".").append(Attribute(tag, "name").value_or(""));
  std::string opening("<");
  opening.append(element);
  const std::size_t at = body.find(opening);
  if (at != std::string_view::npos) {
    const std::size_t end = body.find('>', at);
    const std::string_view inner =
        body.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    note.message = OneLine(Attribute(inner, "message").value_or(""));
  }
  return note;
}

}  // namespace

std::string UnescapeXml(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t amp = text.find('&', at);
    out.append(text.substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at));
    if (amp == std::string_view::npos) break;
    const std::size_t semi = text.find(';', amp);
    if (semi == std::string_view::npos) {
      out.append(text.substr(amp));
      break;
    }
    const std::string entity(text.substr(amp + 1, semi - amp - 1));
    if (entity == "amp") {
      out += '&';
    } else if (entity == "lt") {
      out += '<';
    } else if (entity == "gt") {
      out += '>';
    } else if (entity == "quot") {
      out += '"';
    } else if (entity == "apos") {
      out += '\'';
    } else if (entity.size() > 1 && entity[0] == '#') {
      const bool hex = entity[1] == 'x' || entity[1] == 'X';
      const std::string digits = entity.substr(hex ? 2 : 1);
      char* end = nullptr;
      const unsigned long code = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
      if (digits.empty() || *end != '\0') {
        out.append(text.substr(amp, semi - amp + 1));
      } else {
        AppendUtf8(out, code);
      }
    } else {
      out.append(text.substr(amp, semi - amp + 1));
    }
    at = semi + 1;
  }
  return out;
}

ProgramTally TallyResults(std::string_view xml) {
  ProgramTally tally;
  tally.complete = Has(xml, "</testsuites>");
  std::size_t at = 0;
  while ((at = xml.find("<testcase ", at)) != std::string_view::npos) {
    const std::size_t tagEnd = xml.find('>', at);
    if (tagEnd == std::string_view::npos) {
      ++tally.failed;  // an element cut short
      tally.failures.push_back({"(cut short)", "the file ends inside a test case"});
      break;
    }
    const std::string_view tag = xml.substr(at, tagEnd - at);
    std::string_view body;
    if (xml[tagEnd - 1] != '/') {
      const std::size_t close = xml.find("</testcase>", tagEnd);
      body = xml.substr(tagEnd,
                        close == std::string_view::npos ? std::string_view::npos : close - tagEnd);
    }
    if (Has(body, "<failure") || Has(body, "<error")) {
      ++tally.failed;
      tally.failures.push_back(NoteOf(tag, body, Has(body, "<failure") ? "failure" : "error"));
    } else if (Has(tag, "result=\"skipped\"")) {
      ++tally.skipped;
      tally.skips.push_back(NoteOf(tag, body, "skipped"));
    } else if (!Has(tag, "status=\"notrun\"")) {
      ++tally.passed;
    }
    at = tagEnd;
  }
  return tally;
}

}  // namespace selftest
