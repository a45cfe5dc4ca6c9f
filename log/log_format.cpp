#include "log/log_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace logkit {

std::string_view LevelName(int level) {
  static constexpr std::array<std::string_view, 7> kNames = {
      "LOG_TRACE", "LOG_DEBUG", "LOG_INFO", "LOG_WARN", "LOG_ERROR", "LOG_ALARM", "LOG_FATAL"};
  if (level < 0 || level >= static_cast<int>(kNames.size())) return {};
  return kNames[static_cast<std::size_t>(level)];
}

LocalStamp ToLocalStamp(LogTime time) {
  const __time64_t seconds = time.seconds;
  std::tm local{};
  if (_localtime64_s(&local, &seconds) != 0) return LocalStamp{};
  return LocalStamp{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,    local.tm_hour,
                    local.tm_min,         local.tm_sec,     time.milliseconds};
}

std::int64_t LocalDayStart(LogTime time, const LocalStamp& local) {
  return time.seconds - (local.hour * 3600 + local.minute * 60 + local.second);
}

std::string FormatHead(const LocalStamp& stamp, std::uint32_t threadId, int level) {
  char head[64];
  const int length = std::snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%04u] ",
                                   stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute,
                                   stamp.second, stamp.millisecond, threadId);
  std::string out(head, static_cast<std::size_t>(std::max(length, 0)));
  out += LevelName(level);
  out += ' ';
  return out;
}

std::string_view BaseName(std::string_view path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string FinishLine(std::string content, std::string_view file, int line) {
  content.resize(std::min(content.size(), kContentCapacity));
  const auto room = [&] { return kContentCapacity - content.size(); };
  // Each piece goes in only while the record has room for it; the line
  // number needs the most, so it is the first to go.
  if (room() >= 2) content += ' ';
  content += BaseName(file).substr(0, room());
  if (room() >= 2) content += ':';
  if (room() > 64) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, line).ptr;
    content.append(digits, end);
  }
  content.resize(std::min(content.size(), kLineContentLimit));
  content += "\r\n";
  return content;
}

std::string ProgramName(std::string_view moduleFileName) {
  if (moduleFileName.empty()) return "process";
  std::string_view name = moduleFileName;
  const auto slash = name.find_last_of('\\');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name);
}

std::string LogFileName(std::string_view program, std::string_view loggerName,
                        const LocalStamp& opened, std::uint32_t processId, unsigned index) {
  char middle[64];
  const int length =
      std::snprintf(middle, sizeof middle, "_%04d%02d%02d%02d%02d_%06u_%03u.log", opened.year,
                    opened.month, opened.day, opened.hour, opened.minute, processId, index);
  std::string name(program);
  name += '_';
  name += loggerName;
  name.append(middle, static_cast<std::size_t>(std::max(length, 0)));
  return name;
}

std::string BannerLoggerText(int id, std::string_view name, std::string_view path, int level) {
  std::string text = "logger id=" + std::to_string(id);
  text += " key=";
  text += name;
  text += " name=";
  text += name;
  text += " path=";
  text += path;
  text += " level=" + std::to_string(level);
  text += " display=true";
  return text;
}

}  // namespace logkit
