// Names each case of a value-parameterised suite by its `name` member, so that a failure names
// its case and `ctest -R` can pick one. GoogleTest itself refuses a name that repeats or holds
// anything but letters, digits and underscores.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace test_support {

struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return std::string(info.param.name);
  }
};

}  // namespace test_support
