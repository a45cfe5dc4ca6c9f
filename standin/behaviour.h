#pragma once

#include <string>
#include <string_view>

#include "exchange/device_result.h"

// What sorvi-standin.exe does for one request, chosen by the password: the
// one thing a parent passes of its own. Pure: the program's main does the
// block and the process.
namespace standin {

// A password that starts with this chooses a behaviour; any other is
// answered as Sorvi answers with a key that accepts every password.
inline constexpr std::wstring_view kWordPrefix = L"standin:";

// The made-up answers, never a real taxpayer's.
inline constexpr std::wstring_view kTaxpayerName = L"替身纳税人有限公司";
inline constexpr std::wstring_view kTaxpayerNumber = L"91110000STANDIN001";
inline constexpr std::wstring_view kTaxAuthority = L"Stand-in Tax Office";
inline constexpr std::wstring_view kHelloToken = L"STANDIN-HELLO-TOKEN";
inline constexpr std::wstring_view kSignaturePrefix = L"STANDIN-SIG-";

enum class Act {
  Answer,      // as Sorvi answers the command
  LeaveBlock,  // end with code 0, the block as the parent placed it
  WriteBlock,  // the region zero-filled, then `blockText` from offset 0 if it fits
  Exit,        // end with `exitCode`, the block as the parent placed it
  Hang,        // never end
};

struct Behaviour {
  Act act = Act::Answer;
  unsigned long exitCode = 0;
  std::string blockText;  // WriteBlock's bytes, all of them
};

Behaviour ChooseBehaviour(std::wstring_view password);

// The success of `command` with the made-up data, or Sorvi's failure for a
// missing password; a word other than the four is answered with "suc"
// alone, as Sorvi answers it. `authInput` is the input as Sorvi reads it.
exchange::DeviceResult AnswerLikeSorvi(std::wstring_view command, std::wstring_view password,
                                       std::wstring_view authInput);

// The document and the one LF more that Sorvi writes after it.
std::string BlockTextOf(const exchange::DeviceResult& result);

}  // namespace standin
