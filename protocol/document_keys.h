#pragma once

#include <array>
#include <string_view>

// The result document's member keys, each spelt once: the writer, the
// parent side's typed reading and the tests' validator all take them from
// here. The document writes them in this byte order.
namespace protocol {

inline constexpr std::string_view kAuthKey = "auth";
inline constexpr std::string_view kHelloKey = "hello";
inline constexpr std::string_view kMsgKey = "msg";
inline constexpr std::string_view kNsrmcKey = "nsrmc";
inline constexpr std::string_view kNsrshKey = "nsrsh";
inline constexpr std::string_view kSucKey = "suc";
inline constexpr std::string_view kSwjgKey = "swjg";

// The members only a success carries, in the document's order.
inline constexpr std::array<std::string_view, 5> kDataKeys{kAuthKey, kHelloKey, kNsrmcKey,
                                                           kNsrshKey, kSwjgKey};

}  // namespace protocol
