// The self-test's reading of GoogleTest's XML and the summary it writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/selftest/summary.h"
#include "tests/selftest/tally.h"
#include "tests/support/table_case.h"

namespace {

using harness::PrintTo;
using selftest::EscapeXml;
using selftest::Step;
using selftest::StepState;
using selftest::TallyResults;
using selftest::UnescapeXml;

// As GoogleTest 1.12 writes it: a pass, a failure whose message holds
// markup and a line break, a skip with its reason, a disabled test.
const char kResults[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="4" failures="1" disabled="1" errors="0" time="0.1" name="AllTests">
  <testsuite name="Table/Cases" tests="4" failures="1" disabled="1" skipped="1" errors="0">
    <testcase name="Passes/one" value_param="one" file="a.cpp" line="1" status="run" result="completed" time="0." classname="Table/Cases" />
    <testcase name="Fails/two" file="a.cpp" line="2" status="run" result="completed" time="0." classname="Table/Cases">
      <failure message="a.cpp:2&#x0A;Expected &quot;&lt;a&amp;b&gt;&quot;&#x0A;  got 文" type=""><![CDATA[a.cpp:2
Expected "<a&b>"]]></failure>
    </testcase>
    <testcase name="Skips" file="a.cpp" line="3" status="run" result="skipped" time="0." classname="Table/Cases">
      <skipped message="a.cpp:3&#x0A;Skipped&#x0A;holds only under code page 1252"><![CDATA[a.cpp:3
Skipped
holds only under code page 1252]]></skipped>
    </testcase>
    <testcase name="DISABLED_Off" file="a.cpp" line="4" status="notrun" result="suppressed" time="0." classname="Table/Cases" />
  </testsuite>
</testsuites>
)";

// The four cases give only three counts: the disabled one, with status "notrun", is neither
// passed, failed nor skipped.
TEST(Tally, CountsEachKindAndNamesFailuresAndSkips) {
  const selftest::ProgramTally tally = TallyResults(kResults);
  EXPECT_TRUE(tally.complete);
  EXPECT_EQ(tally.passed, 1);
  EXPECT_EQ(tally.failed, 1);
  EXPECT_EQ(tally.skipped, 1);
  // ASSERT ends the test here when the list has another size, so the index below never reaches
  // into an empty vector.
  ASSERT_EQ(tally.failures.size(), 1u);
  EXPECT_EQ(tally.failures[0].name, "Table/Cases.Fails/two");
  // The leading "a.cpp:2" line is dropped and the next line break becomes a space, which joins the
  // two already before "got" to make three.
  EXPECT_EQ(tally.failures[0].message, "Expected \"<a&b>\"   got 文");
  ASSERT_EQ(tally.skips.size(), 1u);
  EXPECT_EQ(tally.skips[0].name, "Table/Cases.Skips");
  // A skip loses two lines, its location and the word "Skipped", so that only the reason is left.
  EXPECT_EQ(tally.skips[0].message, "holds only under code page 1252");
}

TEST(Tally, AFileCutShortIsNotComplete) {
  // A program that dies while writing leaves such a file, so the full results are cut at two
  // places.
  const std::string xml = kResults;
  // Inside the skipped case's start tag, and before any test case.
  const selftest::ProgramTally inside = TallyResults(xml.substr(0, xml.find("name=\"Skips\"")));
  // The text ends just after the third case's "<testcase ". That case has no result and counts as
  // failed, which with the recorded failure of Fails/two makes 2.
  EXPECT_FALSE(inside.complete);
  EXPECT_EQ(inside.passed, 1);
  EXPECT_EQ(inside.failed, 2);
  // The header with tests="4" and failures="1" is still there, yet the sum is 0: the counts come
  // from the cases themselves, not from the totals the header claims.
  const selftest::ProgramTally before = TallyResults(xml.substr(0, xml.find("<testcase")));
  EXPECT_FALSE(before.complete);
  EXPECT_EQ(before.passed + before.failed + before.skipped, 0);
  // The runner passes an empty text when a program left no XML file, so this must not look like a
  // finished run.
  EXPECT_FALSE(TallyResults("").complete);
}

// "classname" ends in "name" and stands first here, so a plain search for name=" would find S and
// give "S.S".
TEST(Tally, NameIsNotReadFromClassname) {
  const selftest::ProgramTally tally = TallyResults(
      R"(<testcase classname="S" name="T" status="run" result="completed"><failure message="x"/></testcase></testsuites>)");
  ASSERT_EQ(tally.failures.size(), 1u);
  EXPECT_EQ(tally.failures[0].name, "S.T");
}

// The message is 300 bytes after its location line. The 198 bytes kept are 66 whole characters; a
// cut at 199 or 200 would split the 67th and leave malformed UTF-8.
TEST(Tally, LongMessagesAreCutAtACharacter) {
  std::string message;
  for (int i = 0; i < 100; ++i) message += "文";  // three bytes each
  const selftest::ProgramTally tally =
      TallyResults(R"(<testcase name="T" classname="S"><failure message="f:1&#x0A;)" + message +
                   R"("/></testcase></testsuites>)");
  ASSERT_EQ(tally.failures.size(), 1u);
  EXPECT_EQ(tally.failures[0].message, message.substr(0, 198) + "...");
}

std::string Replacements(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "\uFFFD";
  return text;
}

// One row of the table below. `name` becomes the end of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct EscapeCase {
  const char* name;
  std::string text;
  std::string attribute;  // escaped for an attribute
  std::string data;       // escaped as character data
};

// A line feed is escaped only in an attribute, where an XML parser would turn it into a space; a
// carriage return is escaped in both forms, since a parser would read it as a line feed. The split
// literals keep a hex escape from taking in the letter after it, and the length 7 keeps the text
// going past its zero byte. In the malformed row C3 gives one replacement, and the 2 + 3 + 4 bytes
// after "b" give nine.
const EscapeCase kEscapeCases[] = {
    {"markup", "a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f",
     "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
    {"shell_characters_are_plain_text", "|^%!()", "|^%!()", "|^%!()"},
    {"line_breaks", "a\r\nb\tc", "a&#13;&#10;b&#9;c", "a&#13;\nb&#9;c"},
    {"non_ascii_kept", "Prüfung 文件夹 😀", "Prüfung 文件夹 😀", "Prüfung 文件夹 😀"},
    {"control_characters",
     std::string("a\x01"
                 "b\x1B"
                 "c\0d",
                 7),
     "a\uFFFDb\uFFFDc\uFFFDd", "a\uFFFDb\uFFFDc\uFFFDd"},
    {"not_characters_in_xml", "\xEF\xBF\xBE\xEF\xBF\xBF", "\uFFFD\uFFFD", "\uFFFD\uFFFD"},
    // Each byte that starts no well-formed sequence is replaced on its own:
    // a lead byte without its follower, an overlong form, a surrogate, a
    // code point past U+10FFFF.
    {"malformed_utf8",
     "a\xC3"
     "b\xC0\x80\xED\xA0\x80\xF4\x90\x80\x80",
     "a\uFFFDb" + Replacements(9), "a\uFFFDb" + Replacements(9)},
};

class Escape : public testing::TestWithParam<EscapeCase> {};

// The second argument of EscapeXml picks the form: left out, the text is escaped for an attribute;
// false, as character data.
TEST_P(Escape, GivesWellFormedXml) {
  EXPECT_EQ(EscapeXml(GetParam().text), GetParam().attribute);
  EXPECT_EQ(EscapeXml(GetParam().text, false), GetParam().data);
}

INSTANTIATE_TEST_SUITE_P(Table, Escape, testing::ValuesIn(kEscapeCases), harness::CaseName());

// What the summary escapes, the tally's reading gives back.
TEST(Escape, UnescapeGivesTheTextBack) {
  // Control characters and malformed bytes are left out of these texts, because escaping replaces
  // them with U+FFFD and they cannot come back.
  for (const std::string text :
       {"C:\\Key&Co\\a>b.dll", "\"quoted\" <x> 'y'", "R&D ^%!() |", "Prüfung 文 😀", "a\nb"}) {
    EXPECT_EQ(UnescapeXml(EscapeXml(text)), text);
  }
  // Hexadecimal 6587 is 文 and decimal 26001 is 斑. An unknown entity, a number that does not parse
  // and a lone "&" at the end stay as they are.
  EXPECT_EQ(UnescapeXml("&#x6587;&#26001;&unknown;&#xZZ;&"), "文斑&unknown;&#xZZ;&");
}

// The steps cover all four states, and Passed both with and without a detail. The whole document
// is compared, so a change in layout or attribute order fails here too.
TEST(Summary, OneCaseForEachStepWithItsVerdict) {
  const std::vector<Step> steps{
      {"register the simulated key", StepState::Passed, {}, {}},
      {"run_tests", StepState::Failed, "1 passed, 1 failed", "failed S.T: x<y\n"},
      {"device_e2e_tests", StepState::Passed, {}, "skipped S.U: why\n"},
      {"fault_sweep_tests", StepState::Skipped, "not run", {}},
      {"unregister the simulated key", StepState::Error, "still \"there\"", {}},
  };
  // A failed step's detail becomes the element's text, with "<" escaped and its line break kept,
  // while a passed step's detail goes to system-out. A step with neither message nor detail closes
  // at once.
  EXPECT_EQ(selftest::SummaryDocument("Sorvi self-test x64", steps),
            R"(<?xml version="1.0" encoding="UTF-8"?>
<testsuites name="Sorvi self-test x64" tests="5" failures="1" errors="1" skipped="1">
  <testsuite name="Sorvi self-test x64" tests="5" failures="1" errors="1" skipped="1">
    <testcase name="register the simulated key" classname="Sorvi self-test x64"/>
    <testcase name="run_tests" classname="Sorvi self-test x64">
      <failure message="1 passed, 1 failed">failed S.T: x&lt;y
</failure>
    </testcase>
    <testcase name="device_e2e_tests" classname="Sorvi self-test x64">
      <system-out>skipped S.U: why
</system-out>
    </testcase>
    <testcase name="fault_sweep_tests" classname="Sorvi self-test x64">
      <skipped message="not run"/>
    </testcase>
    <testcase name="unregister the simulated key" classname="Sorvi self-test x64">
      <error message="still &quot;there&quot;"/>
    </testcase>
  </testsuite>
</testsuites>
)");
}

}  // namespace
