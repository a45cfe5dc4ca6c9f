#pragma once

#include <windows.h>
#include <oaidl.h>

#include <json/value.h>

#include <string>
#include <utility>
#include <vector>

namespace sim {

// One line of the journal named by kJournalVariable.
struct JournalEntry {
  int slot = 0;
  std::string method;
  Json::Value args{Json::arrayValue};
  HRESULT hr = S_OK;
  Json::Value out;         // null unless the method hands a value back
  std::string error;       // only for a creation the scenario refused
  int instance = 0;        // the object called; 0 for none
  std::string violation;   // what a strict key found wrong with the call
  Json::Value divergence;  // in a replay, how the call differs from the recorded one
};

// One line about the objects' lifetime or the module, outside any method:
// {"event":name, members in the given order..., "pid":...}.
using EventMembers = std::vector<std::pair<std::string, Json::Value>>;
void AppendEvent(const std::string& name, const EventMembers& members) noexcept;

// Appends the entry as one line of UTF-8 JSON; does nothing without the
// variable. The file is opened and closed per line, so a process that
// terminates itself loses nothing.
void AppendJournal(const JournalEntry& entry) noexcept;

// A BSTR as the journal shows it: its text, or null for a null BSTR.
Json::Value JournalText(BSTR text);

}  // namespace sim
