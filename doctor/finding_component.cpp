// The component line: whether the registration this Sorvi.exe's bitness
// needs is usable, and what to do when not.
#include "doctor/findings.h"

#include "machine/machine_facts.h"
#include "sim/simulated_key.h"
#include "win/code_page.h"

namespace doctor {

using machine::ArchitectureText;
using machine::BitsText;
using machine::MachineText;
using machine::RegistryView;
using win::ToUtf8;

namespace {

RegistryView Other(RegistryView view) {
  return view == RegistryView::Bits32 ? RegistryView::Bits64 : RegistryView::Bits32;
}

// Where the Sorvi.exe of `view`'s bitness comes from.
std::string SorviArchive(RegistryView view, const std::string& version) {
  return "redist\\Sorvi.exe of the " + ArchitectureText(view) + " archive, sorvi-VERSION-" +
         ArchitectureText(view) + ".zip" +
         (version.empty() ? std::string() : " of this release (version " + version + ")");
}

// And what stays: the parent's sorvi-client.dll is of the parent's bitness
// and starts the Sorvi.exe beside it, of either.
std::string OtherSorviAdvice(RegistryView view, const std::string& version) {
  return "put the " + BitsText(view) + " Sorvi.exe in its place, " + SorviArchive(view, version) +
         ". The parent application keeps its own sorvi-client.dll, of the parent's bitness (a "
         "64-bit parent keeps the x64 one), which starts whichever Sorvi.exe stands beside it.";
}

}  // namespace

Finding ComponentFinding(const std::optional<RegistryView>& needs, const ViewState& need,
                         const ViewState& other, const std::string& version) {
  Finding finding{"component", Status::Ok, {}, {}};
  if (!needs) {
    finding.status = Status::Warning;
    finding.text =
        "Which registration matters cannot be told, since Sorvi.exe is not usable: see its "
        "line.";
    return finding;
  }
  const RegistryView view = *needs;
  const std::string bits = BitsText(view);
  const std::string otherBits = BitsText(Other(view));
  finding.details = {{"needed_view", bits}};
  const std::string server = ToUtf8(need.registration.server);
  if (need.treatAs) {
    finding.status = Status::Problem;
    finding.text = "For " + bits + " programs the component's class is treated as " +
                   ToUtf8(*need.treatAs) + " (TreatAs), so COM creates that class in its place" +
                   ServerTail(view, need, "this " + bits + " Sorvi.exe") +
                   ": remove the TreatAs key of class " + ToUtf8(ComponentClass()) +
                   ", or reinstall the USB key's driver package.";
    return finding;
  }
  if (need.Usable(view)) {
    finding.text = "The component is registered for " + bits + " programs, as this " + bits +
                   " Sorvi.exe needs: " + need.Shown() + ".";
    return finding;
  }
  finding.status = Status::Problem;
  const bool otherUsable = other.Sound(Other(view));
  const std::string otherHint =
      otherUsable ? " For " + otherBits + " programs it is registered well: the " + otherBits +
                        " Sorvi.exe would work, " + SorviArchive(Other(view), version) + "."
                  : "";
  if (!need.registration.found) {
    finding.text = otherUsable ? "The component is registered for " + otherBits +
                                     " programs only and this Sorvi.exe is " + bits + ": " +
                                     OtherSorviAdvice(Other(view), version)
                               : "The component is not registered for " + bits +
                                     " programs: install the USB key's driver package. A "
                                     "developer without the key registers the simulated key "
                                     "instead (regsvr32 " +
                                     ToUtf8(sim::kShippedFileName) + " of the " + bits +
                                     " archive, elevated; see SIMULATED-KEY.md).";
  } else if (!need.file.exists && need.bare && !need.elsewhere.empty()) {
    finding.text = "The component is registered for " + bits + " programs by the bare name " +
                   server + ", which stands only in " + ToUtf8(need.elsewhere) + ", where this " +
                   bits +
                   " Sorvi.exe does not look for DLLs: register it with its full path, or "
                   "reinstall the USB key's driver package." +
                   otherHint;
  } else if (!need.file.exists && need.bare) {
    finding.text = "The component is registered for " + bits + " programs by the bare name " +
                   server + ", which is in none of the folders this " + bits +
                   " Sorvi.exe searches: reinstall the USB key's driver package." + otherHint;
  } else if (!need.file.exists) {
    finding.text = "The component is registered for " + bits + " programs, but its file " + server +
                   " does not exist: reinstall the USB key's driver package." + otherHint;
  } else if (!need.file.isPe) {
    finding.text = "The component registered for " + bits + " programs, " + need.Shown() +
                   ", is not a program file: reinstall the USB key's driver package." + otherHint;
  } else {
    finding.text = "The component registered for " + bits + " programs, " + need.Shown() + ", is " +
                   MachineText(need.file.machine) + ", which this " + bits +
                   " Sorvi.exe cannot load: reinstall the USB key's driver package." + otherHint;
  }
  return finding;
}

}  // namespace doctor
