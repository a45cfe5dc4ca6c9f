#include "tests/selftest/summary.h"

#include <string>

namespace selftest {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at `at` and its code point,
// or 0 when the bytes there are not one.
std::size_t SequenceAt(std::string_view text, std::size_t at, unsigned long& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned long least = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
    least = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3Fu);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

const char* Element(StepState state) {
  switch (state) {
    case StepState::Failed: return "failure";
    case StepState::Error: return "error";
    case StepState::Skipped: return "skipped";
    case StepState::Passed: break;
  }
  return nullptr;
}

// The counts as attributes. Built by appending: GCC 12 reports a false
// overlap (-Wrestrict) in chains of operator+ on strings.
std::string Counts(std::size_t tests, int failures, int errors, int skipped) {
  std::string text;
  text.append(" tests=\"").append(std::to_string(tests));
  text.append("\" failures=\"").append(std::to_string(failures));
  text.append("\" errors=\"").append(std::to_string(errors));
  text.append("\" skipped=\"").append(std::to_string(skipped)).append("\"");
  return text;
}

}  // namespace

std::string EscapeXml(std::string_view utf8, bool inAttribute) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t at = 0;
  while (at < utf8.size()) {
    unsigned long code = 0;
    const std::size_t length = SequenceAt(utf8, at, code);
    if (length == 0) {
      out += kReplacement;
      ++at;
      continue;
    }
    switch (code) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\n': out += inAttribute ? "&#10;" : "\n"; break;
      case '\r': out += "&#13;"; break;
      case '\t': out += "&#9;"; break;
      default:
        if (code < 0x20 || code == 0xFFFE || code == 0xFFFF) {
          out += kReplacement;
        } else {
          out.append(utf8.substr(at, length));
        }
    }
    at += length;
  }
  return out;
}

std::string SummaryDocument(std::string_view suite, const std::vector<Step>& steps) {
  int failures = 0;
  int errors = 0;
  int skipped = 0;
  for (const Step& step : steps) {
    failures += step.state == StepState::Failed ? 1 : 0;
    errors += step.state == StepState::Error ? 1 : 0;
    skipped += step.state == StepState::Skipped ? 1 : 0;
  }
  const std::string name = EscapeXml(suite);
  const std::string counts = Counts(steps.size(), failures, errors, skipped);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml.append("<testsuites name=\"").append(name).append("\"").append(counts).append(">\n");
  xml.append("  <testsuite name=\"").append(name).append("\"").append(counts).append(">\n");
  for (const Step& step : steps) {
    xml.append("    <testcase name=\"").append(EscapeXml(step.name));
    xml.append("\" classname=\"").append(name).append("\"");
    const char* element = Element(step.state);
    if (element == nullptr && step.detail.empty()) {
      xml.append("/>\n");
      continue;
    }
    xml.append(">\n");
    if (element != nullptr) {
      xml.append("      <").append(element).append(" message=\"").append(EscapeXml(step.message));
      if (step.detail.empty()) {
        xml.append("\"/>\n");
      } else {
        xml.append("\">").append(EscapeXml(step.detail, false));
        xml.append("</").append(element).append(">\n");
      }
    } else {
      xml.append("      <system-out>").append(EscapeXml(step.detail, false));
      xml.append("</system-out>\n");
    }
    xml.append("    </testcase>\n");
  }
  xml.append("  </testsuite>\n</testsuites>\n");
  return xml;
}

}  // namespace selftest
