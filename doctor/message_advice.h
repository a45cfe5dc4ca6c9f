#pragma once

#include <array>
#include <string_view>

#include "client/message_table.h"
#include "protocol/messages.h"

namespace doctor {

// Where the support table sends support staff to doctor for what doctor's
// other lines say already, doctor's own line says this instead.
struct OwnAdvice {
  std::wstring_view text;
  std::string_view action;
};

inline constexpr std::array kOwnAdvice{
    OwnAdvice{protocol::kDriverMissing,
              "Install the key's driver package; the component line above says whether the "
              "component is registered for the other bitness only."},
    OwnAdvice{protocol::kComponentUnavailable,
              "Install the key's driver package for Sorvi.exe's bitness; the component line "
              "above says which bitness the component is registered for."},
};

// What doctor's own line advises for the row's text.
constexpr std::string_view ActionInDoctor(const client::MessageRow& row) {
  for (const OwnAdvice& advice : kOwnAdvice) {
    if (advice.text == row.text) return advice.action;
  }
  return row.action;
}

}  // namespace doctor
