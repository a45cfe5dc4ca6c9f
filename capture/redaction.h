#pragma once

#include <span>
#include <string>
#include <string_view>

// What a capture and a support bundle keep of the key's texts: secrets
// masked, and with --redact-texts every text redacted.
namespace capture {

// --redact-texts: the same length in UTF-16 code units, each comma and each
// zero character kept, a digit made 9, an ASCII letter x or X, anything
// else *.
std::wstring RedactText(std::wstring_view text);

// `text` with each occurrence of each non-empty secret replaced by the mask.
std::wstring MaskSecrets(std::wstring_view text, std::span<const std::wstring> secrets);

// The same for secrets in narrow form (a password's ANSI bytes) that a text
// carries packed two bytes to a UTF-16 unit, at any byte: each occurrence
// becomes the mask's bytes packed the same way, with one * more where the
// mask alone would shift what follows off its units. A text that holds none
// comes back as it was.
std::wstring MaskPackedSecrets(std::wstring_view text, std::span<const std::string> secrets);

}  // namespace capture
