// The simulated-key line: the simulated key registered as the key's
// component.
#include "doctor/findings.h"

#include "machine/machine_facts.h"
#include "win/code_page.h"

namespace doctor {

using machine::Bits;
using machine::BitsText;
using machine::RegistryView;
using win::ToUtf8;

std::string SimulatedBitnesses(const ViewState (&views)[2]) {
  std::string bitnesses;
  for (const RegistryView view : {RegistryView::Bits32, RegistryView::Bits64}) {
    if (!views[view == RegistryView::Bits64].simulated) continue;
    bitnesses.append(bitnesses.empty() ? "" : " or ").append(BitsText(view));
  }
  return bitnesses;
}

// The simulated key stands in for the component: every request of that
// bitness gets its made-up answers. Meant on a developer's machine alone,
// and doctor cannot tell one from a PC in the field.
Finding SimulatedKeyFinding(const std::optional<RegistryView>& needs, const ViewState (&views)[2],
                            bool windows64) {
  Finding finding{"simulated-key", Status::Warning, {}, {}};
  std::string where;
  std::string removal;
  for (const RegistryView view : {RegistryView::Bits32, RegistryView::Bits64}) {
    const ViewState& state = views[view == RegistryView::Bits64];
    const std::string file = state.simulated ? ToUtf8(state.path) : std::string();
    finding.details.emplace_back("file_" + std::to_string(Bits(view)), file);
    if (file.empty()) continue;
    const std::string regsvr32 =
        view == RegistryView::Bits32 && windows64 ? "%WINDIR%\\SysWOW64\\regsvr32.exe" : "regsvr32";
    where.append(where.empty() ? "" : " and ").append("for ").append(BitsText(view));
    where.append(" programs (").append(file).append(")");
    removal.append(removal.empty() ? "" : " and ").append(regsvr32).append(" /u \"");
    removal.append(file).append("\"");
  }
  const bool serves = needs && views[*needs == RegistryView::Bits64].simulated;
  finding.details.emplace_back("answers_this_sorvi", YesNo(serves));
  finding.text = "The simulated key is registered as the key's component " + where + ": ";
  if (serves) {
    finding.text += "every request of this " + BitsText(*needs) +
                    " Sorvi.exe gets its made-up answers (taxpayer data, token, signatures), not "
                    "a USB key's.";
  } else {
    finding.text += "a " + SimulatedBitnesses(views) +
                    " Sorvi.exe gets its made-up answers (taxpayer data, token, signatures), not "
                    "a USB key's.";
  }
  finding.text +=
      " That is meant on a developer's machine alone; on a PC in the field remove it "
      "in an elevated prompt with " +
      removal + ", then install the USB key's driver package.";
  return finding;
}

}  // namespace doctor
