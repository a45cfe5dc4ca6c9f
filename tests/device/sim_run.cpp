/*
 * Runs the program against the simulated key and turns what the key recorded into values a test
 * can compare. RunWithSim writes the scenario to a temporary file, passes its path and the
 * journal's through environment variables, and after the run sorts the journal into calls and
 * events. It then checks the events for sound instance lifetimes, so each run gets that check
 * unasked. The other helpers pick slots and arguments out of the journal or build the exact texts
 * and signature to expect.
 */
#include "tests/device/sim_run.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include "win/code_page.h"

namespace simrun {

namespace {

std::wstring TempPath(const std::wstring& suffix) {
  wchar_t dir[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, dir);
  // The path from GetTempPathW ends in a backslash, so the name follows directly. A unique block
  // name also keeps the files of separate runs apart.
  return std::wstring(dir) + client::UniqueBlockName() + suffix;
}

void WriteFile(const std::wstring& path, const std::string& bytes) {
  std::ofstream file(std::filesystem::path(path), std::ios::binary);
  file << bytes;
}

// A file that does not exist reads as an empty string, so a run without a journal gives no calls
// and no events.
std::string ReadFileBytes(const std::wstring& path) {
  std::ifstream file(std::filesystem::path(path), std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void ParseJournal(const std::string& bytes, Result& result) {
  std::vector<JournalLine>& lines = result.journal;
  std::istringstream stream(bytes);
  std::string text;
  Json::CharReaderBuilder builder;
  while (std::getline(stream, text)) {
    if (text.empty()) continue;
    Json::Value value;
    std::string errors;
    std::istringstream one(text);
    if (!Json::parseFromStream(builder, one, &value, &errors)) {
      // Reports the broken line and goes on, so the lines after it still reach the result.
      ADD_FAILURE() << "journal line is no JSON: " << text;
      continue;
    }
    // Fails the test but does not drop the line, which is still sorted in below as an event or a
    // call.
    if (value.isMember("violation")) ADD_FAILURE() << "the key refused a call: " << text;
    if (value.isMember("event")) {
      result.events.push_back(value);
      continue;
    }
    lines.push_back(
        {value["slot"].asInt(), value["method"].asString(), value["args"], value["out"]});
  }
}

}  // namespace

Result RunWithSim(const std::vector<std::wstring>& arguments, client::ParentBlock& block,
                  const Options& options) {
  const std::wstring scenario = TempPath(L"-scenario.json");
  const std::wstring journal = TempPath(L"-journal.jsonl");
  WriteFile(scenario, options.scenario);
  Result result;
  {
    // A child gets its environment when it is started, so both variables have to be set before
    // Start.
    const harness::ScopedVariable scenarioVariable(L"SORVI_SIMKEY_SCENARIO", scenario);
    const harness::ScopedVariable journalVariable(L"SORVI_SIMKEY_JOURNAL", journal);
    client::Request request;
    request.exe = options.exe;
    request.arguments = arguments;
    request.block = &block;
    request.workingDirectory = options.workingDirectory;
    result.run.response = harness::Start(request);
    const auto bytes = block.Bytes();
    // Copied by length, so zeros inside the region are kept.
    result.run.region.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  ParseJournal(ReadFileBytes(journal), result);
  DeleteFileW(scenario.c_str());
  DeleteFileW(journal.c_str());
  ExpectSoundLifetime(result);
  return result;
}

// Goes through the events in order, since a release is wrong only if it comes after the end of COM
// use, which DllCanUnloadNow marks.
void ExpectSoundLifetime(const Result& result) {
  std::map<int, int> released;  // instance: releases to zero
  std::set<int> made;
  bool comEnded = false;
  for (const Json::Value& event : result.events) {
    const std::string name = event["event"].asString();
    const int instance = event["instance"].asInt();
    if (name == "Create") made.insert(instance);
    if (name == "DllCanUnloadNow") {
      EXPECT_EQ(event["live"].asInt(), 0) << "an instance outlived the end of COM use";
      comEnded = true;
    }
    if (name != "Release") continue;
    EXPECT_FALSE(comEnded) << "instance " << instance << " released after COM use ended";
    EXPECT_GE(event["count"].asInt(), 0) << "instance " << instance << " released too often";
    if (event["count"].asInt() == 0) ++released[instance];
  }
  // A program that did not finish may have had no chance to release anything, and without a Create
  // there is nothing to release.
  if (result.run.response.outcome != client::Outcome::Finished || made.empty()) return;
  EXPECT_TRUE(comEnded) << "no end of COM use in the journal";
  for (const int instance : made) {
    // The index operator gives 0 for an instance that never reached zero, so a leak shows as 0
    // against 1.
    EXPECT_EQ(released[instance], 1) << "instance " << instance << " not released exactly once";
  }
}

Options WithScenario(std::string scenario) {
  Options options;
  options.scenario = std::move(scenario);
  return options;
}

std::vector<int> Slots(const std::vector<JournalLine>& journal) {
  std::vector<int> slots;
  for (const JournalLine& line : journal) slots.push_back(line.slot);
  return slots;
}

std::vector<Json::Value> ArgsOf(const std::vector<JournalLine>& journal, int slot) {
  std::vector<Json::Value> args;
  for (const JournalLine& line : journal) {
    if (line.slot == slot) args.push_back(line.args);
  }
  return args;
}

std::vector<int> Join(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> joined;
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

std::string FailureText(const std::string& msg) {
  // The message is put in unescaped, so it must not hold quotes, backslashes or control
  // characters.
  return "{\n\t\"msg\" : \"" + msg + "\",\n\t\"suc\" : false\n}\n\n";
}

std::string SuccessText(const std::map<std::string, std::string>& data) {
  // The map puts "suc" in its sorted place: {"auth": "X"} gives auth first, then suc, while "swjg"
  // would come after it.
  std::map<std::string, std::string> members;
  for (const auto& [key, value] : data) members[key] = "\"" + value + "\"";
  members["suc"] = "true";
  std::string text = "{";
  for (auto it = members.begin(); it != members.end(); ++it) {
    if (it != members.begin()) text += ",";
    text += "\n\t\"" + it->first + "\" : " + it->second;
  }
  return text + "\n}\n\n";
}

std::string SimSignature(const std::wstring& data, const std::string& prefix) {
  // A 64-bit FNV-1a hash over the UTF-16 units, low byte first: L"a" feeds 0x61, then 0x00. An
  // empty text leaves the start value, CBF29CE484222325.
  unsigned long long hash = 0xcbf29ce484222325ULL;
  for (const wchar_t unit : data) {
    for (const unsigned char byte : {static_cast<unsigned char>(unit & 0xFF),
                                     static_cast<unsigned char>((unit >> 8) & 0xFF)}) {
      hash ^= byte;
      hash *= 0x100000001b3ULL;
    }
  }
  // Sixteen digits and the closing zero.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llX", hash);
  return prefix + hex;
}

}  // namespace simrun
