#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// A table suite's rows are records with a `name`, which names the case and
// is what GoogleTest prints of it:
//   using harness::PrintTo;  // beside the rows, where GoogleTest looks
//   INSTANTIATE_TEST_SUITE_P(Table, Suite, testing::ValuesIn(kRows), harness::CaseName());
namespace harness {

template <class Row>
concept NamedRow = requires(const Row& row) {
  std::string(row.name);
};

// The case's name in the test's: Table/Suite.Test/<name>.
struct CaseName {
  template <NamedRow Row>
  std::string operator()(const testing::TestParamInfo<Row>& info) const {
    return std::string(info.param.name);
  }
};

// A row printed as its name, not as its bytes.
template <NamedRow Row>
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

}  // namespace harness
