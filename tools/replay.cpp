#include "tools/replay.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "capture/capture_facts.h"
#include "client/parent_request.h"
#include "protocol/request.h"
#include "sim/simulated_key.h"
#include "win/code_page.h"

namespace tools {

namespace {

// The journal's steps: the creations (made, or failed on a slot -1 line) and
// the calls, in the order the key saw them.
std::vector<Json::Value> JournalSteps(std::string_view journal, std::string& error) {
  std::vector<Json::Value> steps;
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  for (std::size_t start = 0; start < journal.size();) {
    std::size_t end = journal.find('\n', start);
    if (end == std::string_view::npos) end = journal.size();
    const std::string_view line = journal.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    Json::Value value;
    std::string errors;
    if (!reader->parse(line.data(), line.data() + line.size(), &value, &errors) ||
        !value.isObject()) {
      error = "the simulated key's journal holds a line that is no JSON object";
      return {};
    }
    if (value.isMember("slot") || value["event"] == "Create") steps.push_back(std::move(value));
  }
  return steps;
}

}  // namespace

RebuiltRequest RebuildRequest(const capture::Capture& capture, std::wstring_view blockName,
                              std::wstring_view standInPassword) {
  const std::wstring masked =
      protocol::JoinArgument(protocol::kPasswordKey, capture::kPasswordMask);
  const std::wstring memory = protocol::JoinArgument(protocol::kMemoryKey, L"");
  RebuiltRequest request;
  for (const std::wstring& argument : capture.header.arguments) {
    if (argument == masked) {
      request.arguments.push_back(protocol::JoinArgument(protocol::kPasswordKey, standInPassword));
    } else if (argument.starts_with(memory)) {
      request.arguments.push_back(protocol::JoinArgument(protocol::kMemoryKey, blockName));
    } else {
      request.arguments.push_back(argument);
    }
  }
  if (capture.header.command != protocol::kAuthCommand) return request;
  request.authInput = std::wstring();
  for (const capture::Event& event : capture.events) {
    const auto* call = std::get_if<capture::Call>(&event);
    if (call == nullptr || call->method != device::CertMethod::CreateAuth) continue;
    if (const auto* data =
            call->args.empty() ? nullptr : std::get_if<std::wstring>(&call->args[0])) {
      request.authInput = *data;
    }
    break;
  }
  return request;
}

TemporaryFile::TemporaryFile(const std::wstring& suffix) {
  wchar_t folder[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  path_ =
      std::wstring(folder, length <= MAX_PATH ? length : 0) + client::UniqueBlockName() + suffix;
}

TemporaryFile::~TemporaryFile() { DeleteFileW(path_.c_str()); }

std::string ReplayScenario(const std::wstring& path) {
  Json::Value scenario(Json::objectValue);
  scenario[std::string(sim::kReplayKey)] = win::ToUtf8(path);
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, scenario);
}

ReplayVerdict CompareReplay(const capture::Capture& capture, std::string_view journal) {
  std::vector<const capture::Event*> recorded;
  for (const capture::Event& event : capture.events) {
    if (capture::IsStep(event)) recorded.push_back(&event);
  }
  const bool truncated =
      std::any_of(capture.events.begin(), capture.events.end(),
                  [](const auto& e) { return std::holds_alternative<capture::Truncated>(e); });
  const std::string cut = truncated ? " (the capture was cut at its size bound there)" : "";
  ReplayVerdict verdict;
  std::string error;
  const std::vector<Json::Value> steps = JournalSteps(journal, error);
  if (!error.empty()) return {false, error};
  std::size_t made = 0;
  for (const Json::Value& step : steps) {
    const Json::Value& divergence = step[std::string(sim::kDivergenceMember)];
    if (divergence.isNull()) {
      ++made;
      continue;
    }
    const Json::Value& expected = divergence["recorded"];
    verdict.same = false;
    verdict.difference = "Sorvi made " + divergence["came"].asString() + ", where " +
                         (expected.isString() ? "the capture recorded " + expected.asString()
                                              : "the capture recorded nothing more" + cut);
    return verdict;
  }
  if (made < recorded.size()) {
    verdict.same = false;
    verdict.difference = "the capture recorded " + capture::DescribeStep(*recorded[made]) +
                         ", which Sorvi did not make";
    if (steps.empty()) {
      verdict.difference += " (no call reached the simulated key: is it registered for " +
                            std::to_string(capture.header.bits) + "-bit programs?)";
    }
  }
  return verdict;
}

std::optional<std::string> FirstFailedCall(const capture::Capture& capture) {
  for (const capture::Event& event : capture.events) {
    const auto* call = std::get_if<capture::Call>(&event);
    if (call == nullptr || (!call->exception && SUCCEEDED(call->hr))) continue;
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX",
                  static_cast<unsigned long>(call->exception ? *call->exception
                                                             : static_cast<DWORD>(call->hr)));
    return "call " + std::to_string(call->call) + ", " + device::NameOf(call->method) +
           (call->exception ? ", ended with the exception " : ", failed with ") + code;
  }
  return std::nullopt;
}

}  // namespace tools
