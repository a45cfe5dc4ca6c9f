#pragma once

#include <string>
#include <string_view>
#include <vector>

// The count of one test program's results from GoogleTest's JUnit XML.
namespace selftest {

struct CaseNote {
  std::string name;     // "Suite.Test", UTF-8
  std::string message;  // why it failed or was skipped, UTF-8, as one line
};

struct ProgramTally {
  bool complete = false;  // the file ends as GoogleTest ends it
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  std::vector<CaseNote> failures;
  std::vector<CaseNote> skips;
};

// Each <testcase> element: one that did not run (disabled) is left out. A
// file cut short is not complete; what it holds is still counted, and an
// element cut short counts as a failure.
ProgramTally TallyResults(std::string_view xml);

// An attribute's value as GoogleTest escapes it (&amp; &lt; &gt; &quot;
// &apos; and numeric references) back to its UTF-8 text.
std::string UnescapeXml(std::string_view text);

}  // namespace selftest
