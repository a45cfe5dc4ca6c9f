// sorvi-call capture on, off and status: a field capture in one registry view.
#include <windows.h>

#include <optional>
#include <string>

#include "capturectl/capture_control.h"
#include "machine/machine_facts.h"
#include "tools/call_io.h"
#include "tools/command_capture.h"
#include "tools/commands.h"
#include "tools/options.h"
#include "win/code_page.h"

namespace tools {
namespace {

machine::RegistryView CaptureView(const Options& options) {
  return options.capture.bitness.value_or(machine::kOwnView);
}

Exit CaptureExit(const capturectl::CaptureResult& result) {
  std::wstring text = win::FromUtf8(result.text);
  switch (result.outcome) {
    case capturectl::CaptureOutcome::Done:
      WriteReadable(STD_OUTPUT_HANDLE, text);
      return Exit::Done;
    case capturectl::CaptureOutcome::Refused:
    case capturectl::CaptureOutcome::Failed:
      if (!text.empty() && text.back() == L'\n') text.pop_back();
      return Fail(result.outcome == capturectl::CaptureOutcome::Refused ? Exit::CaptureRefused
                                                                        : Exit::CaptureFailed,
                  text);
  }
  return Exit::Inner;
}

}  // namespace

const OptionRow kBitnessOption{
    L"--bitness", Kind::Bitness, L"32|64",
    L"the registry view,\nthe component's bitness (default: sorvi-call's own)",
    [](Options& o, const Value& v) {
      o.capture.bitness =
          v.number == 32 ? machine::RegistryView::Bits32 : machine::RegistryView::Bits64;
    }};
const OptionRow kFolderOption{
    L"--folder", Kind::Text, L"DIR",
    L"where the capture files go\n(default: a folder under %ProgramData%)",
    [](Options& o, const Value& v) { o.capture.folder = v.text; }};

OptionRows CaptureOnOptionRows() {
  static const OptionRow* const rows[] = {&kBitnessOption, &kFolderOption, &kRedactTextsOption};
  return rows;
}

OptionRows CaptureOptionRows() {
  static const OptionRow* const rows[] = {&kBitnessOption};
  return rows;
}

Exit RunCaptureOn(const Options& options) {
  const std::optional<std::wstring> folder = capturectl::CaptureFolder(options.capture.folder);
  if (!folder) {
    return Fail(Exit::Usage,
                options.capture.folder
                    ? L"option --folder takes a folder, not \"" + *options.capture.folder + L"\""
                    : L"the program data folder cannot be found: name a "
                      L"folder with --folder");
  }
  capturectl::CaptureRequest request;
  request.view = CaptureView(options);
  request.folder = *folder;
  request.redactTexts = options.redactTexts;
  request.server = capturectl::CaptureServerBeside();
  return CaptureExit(capturectl::CaptureOn(request, capturectl::SystemCapture()));
}

Exit RunCaptureOff(const Options& options) {
  return CaptureExit(capturectl::CaptureOff(CaptureView(options), capturectl::SystemCapture()));
}

Exit RunCaptureStatus(const Options& options) {
  return CaptureExit(capturectl::CaptureStatus(CaptureView(options), capturectl::SystemCapture()));
}

}  // namespace tools
