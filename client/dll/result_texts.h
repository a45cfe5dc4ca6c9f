#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "client/dll/sorvi_client.h"
#include "client/result_view.h"
#include "protocol/document_keys.h"

// The texts of SorviResult, in the structure's order: the document's
// members, each named by its key and read from the result view, then
// detail, the DLL's own. The DLL fills and frees them, and its tests read
// them, through this one table.
namespace dll {

struct ResultText {
  std::string_view name;                                   // the field's
  std::optional<std::string> client::ResultView::*member;  // null: not the document's
  const wchar_t* SorviResult::*field;
};

inline constexpr ResultText kResultTexts[] = {
    {protocol::kMsgKey, &client::ResultView::msg, &SorviResult::msg},
    {protocol::kNsrshKey, &client::ResultView::nsrsh, &SorviResult::nsrsh},
    {protocol::kNsrmcKey, &client::ResultView::nsrmc, &SorviResult::nsrmc},
    {protocol::kSwjgKey, &client::ResultView::swjg, &SorviResult::swjg},
    {protocol::kHelloKey, &client::ResultView::hello, &SorviResult::hello},
    {protocol::kAuthKey, &client::ResultView::auth, &SorviResult::auth},
    {"detail", nullptr, &SorviResult::detail},
};

inline constexpr std::size_t kResultTextCount = std::size(kResultTexts);
// detail, last.
inline constexpr std::size_t kDetailText = kResultTextCount - 1;
static_assert(kResultTexts[kDetailText].member == nullptr);

}  // namespace dll
