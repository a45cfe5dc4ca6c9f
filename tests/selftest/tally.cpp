// Counts the self-test's results: selftest-tally FOLDER PROGRAM... reads
// FOLDER\PROGRAM.xml, GoogleTest's JUnit XML, for each program and prints a
// line per program and the closing "N passed, N failed". A program without
// its file failed as a whole. Ends with 0 only when something passed and
// nothing failed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Counts {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
};

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Each <testcase> element: one that did not run (disabled) is left out.
Counts CountCases(const std::string& xml) {
  Counts counts;
  std::size_t at = 0;
  while ((at = xml.find("<testcase ", at)) != std::string::npos) {
    const std::size_t tagEnd = xml.find('>', at);
    if (tagEnd == std::string::npos) {
      ++counts.failed;  // a file cut short
      break;
    }
    const std::string tag = xml.substr(at, tagEnd - at);
    std::string body;
    if (xml[tagEnd - 1] != '/') {
      const std::size_t close = xml.find("</testcase>", tagEnd);
      body = xml.substr(tagEnd, close == std::string::npos ? std::string::npos : close - tagEnd);
    }
    if (Has(body, "<failure") || Has(body, "<error")) {
      ++counts.failed;
    } else if (Has(tag, "result=\"skipped\"")) {
      ++counts.skipped;
    } else if (!Has(tag, "status=\"notrun\"")) {
      ++counts.passed;
    }
    at = tagEnd;
  }
  return counts;
}

void Print(const std::wstring& label, const Counts& counts) {
  std::printf("%ls%s%d passed, %d failed", label.c_str(), label.empty() ? "" : ": ", counts.passed,
              counts.failed);
  if (counts.skipped > 0) std::printf(", %d skipped", counts.skipped);
  std::printf("\n");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: selftest-tally FOLDER PROGRAM...\n");
    return 2;
  }
  const std::filesystem::path folder(argv[1]);
  Counts total;
  for (int i = 2; i < argc; ++i) {
    const std::wstring program = argv[i];
    std::ifstream file(folder / (program + L".xml"), std::ios::binary);
    std::ostringstream xml;
    xml << file.rdbuf();
    if (!file || !Has(xml.str(), "</testsuites>")) {
      std::printf("%ls: no complete results: the program did not finish\n", program.c_str());
      ++total.failed;
      continue;
    }
    const Counts counts = CountCases(xml.str());
    Print(program, counts);
    total.passed += counts.passed;
    total.failed += counts.failed;
    total.skipped += counts.skipped;
  }
  Print(L"", total);
  return total.failed == 0 && total.passed > 0 ? 0 : 1;
}
