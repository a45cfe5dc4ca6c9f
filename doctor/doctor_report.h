#pragma once

#include <string>
#include <string_view>

#include "doctor/doctor.h"

// Doctor's report as people and support tickets read it.
namespace doctor {

// One line per finding, its status word padded to eight columns, then the
// verdict.
std::string FormatReportText(const Report& report);
// One document: the findings, the verdict and the exit code.
std::string FormatReportJson(const Report& report);

// The report with every occurrence of `secret` in its findings' texts and
// details, as it is and as a JSON string holds it (a document Sorvi wrote),
// replaced by "***". Both forms of the report then show it nowhere: the
// text form prints the texts, and the JSON form escapes what is left. The
// password's one masking; Diagnose applies it.
Report MaskSecret(Report report, std::string_view secret);

}  // namespace doctor
