// Generated argument lists, quoted by the platform's rules and split by the
// real CommandLineToArgvW, against a model of the table written apart from
// the builder; and raw command lines that nobody quoted.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/argument_table.h"
#include "client/parent_request.h"
#include "tests/robust/scale_seed.h"
#include "win/command_line.h"

namespace {

constexpr int kQuotedLines = 100000;
constexpr int kRawLines = 50000;
constexpr std::size_t kMaxFindings = 10;

using Entries = std::vector<std::pair<std::wstring, std::wstring>>;

// Gives an index from 0 to n - 1. n must be at least 1, because n - 1 wraps round for 0.
std::size_t Pick(std::mt19937& random, std::size_t n) {
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
}

// Weighted towards what the splitter treats specially: quote, backslash (2 chances in 13), space
// and tab. Zero is left out because it would end the command line early. Surrogates are drawn
// singly, so they can stand alone.
wchar_t Unit(std::mt19937& random) {
  switch (Pick(random, 13)) {
    case 0: return L'"';
    case 1:
    case 2: return L'\\';
    case 3: return L' ';
    case 4: return L'\t';
    case 5: return L'=';
    case 6: return static_cast<wchar_t>(L'a' + Pick(random, 26));
    case 7: return static_cast<wchar_t>(L'0' + Pick(random, 10));
    case 8: return L"\u00e9\u4e2d\u5bc6\u00ff"[Pick(random, 4)];
    case 9: return static_cast<wchar_t>(0xD800 + Pick(random, 0x400));   // high surrogate
    case 10: return static_cast<wchar_t>(0xDC00 + Pick(random, 0x400));  // low surrogate
    default: return static_cast<wchar_t>(1 + Pick(random, 0xFFFF));      // anything but zero
  }
}

std::wstring Text(std::mt19937& random) {
  // One text in 50 is long, 200 to 5199 steps; the rest have 0 to 11, so empty text is common. A
  // step adds two units when it draws the emoji.
  const std::size_t length = Pick(random, 50) == 0 ? 200 + Pick(random, 5000) : Pick(random, 12);
  std::wstring text;
  for (std::size_t i = 0; i < length; ++i) {
    if (Pick(random, 20) == 0) {
      text += L"\U0001F600";
    } else {
      text += Unit(random);
    }
  }
  return text;
}

// Known words three times in four, with an empty key and two spelled in another case, so that
// repeated keys and near misses are frequent. Free text may hold '=' itself, and the argument then
// splits there, ahead of the '=' that Argument adds.
std::wstring Key(std::mt19937& random) {
  static const wchar_t* const kKeys[] = {L"pwd",   L"memory", L"cmdkey", L"check", L"valid",
                                         L"hello", L"auth",   L"",       L"Check", L"PWD"};
  return Pick(random, 4) == 0 ? Text(random) : kKeys[Pick(random, std::size(kKeys))];
}

// Six in ten are key=value. The others are a key alone, free text, a value with an empty key, and
// an empty argument.
std::wstring Argument(std::mt19937& random) {
  switch (Pick(random, 10)) {
    case 6: return Key(random);
    case 7: return Text(random);
    case 8: return L"=" + Text(random);
    case 9: return L"";
    default: return Key(random) + L"=" + Text(random);
  }
}

// Quoting written here from the splitter's rules, apart from the client's:
// inside quotes, backslashes are literal except in a run that ends at a
// quote, where each pair stands for one and an odd one escapes the quote.
std::wstring Quote(const std::wstring& argument, bool always) {
  // The bare form is possible when there is nothing for quotes to protect; an empty argument needs
  // them, or it would vanish from the list.
  if (!always && !argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  for (std::size_t i = 0; i < argument.size();) {
    std::size_t run = 0;
    while (i + run < argument.size() && argument[i + run] == L'\\') ++run;
    if (i + run == argument.size()) {
      quoted.append(run * 2, L'\\');
      break;
    }
    // Two for each backslash and one to escape the quote, so \" becomes \\\".
    if (argument[i + run] == L'"') {
      quoted.append(run * 2 + 1, L'\\');
    } else {
      quoted.append(run, L'\\');
    }
    quoted += argument[i + run];
    i += run + 1;
  }
  return quoted + L"\"";
}

// The table's rules stated another way: every key that occurs holds the
// value of its last occurrence, except cmdkey, which holds the first
// non-empty key; a list of only the program path gives nothing.
std::pair<std::wstring, std::wstring> KeyAndValue(const std::wstring& argument) {
  // Splits at the first '=': a=b=c gives a and b=c, and =x gives an empty key. Without one the
  // whole argument is the key.
  for (std::size_t i = 0; i < argument.size(); ++i) {
    if (argument[i] == L'=') return {argument.substr(0, i), argument.substr(i + 1)};
  }
  return {argument, L""};
}

Entries Model(const std::vector<std::wstring>& arguments) {
  if (arguments.size() == 1) return {};
  std::wstring command;
  for (std::size_t i = 1; i < arguments.size() && command.empty(); ++i) {
    command = KeyAndValue(arguments[i]).first;
  }
  Entries entries{{std::wstring(protocol::kCommandKey), command}};
  for (std::size_t i = arguments.size(); i-- > 1;) {
    auto entry = KeyAndValue(arguments[i]);
    const bool seen = std::any_of(entries.begin(), entries.end(),
                                  [&](const auto& e) { return e.first == entry.first; });
    if (!seen) entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::string Units(const std::wstring& text) {
  std::string out;
  char unit[8];
  for (std::size_t i = 0; i < text.size() && i < 120; ++i) {
    std::snprintf(unit, sizeof unit, "%04X ", static_cast<unsigned>(text[i]));
    out += unit;
  }
  return text.size() > 120 ? out + "..." : out;
}

// Empty when the builder and its readers agree with the model.
std::string Compare(const std::vector<std::wstring>& arguments) {
  const app::ArgumentTable table = app::BuildArgumentTable(arguments);
  const Entries expected = Model(arguments);
  if (Entries(table.begin(), table.end()) != expected) return "table differs from the model";
  std::wstring command;
  for (const auto& [key, value] : expected) {
    if (app::ReadArgument(table, key) != value) return "ReadArgument differs for a present key";
    if (key == protocol::kCommandKey) command = value;
  }
  if (!app::ReadArgument(table, L"\u0001absent").empty()) return "an absent key reads as non-empty";
  for (const std::wstring& word :
       {std::wstring(L"check"), std::wstring(L"valid"), std::wstring(L"hello"),
        std::wstring(L"auth"), std::wstring(L"Check"), std::wstring(), command}) {
    if (app::IsCommand(table, word) != (!command.empty() && command == word)) {
      return "IsCommand differs";
    }
  }
  return {};
}

// Keeps the first 10 findings, so that one cause does not flood the log; the seed and line index
// tell which draw failed.
struct Findings {
  std::vector<std::string> lines;
  void Add(unsigned seed, int index, const std::string& what, const std::wstring& line) {
    if (lines.size() < kMaxFindings) {
      lines.push_back("seed " + std::to_string(seed) + " line " + std::to_string(index) + ": " +
                      what + "\n  units: " + Units(line));
    }
  }
  void Report() const {
    for (const std::string& line : lines) ADD_FAILURE() << line;
  }
};

TEST(GeneratedArguments, QuotedListsSplitBackAndBuildTheModelTable) {
  const unsigned seed = ScaleSeed("quoted argument lists");
  std::mt19937 random(seed);
  const auto started = std::chrono::steady_clock::now();
  Findings findings;
  const std::wstring kPaths[] = {L"Sorvi.exe", L"C:\\Program Files\\Sorvi\\Sorvi.exe"};
  for (int i = 0; i < kQuotedLines; ++i) {
    // Now and then a failed split: no list at all.
    if (Pick(random, 1000) == 0) {
      if (const std::string what = Compare({}); !what.empty()) findings.Add(seed, i, what, L"");
      continue;
    }
    std::vector<std::wstring> arguments{kPaths[Pick(random, 2)]};
    const std::size_t count = Pick(random, 10);
    for (std::size_t k = 0; k < count; ++k) arguments.push_back(Argument(random));

    // Half through the client's quoting, half through the one above.
    std::wstring line;
    if (Pick(random, 2) == 0) {
      line = client::BuildCommandLine(arguments);
    } else {
      line = L"\"" + arguments[0] + L"\"";
      for (std::size_t k = 1; k < arguments.size(); ++k) {
        line += Pick(random, 4) == 0 ? L"\t " : L" ";
        line += Quote(arguments[k], Pick(random, 3) == 0);
      }
    }
    if (win::SplitCommandLine(line) != arguments) {
      findings.Add(seed, i, "the split does not give the list back", line);
      continue;
    }
    if (const std::string what = Compare(arguments); !what.empty())
      findings.Add(seed, i, what, line);
  }
  findings.Report();
  std::printf("quoted argument lists: %d in %lld ms\n", kQuotedLines,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - started)
                                         .count()));
}

TEST(GeneratedArguments, RawCommandLinesNeverCrashAndFollowTheModel) {
  const unsigned seed = ScaleSeed("raw command lines");
  std::mt19937 random(seed + 1);
  const auto started = std::chrono::steady_clock::now();
  Findings findings;
  for (int i = 0; i < kRawLines; ++i) {
    std::wstring line;
    const std::size_t pieces = Pick(random, 8);
    for (std::size_t k = 0; k < pieces; ++k) {
      line += Pick(random, 3) == 0 ? Key(random) + L"=" + Text(random) : Text(random);
    }
    const std::vector<std::wstring> arguments = win::SplitCommandLine(line);
    if (const std::string what = Compare(arguments); !what.empty())
      findings.Add(seed, i, what, line);
  }
  findings.Report();
  std::printf("raw command lines: %d in %lld ms\n", kRawLines,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - started)
                                         .count()));
}

}  // namespace
