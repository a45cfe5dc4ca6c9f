// The elevation line: whether a parent running like this one gets a
// consent prompt for every request.
#include "doctor/findings.h"

namespace doctor {

Finding ElevationFinding(const std::optional<bool>& elevated,
                         const std::optional<bool>& requiresAdministrator) {
  Finding finding{"elevation", Status::Ok, {}, {}};
  const std::string asks =
      requiresAdministrator.value_or(true)
          ? "Sorvi.exe asks for administrator rights"
          : "This Sorvi.exe does not ask for administrator rights, unlike a released one";
  finding.details = {{"elevated", elevated ? YesNo(*elevated) : "unknown"},
                     {"requires_administrator",
                      requiresAdministrator ? YesNo(*requiresAdministrator) : "unknown"}};
  if (elevated.value_or(false)) {
    finding.text = "This program runs elevated. " + asks +
                   ", so a parent running like this starts it without a prompt.";
  } else {
    finding.status = Status::Warning;
    finding.text = std::string(elevated ? "This program does not run elevated. "
                                        : "Whether this program runs elevated is unknown. ") +
                   asks +
                   ": a parent that is not elevated gets a consent prompt for every request. "
                   "Run the parent application as administrator.";
  }
  return finding;
}

}  // namespace doctor
