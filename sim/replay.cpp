#include "sim/replay.h"
#include "capture/redaction.h"

#include <mutex>
#include <utility>

namespace sim {

namespace {

struct Replay {
  std::wstring path;
  bool redacted = false;
  std::vector<capture::Event> steps;
  std::size_t next = 0;
  bool diverged = false;
};

std::mutex lock;  // guards the replay
std::optional<Replay> replay;

// The file read once per process; a scenario naming another file starts over.
std::optional<std::string> Load(const std::wstring& path) {
  if (replay && replay->path == path) return std::nullopt;
  replay.reset();
  capture::CaptureRead read = capture::ReadCaptureFile(path);
  if (!read.capture) return "the capture file to replay: " + read.error;
  Replay loaded{path, read.capture->header.redacted, {}, 0, false};
  for (capture::Event& event : read.capture->events) {
    if (capture::IsStep(event)) loaded.steps.push_back(std::move(event));
  }
  replay = std::move(loaded);
  return std::nullopt;
}

// What the file says where the step that came differs; the replay follows
// nothing more after it.
Json::Value Diverge(Replay& loaded, const std::string& came) {
  Json::Value divergence(Json::objectValue);
  divergence["recorded"] = loaded.next < loaded.steps.size()
                               ? Json::Value(capture::DescribeStep(loaded.steps[loaded.next]))
                               : Json::Value();
  divergence["came"] = came;
  if (loaded.diverged) divergence["after_divergence"] = true;
  loaded.diverged = true;
  return divergence;
}

bool Follows(const capture::Event& recorded, const capture::Event& came) {
  if (const auto* call = std::get_if<capture::Call>(&came)) {
    const auto* expected = std::get_if<capture::Call>(&recorded);
    return expected != nullptr && expected->instance == call->instance &&
           expected->method == call->method && expected->args == call->args;
  }
  const auto& forwarded = std::get<capture::Forwarded>(came);
  const auto* expected = std::get_if<capture::Forwarded>(&recorded);
  return expected != nullptr && expected->instance == forwarded.instance &&
         expected->slot == forwarded.slot;
}

// The arguments in the file's form: texts up to their first zero, a
// password by its kind alone, texts redacted when the file's are.
std::vector<capture::Datum> AsRecorded(device::CertMethod method,
                                       std::vector<capture::Datum> args) {
  for (capture::Datum& arg : args) {
    if (auto* text = std::get_if<std::wstring>(&arg)) {
      *text = std::wstring(capture::InputAsRecorded(*text));
    }
    if (method == device::CertMethod::SetCertPassword) {
      const auto* text = std::get_if<std::wstring>(&arg);
      arg = capture::PasswordDatum(text ? std::optional<std::wstring>(*text) : std::nullopt);
    } else if (auto* text = std::get_if<std::wstring>(&arg); text && replay && replay->redacted) {
      *text = capture::RedactText(*text);
    }
  }
  return args;
}

}  // namespace

ReplayCreation ReplayCreate(const std::wstring& path) {
  const std::lock_guard<std::mutex> hold(lock);
  ReplayCreation creation;
  if (std::optional<std::string> error = Load(path)) {
    creation.hr = E_INVALIDARG;
    creation.error = std::move(*error);
    return creation;
  }
  // NOLINTNEXTLINE(bugprone-unchecked-optional-access): Load has just set it.
  Replay& loaded = *replay;
  const std::size_t at = loaded.next;
  const auto* created =
      at < loaded.steps.size() ? std::get_if<capture::Created>(&loaded.steps[at]) : nullptr;
  if (loaded.diverged || created == nullptr) {
    creation.hr = E_UNEXPECTED;
    creation.divergence = Diverge(loaded, "a creation");
    return creation;
  }
  ++loaded.next;
  creation.hr = created->hr;
  creation.instance = created->instance;
  if (created->instance == 0) creation.error = "as recorded: " + created->error;
  return creation;
}

ReplayAnswer ReplayCall(int instance, std::size_t slot, std::optional<device::CertMethod> method,
                        std::vector<capture::Datum> args) {
  const std::lock_guard<std::mutex> hold(lock);
  ReplayAnswer answer;
  capture::Event came = capture::Forwarded{0, instance, slot};
  if (method)
    came = capture::Call{0, instance, *method, AsRecorded(*method, std::move(args)), S_OK, {}};
  if (!replay) {
    // A scenario naming another file made a key since: this key has none.
    answer.divergence = Json::Value(Json::objectValue);
    answer.divergence["recorded"] = Json::Value();
    answer.divergence["came"] = capture::DescribeStep(came);
    return answer;
  }
  const std::size_t at = replay->next;
  if (replay->diverged || at >= replay->steps.size() || !Follows(replay->steps[at], came)) {
    answer.divergence = Diverge(*replay, capture::DescribeStep(came));
    return answer;
  }
  ++replay->next;
  answer.matched = true;
  if (const auto* call = std::get_if<capture::Call>(&replay->steps[at])) {
    answer.hr = call->hr;
    answer.out = call->out;
    answer.exception = call->exception;
  }
  return answer;
}

}  // namespace sim
