#include "standin/behaviour.h"

#include <cstdint>
#include <optional>

#include "app/argument_table.h"
#include "exchange/result_document.h"
#include "protocol/messages.h"
#include "win/code_page.h"

namespace standin {

namespace {

// What a crash ends a process with, the access violation's status; the
// stand-in ends with it rather than crashing, so that no error report or
// dump is made for a test.
constexpr unsigned long kCrashExitCode = 0xC0000005;

// How a document torn by a write that stopped half-way begins.
constexpr std::string_view kTornDocument = "{\n\t\"suc\" : true,\n";

Behaviour Write(std::string blockText) { return {Act::WriteBlock, 0, std::move(blockText)}; }

// A failure document, as Sorvi writes one: what a parent's test reads when
// it asked the stand-in for something it does not do.
Behaviour Refuse(const std::wstring& why) {
  exchange::DeviceResult result;
  result.msg = L"sorvi-standin: " + why;
  return Write(BlockTextOf(result));
}

std::optional<unsigned long> ExitCodeOf(std::wstring_view digits) {
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (const wchar_t c : digits) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<unsigned long>(value);
}

struct Word {
  std::wstring_view name;  // with its "=" when it takes a value
  Behaviour (*make)(std::wstring_view word, std::wstring_view value);
};

constexpr Word kWords[] = {
    {L"exit=",
     [](std::wstring_view word, std::wstring_view value) {
       const std::optional<unsigned long> code = ExitCodeOf(value);
       if (!code) {
         return Refuse(L"\"" + std::wstring(word) +
                       L"\" is not understood: exit= wants a whole number from 0 to 4294967295");
       }
       return Behaviour{Act::Exit, *code, {}};
     }},
    {L"unchanged",
     [](std::wstring_view, std::wstring_view) {
       return Behaviour{Act::LeaveBlock, 0, {}};
     }},
    {L"empty", [](std::wstring_view, std::wstring_view) { return Write({}); }},
    {L"not-a-result",
     [](std::wstring_view, std::wstring_view) { return Write(std::string(kTornDocument)); }},
    {L"document=",
     [](std::wstring_view word, std::wstring_view value) {
       const std::optional<std::string> document =
           win::WideToNarrowExact(value, win::CodePage::Utf8);
       if (!document) {
         return Refuse(L"\"" + std::wstring(word.substr(0, word.find(L'=') + 1)) +
                       L"...\" is not understood: its text holds a lone surrogate, which UTF-8 "
                       L"cannot carry");
       }
       return Write(*document + '\n');
     }},
    {L"msg=",
     [](std::wstring_view word, std::wstring_view value) {
       if (value.empty()) {
         return Refuse(L"\"" + std::wstring(word) +
                       L"\" is not understood: msg= wants a text, since a failure document "
                       L"always carries one");
       }
       exchange::DeviceResult result;
       result.msg = value;
       return Write(BlockTextOf(result));
     }},
    {L"hang",
     [](std::wstring_view, std::wstring_view) {
       return Behaviour{Act::Hang, 0, {}};
     }},
    {L"crash",
     [](std::wstring_view, std::wstring_view) {
       return Behaviour{Act::Exit, kCrashExitCode, {}};
     }},
};

std::wstring KnownWords() {
  std::wstring known;
  for (const Word& word : kWords) {
    if (!known.empty()) known += L", ";
    known += word.name;
    if (word.name.ends_with(L'=')) known += L"...";
  }
  return known;
}

std::wstring Signature(std::wstring_view input) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const wchar_t unit : input) {
    for (const auto byte :
         {static_cast<unsigned>(unit) & 0xFFu, static_cast<unsigned>(unit) >> 8}) {
      hash ^= byte;
      hash *= 0x100000001b3ull;
    }
  }
  std::wstring signature(kSignaturePrefix);
  for (int shift = 60; shift >= 0; shift -= 4) {
    signature += L"0123456789ABCDEF"[(hash >> shift) & 0xF];
  }
  return signature;
}

}  // namespace

Behaviour ChooseBehaviour(std::wstring_view password) {
  if (!password.starts_with(kWordPrefix)) return {};
  const std::wstring_view word = password.substr(kWordPrefix.size());
  for (const Word& known : kWords) {
    const bool takesValue = known.name.ends_with(L'=');
    if (takesValue ? word.starts_with(known.name) : word == known.name) {
      return known.make(password,
                        takesValue ? word.substr(known.name.size()) : std::wstring_view());
    }
  }
  return Refuse(L"\"" + std::wstring(password) + L"\" is not understood: the words after " +
                std::wstring(kWordPrefix) + L" are " + KnownWords());
}

exchange::DeviceResult AnswerLikeSorvi(std::wstring_view command, std::wstring_view password,
                                       std::wstring_view authInput) {
  exchange::DeviceResult result;
  const bool check = command == protocol::kCheckCommand;
  const bool needsPassword = command == protocol::kValidCommand ||
                             command == protocol::kHelloCommand ||
                             command == protocol::kAuthCommand;
  if (!check && !needsPassword) return result;
  if (needsPassword && password.empty()) {
    result.msg = protocol::kPasswordMissing;
    return result;
  }
  if (command == protocol::kAuthCommand) {
    result.auth = Signature(authInput);
    return result;
  }
  result.nsrmc = kTaxpayerName;
  result.nsrsh = kTaxpayerNumber;
  result.swjg = kTaxAuthority;
  if (command == protocol::kHelloCommand) result.hello = kHelloToken;
  return result;
}

std::string BlockTextOf(const exchange::DeviceResult& result) {
  return exchange::FormatResultDocument(result) + '\n';
}

}  // namespace standin
