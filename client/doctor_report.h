#pragma once

#include <string>
#include <string_view>

#include "client/doctor.h"

// Doctor's report as people and support tickets read it.
namespace client {

// One line per finding, its status word padded to eight columns, then the
// verdict.
std::string FormatReportText(const Report& report);
// One document: the findings, the verdict and the exit code.
std::string FormatReportJson(const Report& report);

// `text` with every occurrence of `secret`, also in its JSON-escaped form,
// replaced by "***".
std::string MaskSecret(std::string text, std::string_view secret);

}  // namespace client
