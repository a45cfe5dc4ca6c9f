/*
 * Splits the arguments into a key-to-value table once; later lookups read only that table.
 */
#include "app/argument_table.h"

namespace app {

ArgumentTable BuildArgumentTable(std::span<const std::wstring> arguments) {
  ArgumentTable table;
  if (arguments.size() == 1) return table;

  std::wstring command;
  for (const std::wstring& argument : arguments.subspan(arguments.empty() ? 0 : 1)) {
    // Only the first equals sign splits, so "pwd=a=b" gives "pwd" and "a=b".
    const auto equals = argument.find(L'=');
    std::wstring key = argument.substr(0, equals);
    std::wstring value =
        equals == std::wstring::npos ? std::wstring() : argument.substr(equals + 1);
    // Copied before key is moved from; "=x" has an empty key, so a later argument can still supply
    // the command.
    if (command.empty()) command = key;
    table.insert_or_assign(std::move(key), std::move(value));
  }
  // Stored last, so a "cmdkey=x" argument cannot replace the command word.
  table.insert_or_assign(std::wstring(kCommandKey), std::move(command));
  return table;
}

std::wstring ReadArgument(const ArgumentTable& table, std::wstring_view key) {
  const auto found = table.find(key);
  return found == table.end() ? std::wstring() : found->second;
}

bool IsCommand(const ArgumentTable& table, std::wstring_view word) {
  const std::wstring command = ReadArgument(table, kCommandKey);
  return !command.empty() && command == word;
}

}  // namespace app
