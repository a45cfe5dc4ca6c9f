// The pure pieces of a log line: head, suffix with its limits, file name.
#include <gtest/gtest.h>

#include <string>

#include "log/log_format.h"
#include "tests/support/harness.h"
#include "tests/support/table_case.h"

namespace {

using harness::PrintTo;
using logkit::FinishLine;
using logkit::FormatHead;
using logkit::LocalStamp;

// Single-digit month, day, hour, minute and second, and 10 milliseconds, so that missing zero
// padding would show in the text.
constexpr LocalStamp kStamp{2024, 3, 5, 7, 8, 9, 10};

struct HeadCase {
  const char* name;
  LocalStamp stamp;
  unsigned threadId;
  int level;
  std::string expected;
};

// The thread id is decimal, padded to four digits but never cut: 468 gives [0468] and 123456 stays
// whole. The level picks the word, from 0 for LOG_TRACE to 6 for LOG_FATAL, and one blank follows
// it.
const HeadCase kHeads[] = {
    {"short_thread_id_padded", kStamp, 468, 0, "2024-03-05 07:08:09.010 [0468] LOG_TRACE "},
    {"four_digit_thread_id_unpadded", kStamp, 9999, 0, "2024-03-05 07:08:09.010 [9999] LOG_TRACE "},
    {"long_thread_id_in_full", kStamp, 123456, 0, "2024-03-05 07:08:09.010 [123456] LOG_TRACE "},
    {"thread_id_zero", kStamp, 0, 1, "2024-03-05 07:08:09.010 [0000] LOG_DEBUG "},
    {"largest_thread_id", kStamp, 4294967295u, 2, "2024-03-05 07:08:09.010 [4294967295] LOG_INFO "},
    {"last_moment_of_year",
     {1999, 12, 31, 23, 59, 59, 999},
     7,
     3,
     "1999-12-31 23:59:59.999 [0007] LOG_WARN "},
    {"error_level", kStamp, 1, 4, "2024-03-05 07:08:09.010 [0001] LOG_ERROR "},
    {"alarm_level", kStamp, 1, 5, "2024-03-05 07:08:09.010 [0001] LOG_ALARM "},
    {"fatal_level", kStamp, 1, 6, "2024-03-05 07:08:09.010 [0001] LOG_FATAL "},
};

class RecordHead : public testing::TestWithParam<HeadCase> {};

TEST_P(RecordHead, IsExact) {
  const HeadCase& c = GetParam();
  EXPECT_EQ(FormatHead(c.stamp, c.threadId, c.level), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, RecordHead, testing::ValuesIn(kHeads), harness::CaseName());

// Must be defined before kLines, whose rows are built from it; within one source file such objects
// are initialized in order of definition. It is 41 bytes long.
const std::string kHead = FormatHead(kStamp, 468, 0);

// A head and text that leave exactly `room` bytes of the 8192-byte record.
std::string ContentLeaving(std::size_t room) {
  // `room` plus the head must not exceed the capacity, or the unsigned count wraps around. With
  // room 74 the filler is 8192 - 74 - 41 = 8077 bytes, which makes 8118 in all.
  return kHead + std::string(logkit::kContentCapacity - room - kHead.size(), 'x');
}

struct LineCase {
  const char* name;
  std::string content;
  std::string file;
  // Signed, and printed with its sign: -42 ends the line as "run.cpp:-42".
  int line;
  std::string expected;
};

// Two limits act in turn. First the suffix is added as far as the 8192-byte record has room, and
// the line number needs more than 64 bytes left after the colon: room 74 leaves 65 and keeps it,
// room 73 leaves 64 and loses it. Then the whole is cut to 8189 bytes and CR LF follows. With room
// 10 the content grows to 8182 + 9 = 8191 bytes, so the cut takes the colon and the last letter of
// the file name.
const LineCase kLines[] = {
    {"text_then_suffix", kHead + "check start", "/work/main/device/branches.cpp", 29,
     kHead + "check start branches.cpp:29\r\n"},
    {"empty_text_two_blanks", kHead, "/src/exchange/result_writer.cpp", 7,
     kHead + " result_writer.cpp:7\r\n"},
    {"path_without_slash", kHead + "a", "plain.cpp", 1, kHead + "a plain.cpp:1\r\n"},
    {"backslash_path", kHead + "a", "C:\\src\\log\\debug_log.cpp", 12,
     kHead + "a debug_log.cpp:12\r\n"},
    {"mixed_separators_last_wins", kHead + "a", "C:/src\\log/run.cpp", 3,
     kHead + "a run.cpp:3\r\n"},
    {"path_ending_in_slash", kHead + "a", "/src/", 3, kHead + "a :3\r\n"},
    {"negative_line", kHead + "a", "run.cpp", -42, kHead + "a run.cpp:-42\r\n"},
    {"text_bytes_unchanged", kHead + std::string("\xD6\xD0\x0A\x00z", 5), "run.cpp", 5,
     kHead + std::string("\xD6\xD0\x0A\x00z", 5) + " run.cpp:5\r\n"},
    // 9 bytes of " run.cpp:" leave 65, more than 64: the number still fits.
    {"room_for_line_number", ContentLeaving(74), "run.cpp", 12345,
     ContentLeaving(74) + " run.cpp:12345\r\n"},
    {"loses_line_number", ContentLeaving(73), "run.cpp", 12345,
     ContentLeaving(73) + " run.cpp:\r\n"},
    // The colon still fits, but the content passes 8189 bytes and is cut.
    {"colon_cut_by_line_limit", ContentLeaving(10), "run.cpp", 1,
     (ContentLeaving(10) + " run.cpp:").substr(0, 8189) + "\r\n"},
    {"loses_colon", ContentLeaving(9), "run.cpp", 1,
     (ContentLeaving(9) + " run.cpp").substr(0, 8189) + "\r\n"},
    {"cuts_file_name", ContentLeaving(6), "run.cpp", 1,
     (ContentLeaving(6) + " run.c").substr(0, 8189) + "\r\n"},
    {"loses_blank", ContentLeaving(1), "run.cpp", 1, ContentLeaving(1).substr(0, 8189) + "\r\n"},
    {"fills_the_record", ContentLeaving(0), "run.cpp", 1,
     ContentLeaving(0).substr(0, 8189) + "\r\n"},
    {"longer_than_the_record", ContentLeaving(0) + "yyyy", "run.cpp", 1,
     ContentLeaving(0).substr(0, 8189) + "\r\n"},
    // Distinct bytes around the cut: byte 8189 is the last kept, then CR LF.
    {"cut_after_byte_8189", std::string(8188, 'a') + "bcdef", "run.cpp", 1,
     std::string(8188, 'a') + "b\r\n"},
};

class RecordLine : public testing::TestWithParam<LineCase> {};

TEST_P(RecordLine, IsExact) {
  const LineCase& c = GetParam();
  const std::string line = FinishLine(c.content, c.file, c.line);
  // Checked apart from the text, since a difference in length is easier to read than two lines of
  // some 8000 bytes.
  EXPECT_EQ(line.size(), c.expected.size());
  EXPECT_EQ(line, c.expected);
  // 8189 bytes of content and the CR LF, the longest line possible.
  EXPECT_LE(line.size(), 8191u);
}

INSTANTIATE_TEST_SUITE_P(Table, RecordLine, testing::ValuesIn(kLines), harness::CaseName());

struct NameCase {
  const char* name;
  std::string program;
  LocalStamp opened;
  unsigned processId;
  // Tells apart files opened in the same minute by one process, since the name holds no seconds.
  unsigned index;
  std::string expected;
};

// Process id and index are padded to six and three digits and grow past that without being cut: 6
// becomes 000006, 12345678 stays whole and index 1000 takes four digits. The time stops at the
// minute, so 07:08:09 gives 0708.
const NameCase kNames[] = {
    {"first_file", "Sorvi", kStamp, 468, 0, "Sorvi_Main_202403050708_000468_000.log"},
    {"second_index", "Sorvi", kStamp, 468, 1, "Sorvi_Main_202403050708_000468_001.log"},
    {"long_process_id", "Sorvi", kStamp, 12345678, 0, "Sorvi_Main_202403050708_12345678_000.log"},
    {"index_past_999",
     "Sorvi",
     {2031, 11, 30, 23, 59, 0, 0},
     6,
     1000,
     "Sorvi_Main_203111302359_000006_1000.log"},
    {"fallback_program", "process", kStamp, 1, 2, "process_Main_202403050708_000001_002.log"},
};

class FileName : public testing::TestWithParam<NameCase> {};

TEST_P(FileName, IsExact) {
  const NameCase& c = GetParam();
  // "Main" is passed by the test itself, which is why it stands in each expected name.
  EXPECT_EQ(logkit::LogFileName(c.program, "Main", c.opened, c.processId, c.index), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, FileName, testing::ValuesIn(kNames), harness::CaseName());

struct ProgramCase {
  const char* name;
  std::string module;
  std::string expected;
};

// The folder has to go before the extension is looked for, or the dot in "C:\\a.b\\Sorvi" would
// count as one. Only the last dot ends the name, so "Sorvi.test.exe" keeps "Sorvi.test". With no
// path at all the name falls back to "process".
const ProgramCase kPrograms[] = {
    {"full_path", "C:\\Program Files\\Tax\\Sorvi.exe", "Sorvi"},
    {"no_directory", "Sorvi.exe", "Sorvi"},
    {"no_extension", "C:\\a.b\\Sorvi", "Sorvi"},
    {"last_dot_only", "C:\\bin\\Sorvi.test.exe", "Sorvi.test"},
    {"unreadable", "", "process"},
};

class ProgramNameOf : public testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramNameOf, CutsDirectoryAndExtension) {
  EXPECT_EQ(logkit::ProgramName(GetParam().module), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ProgramNameOf, testing::ValuesIn(kPrograms), harness::CaseName());

// The second argument appears twice, as key and as name. The second call uses a two-digit id and a
// negative level to show that both are printed as plain numbers, without padding.
TEST(Banner, LoggerLineText) {
  EXPECT_EQ(logkit::BannerLoggerText(1, "./Sorvi", "./log/", 1),
            "logger id=1 key=./Sorvi name=./Sorvi path=./log/ level=1 display=true");
  EXPECT_EQ(logkit::BannerLoggerText(12, "n", "p/", -3),
            "logger id=12 key=n name=n path=p/ level=-3 display=true");
}

}  // namespace
