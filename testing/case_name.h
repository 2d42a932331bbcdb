#pragma once
// Tables of test cases: each case struct has a `name` member, a valid identifier unique in its
// table. The name becomes the test's name, and a case prints as its name in test listings (a
// one-line PrintTo beside the struct) rather than as its bytes, which change from run to run.

#include <gtest/gtest.h>

#include <string>

namespace quilmark::testing {

// The name generator for INSTANTIATE_TEST_SUITE_P over a table of such cases.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return std::string(info.param.name);
    }
};

}  // namespace quilmark::testing
