// The lines of the requests doctor makes, and the verdict's sentence of
// which it tried.
#include "doctor/findings.h"

#include <algorithm>

#include "client/message_table.h"
#include "client/result_view.h"
#include "doctor/message_advice.h"
#include "machine/machine_facts.h"
#include "protocol/document_keys.h"
#include "protocol/messages.h"
#include "protocol/request.h"
#include "win/code_page.h"

namespace doctor {

using client::FindMessageRowUtf8;
using client::Outcome;
using client::ParseBlockText;
using client::ParsedResult;
using client::Response;
using client::ResultView;
using machine::Decimal;
using win::FromUtf8;
using win::ToUtf8;

namespace {

std::string Summary(const ResultView& view) {
  std::string text;
  const auto add = [&text](std::string_view key, const std::optional<std::string>& value) {
    if (value) text.append(" ").append(key).append("=").append(*value);
  };
  add(protocol::kNsrshKey, view.nsrsh);
  add(protocol::kNsrmcKey, view.nsrmc);
  add(protocol::kSwjgKey, view.swjg);
  return text;
}

// "check and valid", "check, valid and hello".
std::string Listed(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    text.append(i == 0 ? "" : i + 1 == words.size() ? " and " : ", ").append(words[i]);
  }
  return text;
}

}  // namespace

Live LiveFinding(std::wstring_view command, const DoctorOptions& options,
                 const DoctorSystem& system, const std::string& cause, bool opened) {
  const std::string word = ToUtf8(command);
  // The component, not Sorvi.exe, is to blame when the creation probe says so.
  const std::string blame =
      cause.empty() ? std::string()
                    : ", because " + cause +
                          " (see the creation line): reinstall the USB key's driver package.";
  Live live{{word, Status::Problem, {}, {}}, {}};
  Finding& finding = live.finding;
  const LiveRun run = system.request(
      {options.exe, std::wstring(command),
       command == protocol::kCheckCommand ? std::nullopt : options.pwd, options.timeoutMs,
       command == protocol::kAuthCommand ? std::string(kProbeAuthInput) : std::string()});
  if (run.blockError) {
    finding.text = "No block for the " + word + " request could be made (" + *run.blockError +
                   "): close other programs and try again.";
    return live;
  }
  const Response& response = run.response;
  const unsigned long long elapsed = run.elapsedMs;
  const std::string took = " in " + Decimal(elapsed) + " ms";
  finding.details = {{"elapsed_ms", Decimal(elapsed)},
                     {"started_through_consent", YesNo(response.elevated)},
                     {"document", response.text}};

  switch (response.outcome) {
    case Outcome::StartFailed:
      finding.text = word + ": Sorvi.exe could not be started (system error " +
                     Decimal(response.error) + "): see the Sorvi.exe and elevation lines.";
      return live;
    case Outcome::TimedOut:
      finding.text =
          word + ": Sorvi.exe gave no answer within " + Decimal(options.timeoutMs) +
          (blame.empty() ? " ms: unplug the key, plug it in again and retry." : " ms" + blame);
      return live;
    case Outcome::Finished: break;
  }
  if (response.exitCode != 0) {
    finding.text = word + ": Sorvi.exe ended with exit code " + Decimal(response.exitCode) +
                   (blame.empty() ? " instead of 0, so it broke down: reinstall Sorvi.exe."
                                  : " instead of 0" + blame);
    return live;
  }
  const ParsedResult parsed = ParseBlockText(response.text);
  if (!parsed.view) {
    finding.text = word + ": the answer in the block is not a well-formed result (" + parsed.error +
                   (blame.empty() ? "): reinstall Sorvi.exe." : ")" + blame);
    return live;
  }
  const ResultView& view = *parsed.view;
  if (view.suc) {
    finding.status = Status::Ok;
    std::string said = Summary(view);
    for (const auto& [handed, what] : {std::pair{&view.hello, "a hello token"},
                                       std::pair{&view.auth, "the probe text's signature"}}) {
      if (!*handed) continue;
      live.handedOut.push_back(**handed);
      said.append(said.empty() ? " " : ", ").append(what).append(", left out of this report");
    }
    finding.text = word + " succeeded" + took + (said.empty() ? "." : ":" + said + ".");
    return live;
  }
  // A failure document always carries its msg: the parser refuses one
  // without.
  const std::string said = view.msg.value_or(std::string());
  const client::MessageRow& row = FindMessageRowUtf8(said);
  finding.details.emplace_back(protocol::kMsgKey, said);
  const std::wstring msg = FromUtf8(said);
  if (!blame.empty() &&
      (msg == protocol::kDriverMissing || msg == protocol::kComponentUnavailable)) {
    finding.text = word + " failed" + took + " with \"" + said + "\"" + blame;
    return live;
  }
  if (opened && &row == &client::kOtherMessage) {
    // The key took this password a moment ago: a text of no row is then a
    // later call's failure, not a refusal.
    finding.text = word + " failed" + took + " with \"" + said +
                   "\". valid opened the key with the same password just before, so the password "
                   "is not at fault: a call after the open failed (making the token or the "
                   "signature, reading the certificate, closing the key), and the text is the "
                   "system's for its error code. Unplug and replug the key and try again; if it "
                   "persists, pass the text on to whoever supports the key.";
    return live;
  }
  finding.text = word + " failed" + took + " with \"" + said + "\". " + std::string(row.when) +
                 " " + std::string(ActionInDoctor(row));
  return live;
}

std::vector<std::wstring_view> RequestsToMake(const DoctorOptions& options, bool startable) {
  if (!startable) return {};
  std::vector<std::wstring_view> commands{protocol::kCheckCommand};
  if (!options.pwd) return commands;
  commands.push_back(protocol::kValidCommand);
  if (!options.signProbe) return commands;
  commands.push_back(protocol::kHelloCommand);
  commands.push_back(protocol::kAuthCommand);
  return commands;
}

std::string TriedText(const std::vector<Tried>& tried, const DoctorOptions& options,
                      bool startable) {
  std::string text;
  for (std::size_t i = 0; i < tried.size();) {
    std::vector<std::string> same;
    const bool succeeded = tried[i].succeeded;
    for (; i < tried.size() && tried[i].succeeded == succeeded; ++i) {
      same.push_back(tried[i].command);
    }
    text.append(text.empty() ? "" : ", ")
        .append(Listed(same))
        .append(succeeded ? " succeeded" : " failed");
  }
  std::vector<std::string> left;
  for (const std::wstring_view command : {protocol::kCheckCommand, protocol::kValidCommand,
                                          protocol::kHelloCommand, protocol::kAuthCommand}) {
    const std::string word = ToUtf8(command);
    if (std::none_of(tried.begin(), tried.end(),
                     [&word](const Tried& made) { return made.command == word; })) {
      left.push_back(word);
    }
  }
  if (left.empty()) return text + ".";
  const std::string why = !startable ? ": there is no Sorvi.exe to start"
                          : !options.pwd
                              ? ": they need --pwd, and hello and auth --sign-probe too"
                              : ": doctor makes them only with --sign-probe, as auth signs";
  return (text.empty() ? std::string() : text + "; ") + Listed(left) + " not tried" + why + ".";
}

}  // namespace doctor
