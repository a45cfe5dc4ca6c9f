// The codepages line: the code page Sorvi reads auth input in, and the
// others that may differ from it.
#include "doctor/findings.h"

#include "machine/machine_facts.h"

namespace doctor {

using machine::Decimal;

Finding CodePageFinding(const CodePages& pages) {
  const std::string user = Decimal(pages.user);
  const std::string system = Decimal(pages.system);
  Finding finding{"codepages",
                  Status::Ok,
                  {},
                  {{"system_ansi", system},
                   {"user_ansi", user},
                   {"ansi", Decimal(pages.ansi)},
                   {"thread_ansi", Decimal(pages.threadAnsi)}}};
  const std::string reads = "Sorvi reads auth input in code page " + user +
                            ", the ANSI code page of the user's locale, which its thread starts "
                            "with";
  if (pages.system == pages.user && pages.ansi == pages.user && pages.threadAnsi == pages.user) {
    finding.text =
        "The system's, the user's, this program's and its thread's ANSI code pages are "
        "all " +
        user + ": " + reads + ", so a parent places it in " + user + ".";
    return finding;
  }
  finding.status = Status::Warning;
  std::string differ;
  const auto add = [&](unsigned page, const char* whose) {
    if (page == pages.user) return;
    differ += std::string(differ.empty() ? "" : ", ") + whose + " is " + Decimal(page);
  };
  add(pages.system, "the system's (a parent's own CP_ACP)");
  add(pages.ansi, "this program's own");
  add(pages.threadAnsi, "this program's thread's");
  finding.text = "The ANSI code pages differ: the user's is " + user + ", " + differ + ". " +
                 reads + ": a parent must encode it in " + user +
                 ", not in its own CP_ACP or its thread's, or the key signs other text; text "
                 "code page " +
                 user + " cannot hold must be refused, as sorvi-call does.";
  if (pages.system != pages.user) {
    finding.text += " The tax authority (swjg) passes through the system's code page " + system +
                    " alone, whatever the user's: a character " + system +
                    " cannot hold arrives as its default character (such as ?), so the system "
                    "locale (the language for non-Unicode programs) must be one whose code page "
                    "holds the authority's characters.";
  }
  return finding;
}

}  // namespace doctor
