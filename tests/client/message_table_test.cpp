// One table of Sorvi's own msg texts; every document that shows it agrees.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "client/message_table.h"
#include "tests/log/log_test_support.h"
#include "win/code_page.h"

namespace {

namespace fs = std::filesystem;

// HTML comments, which a Markdown viewer does not show, so a document can carry the markers around
// its table unseen.
const std::string kBegin = "<!-- message-table:begin -->";
const std::string kEnd = "<!-- message-table:end -->";

TEST(MessageTable, EachTextOnceAndFoundAgain) {
  // Listed by hand, apart from the table. Equal sizes, no text twice and each text found again
  // together mean that the table holds exactly these and no others.
  const std::vector<std::wstring_view> texts{
      protocol::kDriverMissing,        protocol::kNoKeyFound,      protocol::kComponentCallFailed,
      protocol::kComponentUnavailable, protocol::kPasswordMissing, protocol::kBlockUnavailable,
      protocol::kBlockSizeWrong,       protocol::kKeyNotFoundText, protocol::kKeyOpenFailedText,
      protocol::kKeyWrongPasswordText};
  ASSERT_EQ(client::kMessageTable.size(), texts.size());
  std::set<std::wstring_view> seen;
  for (const client::MessageRow& row : client::kMessageTable) {
    SCOPED_TRACE(win::ToUtf8(row.text));
    EXPECT_TRUE(seen.insert(row.text).second);
    EXPECT_FALSE(row.when.empty());
    EXPECT_FALSE(row.action.empty());
  }
  for (const std::wstring_view text : texts) {
    SCOPED_TRACE(win::ToUtf8(text));
    // The text of the row found is compared, since a lookup that fell back to the row for other
    // texts would return a row as well.
    EXPECT_EQ(client::FindMessageRow(text).text, text);
    EXPECT_EQ(client::FindMessageRowUtf8(win::ToUtf8(text)).text, text);
  }
  // The last text is a known one with a blank added, so the match is exact and nothing is trimmed.
  // Addresses are compared to make sure that the shared fallback row itself comes back.
  for (const char* other : {"证书已锁定", "Unknown error 0x80040200", "", "请先安装驱动组件 "}) {
    EXPECT_EQ(&client::FindMessageRowUtf8(other), &client::kOtherMessage) << other;
  }
}

TEST(MessageTable, MarkdownHoldsEveryRowAndTheOtherClass) {
  const std::string markdown = client::MessageTableMarkdown();
  EXPECT_TRUE(markdown.starts_with(
      "| Text in msg | When it happens | What to do at the PC |\n|---|---|---|\n"));
  for (const client::MessageRow& row : client::kMessageTable) {
    const std::string line = "| " + win::ToUtf8(row.text) + " | " + std::string(row.when) + " | " +
                             std::string(row.action) + " |\n";
    EXPECT_NE(markdown.find(line), std::string::npos) << line;
  }
  EXPECT_TRUE(markdown.ends_with("| any other text | " + std::string(client::kOtherMessage.when) +
                                 " | " + std::string(client::kOtherMessage.action) + " |\n"));
}

fs::path SourceDir() {
  // For example /src/sorvi becomes Z:/src/sorvi, while a path with a drive letter stays as it is.
  const std::string dir = SORVI_SOURCE_DIR;
  // A cross build names the source tree by its Unix path; Wine shows it on Z:.
  return fs::path(dir.starts_with("/") ? "Z:" + dir : dir);
}

// Markdown files of the tree, build trees and hidden folders left out.
std::vector<fs::path> MarkdownFiles() {
  std::vector<fs::path> files;
  const auto take = [&files](const fs::directory_entry& entry) {
    if (entry.is_regular_file() && entry.path().extension() == ".md") files.push_back(entry.path());
  };
  for (const fs::directory_entry& top : fs::directory_iterator(SourceDir())) {
    const std::string name = top.path().filename().string();
    // Only names at the top of the tree are tested, files as well as folders; a folder called
    // build further down is still walked.
    if (name.starts_with(".") || name.starts_with("build")) continue;
    if (!top.is_directory()) {
      take(top);
      continue;
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top.path()))
      take(entry);
  }
  return files;
}

TEST(MessageTable, EveryMarkedDocumentShowsTheTable) {
  const std::string table = client::MessageTableMarkdown();
  std::vector<std::string> marked;
  for (const fs::path& file : MarkdownFiles()) {
    const std::string text = logtest::ReadBytes(file);
    const std::size_t begin = text.find(kBegin);
    if (begin == std::string::npos) continue;
    marked.push_back(file.lexically_relative(SourceDir()).generic_string());
    // The table starts after the line of the begin marker. With its newline at 100 and the end
    // marker at 250, the text shown is the 149 characters from 101 to 249, the last row's newline
    // included.
    const std::size_t from = text.find('\n', begin);
    const std::size_t end = text.find(kEnd, begin);
    ASSERT_NE(end, std::string::npos) << file << ": no end marker";
    // Also fails when no newline follows the begin marker, as npos is never less than end, so from
    // + 1 below cannot wrap around.
    ASSERT_LT(from, end) << file;
    std::string shown = text.substr(from + 1, end - from - 1);
    // A checkout may have turned the line ends into CR LF, while the generated table has LF alone.
    std::erase(shown, '\r');
    EXPECT_EQ(shown, table) << file << ": regenerate it with sorvi-call messages";
  }
  // Packaging makes the shipped MESSAGES.md from this one.
  EXPECT_NE(std::find(marked.begin(), marked.end(), "docs/messages.md"), marked.end());
}

}  // namespace
