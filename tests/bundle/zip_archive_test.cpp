// The zip writer, read back by a reader of the test's own that holds every
// field to what the format says, and its CRC-32 and times.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "bundle/zip_archive.h"

namespace {

using bundle::ZipEntry;
using bundle::ZipTime;

std::uint32_t Read16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(at))) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(at + 1))) << 8;
}

std::uint32_t Read32(const std::string& bytes, std::size_t at) {
  return Read16(bytes, at) | Read16(bytes, at + 2) << 16;
}

struct ReadEntry {
  std::string name;
  std::string bytes;
  std::uint32_t dosTime = 0;
  std::uint32_t dosDate = 0;
};

// Every entry through the central directory, each checked against its local
// header: stored, UTF-8 name, the CRC and sizes of the bytes it holds.
std::vector<ReadEntry> ReadBack(const std::string& zip) {
  EXPECT_GE(zip.size(), 22u);
  const std::size_t end = zip.size() - 22;
  EXPECT_EQ(Read32(zip, end), 0x06054b50u);
  const std::uint32_t count = Read16(zip, end + 10);
  EXPECT_EQ(Read16(zip, end + 8), count);
  const std::uint32_t size = Read32(zip, end + 12);
  std::size_t at = Read32(zip, end + 16);
  EXPECT_EQ(at + size, end) << "the directory ends where its end record begins";
  EXPECT_EQ(Read16(zip, end + 20), 0u);
  std::vector<ReadEntry> entries;
  std::size_t expectedOffset = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(Read32(zip, at), 0x02014b50u);
    EXPECT_EQ(Read16(zip, at + 8), 0x0800u) << "UTF-8 name flag";
    EXPECT_EQ(Read16(zip, at + 10), 0u) << "stored";
    const std::uint32_t crc = Read32(zip, at + 16);
    const std::uint32_t packed = Read32(zip, at + 20);
    const std::uint32_t length = Read32(zip, at + 24);
    const std::uint32_t nameLength = Read16(zip, at + 28);
    const std::uint32_t extra = Read16(zip, at + 30);
    const std::uint32_t comment = Read16(zip, at + 32);
    const std::uint32_t local = Read32(zip, at + 42);
    EXPECT_EQ(packed, length);
    EXPECT_EQ(local, expectedOffset) << "entries follow one another";
    ReadEntry entry;
    entry.name = zip.substr(at + 46, nameLength);
    entry.dosTime = Read16(zip, at + 12);
    entry.dosDate = Read16(zip, at + 14);
    // The local header says the same.
    EXPECT_EQ(Read32(zip, local), 0x04034b50u);
    EXPECT_EQ(zip.compare(local + 4, 26, zip, at + 6, 26), 0) << "local and central fields";
    const std::uint32_t localName = Read16(zip, local + 26);
    const std::uint32_t localExtra = Read16(zip, local + 28);
    EXPECT_EQ(zip.substr(local + 30, localName), entry.name);
    entry.bytes = zip.substr(local + 30 + localName + localExtra, length);
    EXPECT_EQ(bundle::Crc32(entry.bytes), crc);
    expectedOffset = local + 30 + localName + localExtra + length;
    entries.push_back(entry);
    at += 46 + nameLength + extra + comment;
  }
  EXPECT_EQ(expectedOffset, Read32(zip, end + 16)) << "the directory follows the last entry";
  return entries;
}

std::uint32_t DosDate(unsigned year, unsigned month, unsigned day) {
  return (year - 1980) << 9 | month << 5 | day;
}
std::uint32_t DosTime(unsigned hour, unsigned minute, unsigned second) {
  return hour << 11 | minute << 5 | second / 2;
}

struct ArchiveCase {
  const char* what;
  std::vector<ZipEntry> entries;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> dateTime;  // each entry's, as stored
};

TEST(ZipArchive, EachCaseReadsBackAsWritten) {
  const std::string binary("\0\x01\xff\r\n\x80zip\0", 10);
  const ArchiveCase cases[] = {
      {"no entries: the end record alone", {}, {}},
      {"an empty file",
       {{"empty.txt", "", {2027, 1, 4, 2, 3, 58}}},
       {{DosDate(2027, 1, 4), DosTime(2, 3, 58)}}},
      {"a UTF-8 name in a folder, and bytes of every kind",
       {{"logs/\xe6\x97\xa5\xe5\xbf\x97.log", binary, {2000, 2, 29, 23, 59, 59}},
        {"captures/capture-1.jsonl", std::string(70000, 'x'), {1980, 1, 1, 0, 0, 0}}},
       {{DosDate(2000, 2, 29), DosTime(23, 59, 58)}, {DosDate(1980, 1, 1), 0}}},
      {"times outside what a zip holds are held to its ends",
       {{"old", "a", {1975, 6, 1, 12, 0, 0}}, {"late", "b", {2200, 1, 1, 0, 0, 0}}},
       {{DosDate(1980, 1, 1), 0}, {DosDate(2107, 12, 31), DosTime(23, 59, 58)}}},
  };
  for (const ArchiveCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string zip = bundle::ZipArchive(c.entries);
    const std::vector<ReadEntry> read = ReadBack(zip);
    ASSERT_EQ(read.size(), c.entries.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(read[i].name, c.entries[i].name);
      EXPECT_EQ(read[i].bytes, c.entries[i].bytes);
      EXPECT_EQ(read[i].dosDate, c.dateTime[i].first);
      EXPECT_EQ(read[i].dosTime, c.dateTime[i].second);
    }
  }
}

TEST(ZipArchive, TheSameEntriesGiveTheSameBytes) {
  const std::vector<ZipEntry> entries{{"a.txt", "alpha", {2026, 12, 20, 18, 40, 0}}};
  EXPECT_EQ(bundle::ZipArchive(entries), bundle::ZipArchive(entries));
  EXPECT_EQ(bundle::ZipArchive({}).size(), 22u);
}

TEST(ZipArchive, RefusesWhatNeedsTheSixtyFourBitExtension) {
  const std::vector<ZipEntry> many(65535, ZipEntry{"x", "", {}});
  EXPECT_THROW(bundle::ZipArchive(many), std::length_error);
  const std::vector<ZipEntry> longName{{std::string(65535, 'n'), "", {}}};
  EXPECT_THROW(bundle::ZipArchive(longName), std::length_error);
}

TEST(Crc32, KnownValues) {
  const std::pair<std::string, std::uint32_t> cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const auto& [text, crc] : cases) EXPECT_EQ(bundle::Crc32(text), crc) << text;
}

TEST(ZipTimeOf, FileTimesToCivilTimes) {
  constexpr unsigned long long kSecond = 10'000'000;
  constexpr unsigned long long kUnixEpoch = 11'644'473'600ull * kSecond;
  const std::pair<unsigned long long, ZipTime> cases[] = {
      {kUnixEpoch, {1970, 1, 1, 0, 0, 0}},
      {kUnixEpoch + 951'827'696ull * kSecond + 1234, {2000, 2, 29, 12, 34, 56}},
      {kUnixEpoch + 1'798'828'800ull * kSecond, {2027, 1, 1, 18, 40, 0}},
      {kUnixEpoch - 1, {1980, 1, 1, 0, 0, 0}},
  };
  for (const auto& [fileTime, want] : cases) {
    const ZipTime got = bundle::ZipTimeOf(fileTime);
    EXPECT_EQ(
        std::vector<unsigned>({got.year, got.month, got.day, got.hour, got.minute, got.second}),
        std::vector<unsigned>(
            {want.year, want.month, want.day, want.hour, want.minute, want.second}))
        << fileTime;
  }
}

}  // namespace
