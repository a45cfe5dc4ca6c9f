/*
 * Turns a finished Report into text or JSON and masks a secret in text that is already built. Both
 * formatters walk the findings in their given order and share StatusWord, so the two forms use the
 * same status words. MaskSecret works on any string, and its escaped form follows the JSON
 * writer's rules for quotes, backslashes and UTF-8.
 */
#include "client/doctor_report.h"

#include <json/json.h>

#include <cstdio>

namespace client {
namespace {

const char* StatusWord(Status status) {
  switch (status) {
    case Status::Ok: return "ok";
    case Status::Warning: return "warning";
    case Status::Problem: return "problem";
  }
  // Reached only by a value outside the enum, which then reads as the worst status.
  return "problem";
}

std::string JsonEscaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"') escaped += "\\\"";
    else if (c == '\\') escaped += "\\\\";
    else if (c == '\n') escaped += "\\n";
    else if (c == '\r') escaped += "\\r";
    else if (c == '\t') escaped += "\\t";
    else if (c == '\b') escaped += "\\b";
    else if (c == '\f') escaped += "\\f";
    else if (byte < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04X", byte);
      escaped += hex;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

void ReplaceAll(std::string& text, const std::string& part) {
  // An empty part would match at every position and the loop would never end.
  if (part.empty()) return;
  // The search resumes behind the three asterisks just written, so a part such as "*" is not found
  // again in its own replacement.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 3)) {
    text.replace(at, part.size(), "***");
  }
}

}  // namespace

std::string FormatReportText(const Report& report) {
  std::string text;
  for (const Finding& finding : report.findings) {
    std::string word = StatusWord(finding.status);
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
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  builder["indentation"] = "  ";
  return Json::writeString(builder, root) + "\n";
}

std::string MaskSecret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  ReplaceAll(text, std::string(secret));
  ReplaceAll(text, JsonEscaped(secret));
  return text;
}

}  // namespace client
