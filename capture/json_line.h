#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The JSON of the capture file's lines, written and read here alone. A text
// is UTF-16 exactly as the key gave it, a lone surrogate too; a number is an
// integer; a line is one object and nothing else.
namespace capture::json {

// `text` as a JSON string: UTF-8, with each quote, backslash, control
// character and lone surrogate escaped, as nothing else can hold them.
std::string Quote(std::wstring_view text);

struct Member;

// One value of a line, as it was written.
struct Value {
  enum class Kind {
    Null,
    Boolean,
    Integer,  // digits alone, within 64 bits
    Number,   // any other number: a fraction, an exponent, too many digits
    Text,
    List,
    Object,
  };
  Kind kind = Kind::Null;
  bool boolean = false;
  long long integer = 0;
  std::wstring text;
  std::vector<Value> items;     // a list's
  std::vector<Member> members;  // an object's, in the line's order
};

struct Member {
  std::string key;
  Value value;
};

// The object a line holds, or what is wrong with the line: not one JSON
// object with nothing before or after it, a text that is no UTF-8 or holds a
// control character unescaped, a member named twice, a line nested deeper
// than the format's. A whole object with text after it is refused and still
// given, so that a reader can tell what the line meant to be.
struct ParsedLine {
  std::optional<Value> object;
  std::string error;  // empty when the line is one object and nothing else
};
ParsedLine ParseLine(std::string_view line);

// The member `key` of an object, or null when it has none.
const Value* Find(const Value& object, std::string_view key);

}  // namespace capture::json
