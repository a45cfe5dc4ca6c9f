#include "capture/json_line.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace capture::json {

namespace {

// A line is an object whose members may be lists, whose items may be
// objects ({"password":"given"}); nothing of the format goes deeper.
constexpr int kMaxDepth = 3;

constexpr char kHexDigits[] = "0123456789abcdef";

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void AppendUtf8(std::string& out, char32_t point) {
  const auto byte = [&](char32_t value) { out += static_cast<char>(value); };
  if (point < 0x80) {
    byte(point);
  } else if (point < 0x800) {
    byte(0xC0 | (point >> 6));
    byte(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    byte(0xE0 | (point >> 12));
    byte(0x80 | ((point >> 6) & 0x3F));
    byte(0x80 | (point & 0x3F));
  } else {
    byte(0xF0 | (point >> 18));
    byte(0x80 | ((point >> 12) & 0x3F));
    byte(0x80 | ((point >> 6) & 0x3F));
    byte(0x80 | (point & 0x3F));
  }
}

void AppendEscape(std::string& out, char32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(unit >> shift) & 0xF];
}

// ---- reading ----

struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Cursor {
  std::string_view text;
  std::size_t at = 0;
};

[[noreturn]] void Refuse(const Cursor& cursor, const std::string& what) {
  throw Refusal(what + " at byte " + std::to_string(cursor.at + 1));
}

bool AtEnd(const Cursor& cursor) { return cursor.at >= cursor.text.size(); }
char Peek(const Cursor& cursor) { return AtEnd(cursor) ? '\0' : cursor.text[cursor.at]; }

// JSON's whitespace between tokens; a line holds no LF.
void SkipSpace(Cursor& cursor) {
  while (!AtEnd(cursor) && (Peek(cursor) == ' ' || Peek(cursor) == '\t' || Peek(cursor) == '\r')) {
    ++cursor.at;
  }
}

void Expect(Cursor& cursor, char wanted, const char* what) {
  SkipSpace(cursor);
  if (Peek(cursor) != wanted || AtEnd(cursor)) Refuse(cursor, std::string("no ") + what);
  ++cursor.at;
}

unsigned HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 16;
}

// One character of UTF-8 from its first byte on, as strictly as the
// standard has it: no overlong form, no surrogate, nothing past U+10FFFF.
char32_t ReadUtf8(Cursor& cursor) {
  const auto lead = static_cast<unsigned char>(Peek(cursor));
  int more = 0;
  char32_t point = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
    point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    point = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    point = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    Refuse(cursor, "a text that is not UTF-8");
  }
  const Cursor start = cursor;
  ++cursor.at;
  for (int i = 0; i < more; ++i) {
    const auto next = static_cast<unsigned char>(Peek(cursor));
    if (AtEnd(cursor) || next < low || next > high) Refuse(start, "a text that is not UTF-8");
    point = (point << 6) | (next & 0x3Fu);
    low = 0x80;
    high = 0xBF;
    ++cursor.at;
  }
  return point;
}

std::wstring ReadText(Cursor& cursor) {
  Expect(cursor, '"', "text");
  std::wstring text;
  for (;;) {
    if (AtEnd(cursor)) Refuse(cursor, "a text without its closing quote");
    const char c = Peek(cursor);
    if (c == '"') {
      ++cursor.at;
      return text;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      Refuse(cursor, "a control character written into a text as it stands");
    }
    if (static_cast<unsigned char>(c) >= 0x80) {
      const char32_t point = ReadUtf8(cursor);
      if (point >= 0x10000) {
        text += static_cast<wchar_t>(0xD800 + ((point - 0x10000) >> 10));
        text += static_cast<wchar_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
      } else {
        text += static_cast<wchar_t>(point);
      }
      continue;
    }
    ++cursor.at;
    if (c != '\\') {
      text += static_cast<wchar_t>(c);
      continue;
    }
    const char escaped = Peek(cursor);
    ++cursor.at;
    switch (escaped) {
      case '"': text += L'"'; break;
      case '\\': text += L'\\'; break;
      case '/': text += L'/'; break;
      case 'b': text += L'\b'; break;
      case 'f': text += L'\f'; break;
      case 'n': text += L'\n'; break;
      case 'r': text += L'\r'; break;
      case 't': text += L'\t'; break;
      case 'u': {
        unsigned unit = 0;
        for (int i = 0; i < 4; ++i) {
          const unsigned digit = HexValue(Peek(cursor));
          if (AtEnd(cursor) || digit == 16) Refuse(cursor, "a \\u escape without four hex digits");
          unit = unit * 16 + digit;
          ++cursor.at;
        }
        text += static_cast<wchar_t>(unit);
        break;
      }
      default: --cursor.at; Refuse(cursor, "an escape JSON does not have");
    }
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

Value ReadNumber(Cursor& cursor) {
  const Cursor start = cursor;
  const bool negative = Peek(cursor) == '-';
  if (negative) ++cursor.at;
  if (!IsDigit(Peek(cursor)) || AtEnd(cursor)) Refuse(start, "a number JSON does not have");
  // Written as JSON has it, and with it the magnitude while it fits.
  const unsigned long long limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
  unsigned long long magnitude = 0;
  bool fits = true;
  if (Peek(cursor) == '0') {
    ++cursor.at;
    if (IsDigit(Peek(cursor))) Refuse(start, "a number with a leading zero");
  } else {
    while (!AtEnd(cursor) && IsDigit(Peek(cursor))) {
      const auto digit = static_cast<unsigned>(Peek(cursor) - '0');
      if (magnitude > (limit - digit) / 10) fits = false;
      if (fits) magnitude = magnitude * 10 + digit;
      ++cursor.at;
    }
  }
  bool whole = true;
  if (Peek(cursor) == '.') {
    whole = false;
    ++cursor.at;
    if (!IsDigit(Peek(cursor))) Refuse(start, "a number JSON does not have");
    while (IsDigit(Peek(cursor))) ++cursor.at;
  }
  if (Peek(cursor) == 'e' || Peek(cursor) == 'E') {
    whole = false;
    ++cursor.at;
    if (Peek(cursor) == '+' || Peek(cursor) == '-') ++cursor.at;
    if (!IsDigit(Peek(cursor))) Refuse(start, "a number JSON does not have");
    while (IsDigit(Peek(cursor))) ++cursor.at;
  }
  Value value;
  if (!whole || !fits) {
    value.kind = Value::Kind::Number;
    return value;
  }
  value.kind = Value::Kind::Integer;
  value.integer = negative ? (magnitude == limit ? INT64_MIN : -static_cast<long long>(magnitude))
                           : static_cast<long long>(magnitude);
  return value;
}

void ReadWord(Cursor& cursor, std::string_view word) {
  if (cursor.text.substr(cursor.at, word.size()) != word) Refuse(cursor, "no JSON value");
  cursor.at += word.size();
}

// Keys are compared as UTF-8, which is what the format's names are.
std::string KeyText(const std::wstring& key) {
  std::string text;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto unit = static_cast<char32_t>(key[i]);
    if (IsHighSurrogate(unit) && i + 1 < key.size() && IsLowSurrogate(key[i + 1])) {
      AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (key[i + 1] - 0xDC00));
      ++i;
    } else {
      AppendUtf8(text, IsHighSurrogate(unit) || IsLowSurrogate(unit) ? 0xFFFD : unit);
    }
  }
  return text;
}

Value ReadValue(Cursor& cursor, int depth);

Value ReadObject(Cursor& cursor, int depth) {
  Expect(cursor, '{', "object");
  Value object;
  object.kind = Value::Kind::Object;
  SkipSpace(cursor);
  if (Peek(cursor) == '}') {
    ++cursor.at;
    return object;
  }
  for (;;) {
    SkipSpace(cursor);
    const Cursor keyAt = cursor;
    std::string key = KeyText(ReadText(cursor));
    if (Find(object, key) != nullptr) Refuse(keyAt, "a member named twice, \"" + key + "\",");
    Expect(cursor, ':', "colon after a member's name");
    object.members.push_back({std::move(key), ReadValue(cursor, depth)});
    SkipSpace(cursor);
    if (Peek(cursor) == '}' && !AtEnd(cursor)) {
      ++cursor.at;
      return object;
    }
    Expect(cursor, ',', "comma or closing brace");
  }
}

Value ReadList(Cursor& cursor, int depth) {
  Expect(cursor, '[', "list");
  Value list;
  list.kind = Value::Kind::List;
  SkipSpace(cursor);
  if (Peek(cursor) == ']') {
    ++cursor.at;
    return list;
  }
  for (;;) {
    list.items.push_back(ReadValue(cursor, depth));
    SkipSpace(cursor);
    if (Peek(cursor) == ']' && !AtEnd(cursor)) {
      ++cursor.at;
      return list;
    }
    Expect(cursor, ',', "comma or closing bracket");
  }
}

Value ReadValue(Cursor& cursor, int depth) {
  SkipSpace(cursor);
  const char c = Peek(cursor);
  if (AtEnd(cursor)) Refuse(cursor, "no JSON value");
  if ((c == '{' || c == '[') && depth >= kMaxDepth) Refuse(cursor, "nested deeper than any line");
  if (c == '{') return ReadObject(cursor, depth + 1);
  if (c == '[') return ReadList(cursor, depth + 1);
  Value value;
  if (c == '"') {
    value.kind = Value::Kind::Text;
    value.text = ReadText(cursor);
  } else if (c == '-' || IsDigit(c)) {
    value = ReadNumber(cursor);
  } else if (c == 't' || c == 'f') {
    value.kind = Value::Kind::Boolean;
    value.boolean = c == 't';
    ReadWord(cursor, value.boolean ? "true" : "false");
  } else {
    ReadWord(cursor, "null");
  }
  return value;
}

}  // namespace

std::string Quote(std::wstring_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto unit = static_cast<char32_t>(text[i]);
    switch (unit) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\b': out += "\\b"; continue;
      case U'\f': out += "\\f"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\t': out += "\\t"; continue;
      default: break;
    }
    if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit < 0x20 || IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendEscape(out, unit);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out + "\"";
}

ParsedLine ParseLine(std::string_view line) {
  ParsedLine parsed;
  Cursor cursor{line, 0};
  try {
    if (Peek(cursor) != '{') Refuse(cursor, "not a JSON object");
    parsed.object = ReadObject(cursor, 1);
    if (!AtEnd(cursor)) Refuse(cursor, "text after the object");
  } catch (const Refusal& refusal) {
    parsed.error = refusal.what();
  }
  return parsed;
}

const Value* Find(const Value& object, std::string_view key) {
  const auto found = std::find_if(object.members.begin(), object.members.end(),
                                  [&](const Member& member) { return member.key == key; });
  return found == object.members.end() ? nullptr : &found->value;
}

}  // namespace capture::json
