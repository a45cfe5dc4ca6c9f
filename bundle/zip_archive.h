#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// A zip archive of stored entries, as any unzip reads it: the bundle's
// container, made in memory and written once.
namespace bundle {

// A time as a zip entry keeps it: to two seconds, from 1980 to 2107; one
// outside that range is held to its nearest end.
struct ZipTime {
  unsigned year = 1980;
  unsigned month = 1;
  unsigned day = 1;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
};

// A file time (100-nanosecond units since 1601, UTC) as a zip time.
ZipTime ZipTimeOf(unsigned long long fileTime);

struct ZipEntry {
  std::string name;  // UTF-8, folders split by "/"
  std::string bytes;
  ZipTime time;
};

// The CRC-32 a zip entry carries (the reflected polynomial 0xEDB88320).
std::uint32_t Crc32(std::string_view bytes);

// The archive: each entry stored as it is, its name flagged UTF-8, then the
// central directory. Throws std::length_error when the entries would need
// the format's 64-bit extension (past 65,535 entries or 4 GiB).
std::string ZipArchive(std::span<const ZipEntry> entries);

}  // namespace bundle
