/*
 * Turns a finished report into text or JSON and strikes a secret out of it beforehand. MaskSecret
 * works on its own copy, so the formatters must be given what it returns. It looks for the secret
 * in its JSON-escaped form too, and takes that form from the same writer settings as
 * FormatReportJson, so both escape alike.
 */
#include "doctor/doctor_report.h"

#include <json/json.h>

namespace doctor {
namespace {

const char* StatusWord(Status status) {
  switch (status) {
    case Status::Ok: return "ok";
    case Status::Warning: return "warning";
    case Status::Problem: return "problem";
  }
  // Reached only by a value outside the enum, which is then shown as a problem.
  return "problem";
}

// The report's writer: UTF-8 as it is, two blanks per level. Sorvi's
// documents escape strings alike.
Json::StreamWriterBuilder Writer() {
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  builder["indentation"] = "  ";
  return builder;
}

// `text` as a JSON string holds it, without the quotes.
std::string JsonForm(std::string_view text) {
  const std::string quoted = Json::writeString(Writer(), Json::Value(std::string(text)));
  return quoted.substr(1, quoted.size() - 2);
}

void ReplaceAll(std::string& text, const std::string& part) {
  if (part.empty()) return;
  // The search resumes past the three asterisks just written; a secret of "*" would otherwise
  // match its own mask forever.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 3)) {
    text.replace(at, part.size(), "***");
  }
}

}  // namespace

std::string FormatReportText(const Report& report) {
  std::string text;
  for (const Finding& finding : report.findings) {
    std::string word = StatusWord(finding.status);
    // "ok" gains six blanks and "warning" one, so the texts line up; a word of eight letters would
    // touch its text.
    word.resize(8, ' ');
    text.append(word).append(finding.text).append("\n");
  }
  return text.append(report.verdict).append("\n");
}

std::string FormatReportJson(const Report& report) {
  Json::Value root(Json::objectValue);
  Json::Value& findings = root["findings"] = Json::Value(Json::arrayValue);
  for (const Finding& finding : report.findings) {
    Json::Value item(Json::objectValue);
    item["id"] = finding.id;
    item["status"] = StatusWord(finding.status);
    item["text"] = finding.text;
    Json::Value& details = item["details"] = Json::Value(Json::objectValue);
    for (const auto& [key, value] : finding.details) details[key] = value;
    findings.append(item);
  }
  root["verdict"] = report.verdict;
  root["exit_code"] = report.exitCode;
  return Json::writeString(Writer(), root) + "\n";
}

Report MaskSecret(Report report, std::string_view secret) {
  if (secret.empty()) return report;
  // A secret a"b stands in a JSON document as a\"b, which the plain form would not match.
  const std::string forms[] = {std::string(secret), JsonForm(secret)};
  const auto mask = [&forms](std::string& text) {
    for (const std::string& form : forms) ReplaceAll(text, form);
  };
  for (Finding& finding : report.findings) {
    mask(finding.text);
    for (auto& [key, value] : finding.details) mask(value);
  }
  return report;
}

}  // namespace doctor
