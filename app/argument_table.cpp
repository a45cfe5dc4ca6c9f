#include "app/argument_table.h"

namespace app {

ArgumentTable BuildArgumentTable(std::span<const std::wstring> arguments) {
  ArgumentTable table;
  if (arguments.size() == 1) return table;

  for (const std::wstring& argument : arguments.subspan(arguments.empty() ? 0 : 1)) {
    const protocol::Argument split = protocol::SplitArgument(argument);
    table.insert_or_assign(std::wstring(split.key), std::wstring(split.value));
  }
  table.insert_or_assign(std::wstring(protocol::kCommandKey),
                         std::wstring(protocol::CommandWordOf(arguments)));
  return table;
}

std::wstring ReadArgument(const ArgumentTable& table, std::wstring_view key) {
  const auto found = table.find(key);
  return found == table.end() ? std::wstring() : found->second;
}

bool IsCommand(const ArgumentTable& table, std::wstring_view word) {
  const std::wstring command = ReadArgument(table, protocol::kCommandKey);
  return !command.empty() && command == word;
}

}  // namespace app
