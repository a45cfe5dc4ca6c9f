#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/option_row.h"

// A request's own options; it also takes --pwd, --memory, --size, --exe and
// --timeout (options.h).
namespace tools {

struct RequestOptions {
  std::optional<std::string> input;
  std::optional<char> fill;
  bool readOnly = false;
  bool createBlock = true;
  bool memoryArgument = true;
  bool stats = false;
  bool parse = false;
  bool wholeBlock = false;
  bool version = false;
  bool anyWord = false;
  bool allowEmptyInput = false;
  std::vector<std::wstring> extra;
  std::wstring raw;
};

extern const OptionRow kInputOption;
extern const OptionRow kInputFileOption;
extern const OptionRow kInputFillOption;
extern const OptionRow kAllowEmptyInputOption;
extern const OptionRow kReadOnlyOption;
extern const OptionRow kNoBlockOption;
extern const OptionRow kNoMemoryArgOption;
extern const OptionRow kAnyWordOption;
extern const OptionRow kArgOption;
extern const OptionRow kRawOption;
extern const OptionRow kStatsOption;
extern const OptionRow kParseOption;
extern const OptionRow kWholeBlockOption;
extern const OptionRow kVersionOption;

}  // namespace tools
