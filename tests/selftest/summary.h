#pragma once

#include <string>
#include <string_view>
#include <vector>

// The self-test's own JUnit XML: one test case for each of its steps and
// each test program, written for every outcome, so that a CI system reads
// the verdict also when no test program ran.
namespace selftest {

enum class StepState {
  Passed,
  Failed,   // a test program reported failures
  Error,    // the step could not be done, or the pack refused to go on
  Skipped,  // not reached, or left as it was on purpose
};

struct Step {
  std::string name;  // UTF-8
  StepState state = StepState::Passed;
  std::string message;  // UTF-8; why, for all but Passed
  std::string detail;   // UTF-8, lines ended by LF: the element's text
};

// The whole document, UTF-8, lines ended by LF.
std::string SummaryDocument(std::string_view suite, const std::vector<Step>& steps);

// UTF-8 text as an attribute value or as character data: markup characters
// as references, line breaks too in an attribute, and what XML 1.0 cannot
// carry at all (control characters, U+FFFE, U+FFFF, malformed UTF-8) as
// U+FFFD.
std::string EscapeXml(std::string_view utf8, bool inAttribute = true);

}  // namespace selftest
