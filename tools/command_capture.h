#pragma once

#include <optional>
#include <string>

#include "machine/machine_facts.h"
#include "tools/option_row.h"

// sorvi-call capture's own options; capture on also takes --redact-texts
// (options.h).
namespace tools {

struct CaptureOptions {
  std::optional<machine::RegistryView> bitness;
  std::optional<std::wstring> folder;
};

extern const OptionRow kBitnessOption;
extern const OptionRow kFolderOption;

}  // namespace tools
