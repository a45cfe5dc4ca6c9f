/*
 * Judges a finished sorvi-call from coarse to fine: the exit code, then a single document in the
 * block, then the whole block against the expected one, so the message names the first thing
 * wrong.
 */
#include "tests/robust/soak_check.h"

#include <json/json.h>

#include "tests/robust/document_check.h"
#include "win/code_page.h"

namespace soak {

std::string Misanswer(const Plan& plan, unsigned long exitCode, const std::string& block,
                      const std::string& errors) {
  // Tested first, because a refused plan carries an expected block too.
  if (plan.refused) {
    if (exitCode != 2 || !block.empty()) {
      return "an input it cannot hold was not refused: exit " + std::to_string(exitCode) + ": " +
             errors;
    }
    return {};
  }
  if (exitCode != 0) return "sorvi-call exit " + std::to_string(exitCode) + ": " + errors;
  std::string why;
  Json::Value document;
  if (!HoldsOneDocument(block, document, why)) return why;
  if (block != plan.expected) return "another answer: " + std::string(win::UpToFirstZero(block));
  return {};
}

}  // namespace soak
