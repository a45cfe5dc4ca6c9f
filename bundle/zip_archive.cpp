#include "bundle/zip_archive.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

namespace bundle {
namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
// Version 2.0 of the format: folders in names; stored entries ask no more.
constexpr std::uint16_t kVersion = 20;
// General purpose flag bit 11: the name is UTF-8.
constexpr std::uint16_t kUtf8Name = 0x0800;
constexpr std::uint16_t kStored = 0;

void Put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// The count or size as the format's field holds it.
std::uint32_t Field32(std::size_t value) {
  if (value >= std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("a zip archive without its 64-bit extension holds at most 4 GiB");
  }
  return static_cast<std::uint32_t>(value);
}

std::uint32_t Field16(std::size_t value, const char* what) {
  if (value >= std::numeric_limits<std::uint16_t>::max()) throw std::length_error(what);
  return static_cast<std::uint32_t>(value);
}

unsigned Clamped(unsigned value, unsigned least, unsigned most) {
  return std::min(std::max(value, least), most);
}

std::uint32_t DosTime(const ZipTime& t) {
  if (t.year < 1980) return 0;
  if (t.year > 2107) return (23u << 11) | (59u << 5) | 29u;
  return (Clamped(t.hour, 0, 23) << 11) | (Clamped(t.minute, 0, 59) << 5) |
         (Clamped(t.second, 0, 59) / 2);
}

std::uint32_t DosDate(const ZipTime& t) {
  if (t.year < 1980) return (1u << 5) | 1u;
  if (t.year > 2107) return (127u << 9) | (12u << 5) | 31u;
  return ((t.year - 1980) << 9) | (Clamped(t.month, 1, 12) << 5) | Clamped(t.day, 1, 31);
}

const std::array<std::uint32_t, 256>& CrcTable() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> made{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      made[n] = c;
    }
    return made;
  }();
  return table;
}

// What the local and the central header share, from "version needed" to the
// extra field's length.
void PutCommon(std::string& out, const ZipEntry& entry, std::uint32_t crc) {
  Put16(out, kVersion);
  Put16(out, kUtf8Name);
  Put16(out, kStored);
  Put16(out, DosTime(entry.time));
  Put16(out, DosDate(entry.time));
  Put32(out, crc);
  Put32(out, Field32(entry.bytes.size()));  // stored: as large as it is
  Put32(out, Field32(entry.bytes.size()));
  Put16(out, Field16(entry.name.size(), "a zip entry's name is shorter than 64 KiB"));
  Put16(out, 0);
}

}  // namespace

ZipTime ZipTimeOf(unsigned long long fileTime) {
  constexpr unsigned long long kPerSecond = 10'000'000;
  constexpr unsigned long long kUnixEpochSeconds = 11'644'473'600;  // 1601 to 1970
  const unsigned long long seconds = fileTime / kPerSecond;
  if (seconds < kUnixEpochSeconds) return ZipTime{};  // held to 1980 in any case
  const unsigned long long unix = seconds - kUnixEpochSeconds;
  ZipTime time;
  const unsigned long long inDay = unix % 86400;
  time.hour = static_cast<unsigned>(inDay / 3600);
  time.minute = static_cast<unsigned>(inDay / 60 % 60);
  time.second = static_cast<unsigned>(inDay % 60);
  // Days since 1970-01-01 to the civil date (Howard Hinnant's algorithm).
  const long long z = static_cast<long long>(unix / 86400) + 719468;
  const long long era = z / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  time.year = static_cast<unsigned>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  time.month = static_cast<unsigned>(month);
  time.day = static_cast<unsigned>(day);
  return time;
}

std::uint32_t Crc32(std::string_view bytes) {
  const std::array<std::uint32_t, 256>& table = CrcTable();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    crc = table[(crc ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (crc >> 8);
  }
  return crc ^ 0xFFFFFFFFu;
}

std::string ZipArchive(std::span<const ZipEntry> entries) {
  const std::uint32_t count =
      Field16(entries.size(), "a zip archive without its 64-bit extension holds 65,534 entries");
  std::string archive;
  std::string directory;
  for (const ZipEntry& entry : entries) {
    const std::uint32_t crc = Crc32(entry.bytes);
    const std::uint32_t offset = Field32(archive.size());
    Put32(archive, kLocalHeader);
    PutCommon(archive, entry, crc);
    archive += entry.name;
    archive += entry.bytes;

    Put32(directory, kCentralHeader);
    Put16(directory, kVersion);  // made by: MS-DOS and its attributes, version 2.0
    PutCommon(directory, entry, crc);
    Put16(directory, 0);  // comment length
    Put16(directory, 0);  // disk number
    Put16(directory, 0);  // internal attributes
    Put32(directory, 0);  // external attributes
    Put32(directory, offset);
    directory += entry.name;
  }
  const std::uint32_t directoryOffset = Field32(archive.size());
  archive += directory;
  Field32(archive.size());
  Put32(archive, kEndOfDirectory);
  Put16(archive, 0);  // this disk
  Put16(archive, 0);  // the directory's disk
  Put16(archive, count);
  Put16(archive, count);
  Put32(archive, Field32(directory.size()));
  Put32(archive, directoryOffset);
  Put16(archive, 0);  // comment length
  return archive;
}

}  // namespace bundle
