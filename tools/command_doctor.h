#pragma once

#include <optional>
#include <string>

#include "tools/option_row.h"

// sorvi-call doctor's own options; it also takes --pwd, --exe, --timeout
// and --redact-texts (options.h).
namespace tools {

struct DoctorOptions {
  bool json = false;
  bool signProbe = false;
  std::optional<std::wstring> bundle;  // the zip to write
};

extern const OptionRow kJsonOption;
extern const OptionRow kSignProbeOption;
extern const OptionRow kBundleOption;

}  // namespace tools
