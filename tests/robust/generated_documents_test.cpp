// Generated results from all of UTF-16, lone surrogates included, against a
// model of the document's bytes written apart from the formatter, and read
// back with jsoncpp's strict reader.
#include <windows.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "exchange/result_document.h"
#include "tests/robust/scale_seed.h"
#include "win/code_page.h"

namespace {

constexpr int kResults = 100000;
constexpr std::size_t kMaxFindings = 10;

std::size_t Pick(std::mt19937& random, std::size_t n) {
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
}

// Draws favour the places where the document's encoding changes: controls and zero, ASCII, the
// characters with escapes or near them, two-byte text, and then any unit at all, surrogates
// included.
wchar_t Unit(std::mt19937& random) {
  switch (Pick(random, 8)) {
    case 0: return static_cast<wchar_t>(Pick(random, 0x20));  // controls and zero
    case 1: return static_cast<wchar_t>(0x20 + Pick(random, 0x60));
    case 2: return L"\"\\/\x7f"[Pick(random, 4)];
    case 3:  // now and then half a surrogate pair, alone
      if (Pick(random, 8) == 0) return static_cast<wchar_t>(0xD800 + Pick(random, 0x800));
      [[fallthrough]];
    case 4: return static_cast<wchar_t>(0x80 + Pick(random, 0x780));  // two UTF-8 bytes
    default: return static_cast<wchar_t>(Pick(random, 0x10000));
  }
}

// About a third of the fields are empty, so that members are often left out. One in 100 of the
// others is long, 1000 to 4999 steps, the rest 0 to 15.
std::wstring Field(std::mt19937& random) {
  if (Pick(random, 3) == 0) return {};
  const std::size_t length = Pick(random, 100) == 0 ? 1000 + Pick(random, 4000) : Pick(random, 16);
  std::wstring text;
  for (std::size_t i = 0; i < length; ++i) {
    if (Pick(random, 8) == 0) {
      // A proper pair, so that text beyond the BMP is common too.
      const std::size_t code = 0x10000 + Pick(random, 0x100000);
      text += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
      text += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      text += Unit(random);
    }
  }
  return text;
}

// UTF-8 of the text up to its first zero; a surrogate without its partner
// becomes U+FFFD, which is what the system's conversion gives.
std::string Utf8(const std::wstring& text, bool& paired) {
  // `paired` ends up false when a lone surrogate was replaced. One that lies after the first zero
  // is never reached and does not count.
  std::string out;
  paired = true;
  // The leading byte carries the top bits and the length, the following ones six bits each: 0x4E2D
  // becomes E4 B8 AD.
  const auto put = [&](unsigned long code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  };
  for (std::size_t i = 0; i < text.size() && text[i] != 0; ++i) {
    const unsigned long unit = text[i];
    const bool high = unit >= 0xD800 && unit < 0xDC00;
    // A high half needs a low one right after it. At the very end of the text, or before another
    // high half, it falls to the branch below.
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      put(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      put(0xFFFD);
      paired = false;
    } else {
      put(unit);
    }
  }
  return out;
}

std::string Quoted(const std::string& content) {
  std::string out = "\"";
  for (const char signedByte : content) {
    const auto byte = static_cast<unsigned char>(signedByte);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0D: out += "\\r"; break;
      case 0x09: out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += "0123456789ABCDEF"[byte >> 4];
          out += "0123456789ABCDEF"[byte & 0xF];
        } else {
          out += static_cast<char>(byte);
        }
    }
  }
  return out + "\"";
}

struct Expected {
  std::string text;
  std::map<std::string, std::string> strings;  // member key to UTF-8 content
  std::map<std::string, bool> paired;          // member key to "held no lone surrogate"
};

// Works out the whole document for a result. With a non-empty msg it holds msg and suc false;
// otherwise suc true and the data fields that have text. With all fields empty it is {, LF, tab,
// "suc" : true, LF, }, LF.
Expected Model(const exchange::DeviceResult& result) {
  Expected expected;
  const bool failed = !result.msg.empty();
  const std::pair<const char*, const std::wstring*> fields[] = {
      {"auth", &result.auth},   {"hello", &result.hello}, {"msg", &result.msg},
      {"nsrmc", &result.nsrmc}, {"nsrsh", &result.nsrsh}, {"swjg", &result.swjg}};
  std::vector<std::pair<std::string, std::string>> members;  // in byte order of the keys
  for (const auto& [key, field] : fields) {
    // suc sorts between nsrsh and swjg, so it goes in when the loop reaches swjg. This stands
    // before the continues, so suc is there even when swjg is not.
    if (std::string(key) == "swjg") members.emplace_back("suc", failed ? "false" : "true");
    const bool isMsg = std::string(key) == "msg";
    if (isMsg != failed) continue;
    // A data member is present when its text up to the first zero is not
    // empty; msg, which decides the outcome, by its length.
    if (isMsg ? field->empty() : win::UpToFirstZero(*field).empty()) continue;
    bool paired = true;
    expected.strings[key] = Utf8(*field, paired);
    expected.paired[key] = paired;
    members.emplace_back(key, Quoted(expected.strings[key]));
  }
  expected.text = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    // The layout is part of the model: a tab before the key, a space on both sides of the colon,
    // and a comma after all members but the last.
    expected.text += "\n\t\"" + members[i].first + "\" : " + members[i].second;
    if (i + 1 < members.size()) expected.text += ",";
  }
  expected.text += "\n}\n";
  return expected;
}

// Well-formed UTF-8: no stray continuation, no overlong form, no surrogate,
// nothing above U+10FFFF.
bool ValidUtf8(const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    // 9 marks a byte that cannot lead: a continuation byte, C0 or C1, which could start nothing
    // but overlong forms, or F5 and up, which lie beyond U+10FFFF.
    const std::size_t extra = lead < 0x80                   ? 0
                              : lead >= 0xC2 && lead < 0xE0 ? 1
                              : lead >= 0xE0 && lead < 0xF0 ? 2
                              : lead >= 0xF0 && lead < 0xF5 ? 3
                                                            : 9;
    if (extra == 9 || bytes.size() - i <= extra) return false;
    // The mask keeps the lead byte's own bits: 0x1F, 0x0F and 0x07 for 1, 2 and 3 following bytes.
    unsigned long code = extra == 0 ? lead : lead & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr unsigned long kLeast[] = {0, 0x80, 0x800, 0x10000};
    // kLeast catches the overlong forms the lead byte does not show: E0 80 80 decodes to 0, below
    // 0x800.
    if (code < kLeast[extra] || (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF) return false;
    i += extra + 1;
  }
  return true;
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char pair[4];
  for (std::size_t i = 0; i < bytes.size() && i < 160; ++i) {
    std::snprintf(pair, sizeof pair, "%02X ", static_cast<unsigned char>(bytes[i]));
    out += pair;
  }
  return bytes.size() > 160 ? out + "..." : out;
}

// Empty when the document is the model's, parses strictly and gives the
// fields back.
std::string Check(const exchange::DeviceResult& result, Json::CharReader& reader) {
  const std::string text = exchange::FormatResultDocument(result);
  const Expected expected = Model(result);
  // The byte comparison comes first, and the later checks also test the model itself: a mistake
  // shared by it and the formatter would still have to parse and read back.
  if (text != expected.text)
    return "bytes differ\n  got:  " + Hex(text) + "\n  want: " + Hex(expected.text);
  if (!ValidUtf8(text)) return "not valid UTF-8";
  Json::Value document;
  std::string errors;
  if (!reader.parse(text.data(), text.data() + text.size(), &document, &errors)) {
    return "the strict reader refuses it: " + errors;
  }
  // The size is read before document["suc"], because operator[] on a non-const value adds a
  // missing member as null. The extra 1 is suc, which is not in `strings`.
  if (!document.isObject() || document.size() != expected.strings.size() + 1 ||
      !document["suc"].isBool() || document["suc"].asBool() != result.msg.empty()) {
    return "members or \"suc\" read back wrong";
  }
  for (const auto& [key, content] : expected.strings) {
    if (!document[key].isString() || document[key].asString() != content) {
      return "member \"" + key + "\" reads back as other text";
    }
  }
  return {};
}

TEST(GeneratedDocuments, MatchTheModelByteForByteAndParseStrictly) {
  const unsigned seed = ScaleSeed("generated results");
  std::mt19937 random(seed);
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  const auto started = std::chrono::steady_clock::now();

  std::vector<std::string> findings;
  int lone = 0;
  for (int i = 0; i < kResults; ++i) {
    // A braced list is evaluated left to right, so the same seed gives the same fields. msg is
    // drawn half the time and may still be empty, which leaves successes in the majority.
    exchange::DeviceResult result{Field(random), Field(random),
                                  Field(random), Field(random),
                                  Field(random), Pick(random, 2) == 0 ? Field(random) : L""};
    const std::string what = Check(result, *reader);
    // Counts results, not fields, hence the break. Fields that the document leaves out count as
    // well.
    for (const std::wstring* field :
         {&result.nsrmc, &result.nsrsh, &result.swjg, &result.hello, &result.auth, &result.msg}) {
      bool paired = true;
      Utf8(*field, paired);
      if (!paired) {
        ++lone;
        break;
      }
    }
    if (!what.empty() && findings.size() < kMaxFindings) {
      findings.push_back("seed " + std::to_string(seed) + " result " + std::to_string(i) + ": " +
                         what);
    }
  }
  for (const std::string& finding : findings) ADD_FAILURE() << finding;
  std::printf("generated results: %d (%d with a lone surrogate) in %lld ms\n", kResults, lone,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - started)
                                         .count()));
  // Tests the generator: with 10000 such results or fewer, the replacement of lone surrogates
  // would be exercised too little.
  EXPECT_GT(lone, kResults / 10);
}

// Empty for bytes that are not UTF-8.
std::wstring Utf16(const std::string& bytes) {
  // An empty answer never equals the text in the test below, which is non-empty, so ill-formed
  // bytes count as a failure.
  return win::IsWellFormed(bytes, win::CodePage::Utf8)
             ? win::NarrowToWide(bytes, win::CodePage::Utf8)
             : std::wstring();
}

// Valid text comes back exactly, every unit of it, through the document.
TEST(GeneratedDocuments, ValidTextRoundTripsExactly) {
  const unsigned seed = ScaleSeed("round trip");
  std::mt19937 random(seed + 1);
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  int failures = 0;
  for (int i = 0; i < kResults / 10 && failures < 10; ++i) {
    std::wstring text;
    // Takes out zeros, which would cut the text short, and all surrogates, which leaves text that
    // must come back unchanged; draws again if nothing is left.
    while (text.empty()) {
      for (const wchar_t unit : Field(random)) {
        if (unit != 0 && (unit < 0xD800 || unit >= 0xE000)) text += unit;
      }
    }
    // Puts back one proper pair, the highest code point there is, as the filter above removed them
    // all.
    if (Pick(random, 2) == 0) text += L"\U0010FFFF";
    exchange::DeviceResult result;
    result.hello = text;
    const std::string document = exchange::FormatResultDocument(result);
    Json::Value value;
    std::string errors;
    if (!reader->parse(document.data(), document.data() + document.size(), &value, &errors) ||
        Utf16(value["hello"].asString()) != text) {
      ++failures;
      ADD_FAILURE() << "seed " << seed << " text " << i << " does not come back: " << Hex(document);
    }
  }
}

}  // namespace
