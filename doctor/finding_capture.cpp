// The capture line: a field capture in front of the component, and what
// it records.
#include "doctor/findings.h"

#include "machine/machine_facts.h"
#include "win/code_page.h"

namespace doctor {

using capturectl::CaptureSettings;
using machine::Bits;
using machine::BitsText;
using machine::Decimal;
using machine::kOwnView;
using machine::RegistryView;
using win::ToUtf8;

std::string CaptureOffCommand(RegistryView view) {
  return "sorvi-call capture off" +
         (view == kOwnView ? std::string() : " --bitness " + std::to_string(Bits(view)));
}

Finding CaptureFinding(RegistryView view, const Capture& capture,
                       const std::optional<RegistryView>& needs) {
  Finding finding{"capture", Status::Warning, {}, {}};
  const std::string bits = BitsText(view);
  const CaptureSettings& settings = capture.settings;
  const std::string folder = ToUtf8(settings.folder);
  const std::string since = ToUtf8(settings.since);
  finding.details = {
      {"view", bits},
      {"server", ToUtf8(capture.server.registration.server)},
      {"since", since},
      {"folder", folder},
      {"redact_texts", settings.redactTexts ? YesNo(*settings.redactTexts) : "unknown"},
      {"capture_files", capture.files ? Decimal(capture.files->size()) : ""}};
  const std::string head =
      "A field capture is on for " + bits + " programs" + (since.empty() ? "" : " since " + since);
  const std::string off = CaptureOffCommand(view);
  if (!capture.server.Usable(view)) {
    if (needs == view) finding.status = Status::Problem;
    finding.text = head + ", but COM cannot load the capture component" +
                   ServerTail(view, capture.server, bits + " programs") + ", so " + bits +
                   " programs cannot create the key's component: turn it off with " + off + ".";
    return finding;
  }
  const std::string closed = ": turn it off with " + off + " when the case is closed.";
  if (folder.empty()) {
    finding.text = head + ", but its settings name no folder" + closed;
    return finding;
  }
  if (!capture.files) {
    finding.text =
        head + ", but its folder " + folder + " does not exist, so it records nothing" + closed;
    return finding;
  }
  const std::size_t count = capture.files->size();
  finding.text = head + ", recording the component's calls into " + folder +
                 (!settings.redactTexts   ? std::string()
                  : *settings.redactTexts ? std::string(" with the key's texts redacted")
                                          : std::string(" with the key's texts in full")) +
                 (count == 0   ? std::string("; no capture file is there yet")
                  : count == 1 ? std::string("; 1 capture file is there now")
                               : "; " + Decimal(count) + " capture files are there now") +
                 closed;
  return finding;
}

}  // namespace doctor
