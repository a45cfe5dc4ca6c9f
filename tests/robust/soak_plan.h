#pragma once

#include <random>
#include <string>

// What the soak asks: one mixed request, and the whole block it deserves
// from the simulated key's default scenario.
namespace soak {

struct Request {
  std::wstring word;
  bool givePassword = false;
  std::wstring password;
  std::size_t size = 65536;
  enum class Input { None, Text, File, Fill } input = Input::None;
  std::wstring text;  // for Text and File
};

struct Plan {
  Request request;
  std::string expected;  // the whole block after the run
  // sorvi-call refuses, before anything starts, an input the code page Sorvi
  // reads it in cannot hold: exit 2 and nothing printed.
  bool refused = false;
};

// The next request of the seeded run, with its answer.
Plan MakePlan(std::mt19937& random);

// The request in a line, for a failure.
std::string Describe(const Request& r);

}  // namespace soak
