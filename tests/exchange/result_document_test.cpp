/*
 * Pins the exact bytes that FormatResultDocument produces from a DeviceResult. Table rows pair a
 * result with its whole expected text, and one parameterised test compares the two. Between them
 * the rows fix the key order, the members left out, the escapes, the UTF-8 output and the cut at a
 * zero character. The rows share no state, so a new rule needs only a new row.
 */
#include <gtest/gtest.h>

#include <string>

#include "exchange/result_document.h"
#include "tests/support/harness.h"
#include "tests/support/table_case.h"

namespace {

using harness::FromHex;
using harness::Hex;
using harness::PrintTo;

struct DocumentCase {
  const char* name;
  // Filled by position: the six strings come out under nsrmc, nsrsh, swjg, hello, auth and msg, in
  // that order.
  exchange::DeviceResult result;
  std::string document;  // exact bytes
};

// Sets all five data members, so the message alone decides the form: "x" must suppress them all,
// an empty one must let them all through.
exchange::DeviceResult Filled(std::wstring msg) {
  return exchange::DeviceResult{L"name", L"123", L"tax", L"hi", L"sig", std::move(msg)};
}

// Strings holding a zero are built with an explicit length, since a plain literal would stop at
// the zero. A data member is cut first and then left out if empty, so "\0x" vanishes. A message
// counts as present by its uncut length: a lone zero has length 1, so the result is a failure with
// an empty msg.
const DocumentCase kDocumentCases[] = {
    {"empty_is_suc_alone", {}, FromHex("7B 0A 09 22 73 75 63 22 20 3A 20 74 72 75 65 0A 7D 0A")},
    {"failure_example",
     {L"", L"123", L"", L"", L"", L"\u7f3a\u5c11\u8bc1\u4e66\u5bc6\u7801"},
     FromHex("7B 0A 09 22 6D 73 67 22 20 3A 20 22 E7 BC BA E5 B0 91 E8 AF 81 E4 B9 A6 E5 AF 86 "
             "E7 A0 81 22 2C 0A 09 22 73 75 63 22 20 3A 20 66 61 6C 73 65 0A 7D 0A")},
    {"validation_example",
     {L"\u7532", L"123", L"\u4e59", L"", L"", L""},
     FromHex("7B 0A 09 22 6E 73 72 6D 63 22 20 3A 20 22 E7 94 B2 22 2C 0A 09 22 6E 73 72 73 68 "
             "22 20 3A 20 22 31 32 33 22 2C 0A 09 22 73 75 63 22 20 3A 20 74 72 75 65 2C 0A 09 22 "
             "73 77 6A 67 22 20 3A 20 22 E4 B9 99 22 0A 7D 0A")},
    // ASCII, Chinese and full-width punctuation in one message, each raw.
    {"mixed_message_raw_bytes",
     {L"", L"", L"", L"", L"",
      L"\u672a\u68c0\u6d4b\u5230usbkey\u8bbe\u5907\uff0c\u8bf7\u68c0\u67e5usbkey\u8bbe\u5907\u3001"
      L"\u9a71\u52a8\u662f\u5426\u63d2\u5165\u548c\u5b89\u88c5\u3002"},
     FromHex(
         "7B 0A 09 22 6D 73 67 22 20 3A 20 22 E6 9C AA E6 A3 80 E6 B5 8B E5 88 B0 75 73 62 6B 65 "
         "79 E8 AE BE E5 A4 87 EF BC 8C E8 AF B7 E6 A3 80 E6 9F A5 75 73 62 6B 65 79 E8 AE BE E5 "
         "A4 87 E3 80 81 E9 A9 B1 E5 8A A8 E6 98 AF E5 90 A6 E6 8F 92 E5 85 A5 E5 92 8C E5 AE 89 "
         "E8 A3 85 E3 80 82 22 2C 0A 09 22 73 75 63 22 20 3A 20 66 61 6C 73 65 0A 7D 0A")},
    {"failure_hides_all_data", Filled(L"x"), "{\n\t\"msg\" : \"x\",\n\t\"suc\" : false\n}\n"},
    {"all_data_in_key_order", Filled(L""),
     "{\n\t\"auth\" : \"sig\",\n\t\"hello\" : \"hi\",\n\t\"nsrmc\" : \"name\",\n\t\"nsrsh\" : "
     "\"123\",\n\t\"suc\" : true,\n\t\"swjg\" : \"tax\"\n}\n"},
    {"hello_alone",
     {L"", L"", L"", L"tok", L"", L""},
     "{\n\t\"hello\" : \"tok\",\n\t\"suc\" : true\n}\n"},
    {"escapes",
     {L"\"\\\t\x1f/\b\f\n\r\x01", L"", L"", L"", L"", L""},
     "{\n\t\"nsrmc\" : \"\\\"\\\\\\t\\u001F/\\b\\f\\n\\r\\u0001\",\n\t\"suc\" : true\n}\n"},
    {"literal_backslash_u_stays",
     {L"\\u00ab", L"", L"", L"", L"", L""},
     "{\n\t\"nsrmc\" : \"\\\\u00ab\",\n\t\"suc\" : true\n}\n"},
    {"del_and_non_ascii_raw",
     {L"\x7f\u00e9\U0001F600", L"", L"", L"", L"", L""},
     "{\n\t\"nsrmc\" : \"\x7f\xc3\xa9\xf0\x9f\x98\x80\",\n\t\"suc\" : true\n}\n"},
    {"cut_at_first_zero",
     {std::wstring(L"ab\0cd", 5), L"", L"", L"", L"", L""},
     "{\n\t\"nsrmc\" : \"ab\",\n\t\"suc\" : true\n}\n"},
    {"zero_first_leaves_the_member_out",
     {std::wstring(L"\0x", 2), L"", L"", std::wstring(L"\0t", 2), L"", L""},
     "{\n\t\"suc\" : true\n}\n"},
    {"message_of_zero_only_still_fails",
     {L"", L"", L"", L"", L"", std::wstring(L"\0", 1)},
     "{\n\t\"msg\" : \"\",\n\t\"suc\" : false\n}\n"},
};

class DocumentCases : public testing::TestWithParam<DocumentCase> {};

TEST_P(DocumentCases, WritesExactBytes) {
  // Compared as hex so that a mismatch in control characters or UTF-8 bytes stays readable in the
  // failure output.
  EXPECT_EQ(Hex(exchange::FormatResultDocument(GetParam().result)), Hex(GetParam().document));
}

INSTANTIATE_TEST_SUITE_P(Table, DocumentCases, testing::ValuesIn(kDocumentCases),
                         harness::CaseName());

}  // namespace
