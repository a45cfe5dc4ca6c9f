#include "capture/redaction.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "capture/capture_facts.h"
#include "win/code_page.h"

namespace capture {

std::wstring RedactText(std::wstring_view text) {
  std::wstring redacted(text);
  for (wchar_t& c : redacted) {
    if (c == L',' || c == L'\0') continue;
    if (c >= L'0' && c <= L'9') c = L'9';
    else if (c >= L'a' && c <= L'z') c = L'x';
    else if (c >= L'A' && c <= L'Z') c = L'X';
    else c = L'*';
  }
  return redacted;
}

std::wstring MaskSecrets(std::wstring_view text, std::span<const std::wstring> secrets) {
  std::vector<std::wstring_view> ordered(secrets.begin(), secrets.end());
  // The longest first: a secret inside another must not leave the rest of it.
  std::sort(ordered.begin(), ordered.end(),
            [](std::wstring_view a, std::wstring_view b) { return a.size() > b.size(); });
  std::wstring masked(text);
  for (const std::wstring_view secret : ordered) {
    if (secret.empty()) continue;
    for (std::size_t at = masked.find(secret); at != std::wstring::npos;
         at = masked.find(secret, at + kPasswordMask.size())) {
      masked.replace(at, secret.size(), kPasswordMask);
    }
  }
  return masked;
}

std::wstring MaskPackedSecrets(std::wstring_view text, std::span<const std::string> secrets) {
  std::string bytes(text.size() * 2, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto unit = static_cast<std::uint16_t>(text[i]);
    bytes[2 * i] = static_cast<char>(unit & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(unit >> 8);
  }
  std::vector<std::string_view> ordered(secrets.begin(), secrets.end());
  std::sort(ordered.begin(), ordered.end(),
            [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  const std::string mask = win::ToUtf8(kPasswordMask);
  bool found = false;
  for (const std::string_view secret : ordered) {
    if (secret.empty()) continue;
    // A byte more where the mask would leave what follows a byte off its
    // units.
    const std::string even = (secret.size() - mask.size()) % 2 == 0 ? mask : mask + mask.back();
    for (std::size_t at = bytes.find(secret); at != std::string::npos;
         at = bytes.find(secret, at + even.size())) {
      bytes.replace(at, secret.size(), even);
      found = true;
    }
  }
  if (!found) return std::wstring(text);
  std::wstring masked(bytes.size() / 2, L'\0');
  for (std::size_t i = 0; i < masked.size(); ++i) {
    masked[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return masked;
}

}  // namespace capture
