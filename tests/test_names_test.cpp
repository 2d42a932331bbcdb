// Test names are the same on every run: a parameterised test lists its case by name, never as
// the bytes of its parameter (which hold addresses).
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "testing/run_program.h"

namespace quilmark {
namespace {

TEST(TestNames, ListingShowsNoParameterBytes) {
    testing::ProgramResult listing = testing::RunProgram({"/proc/self/exe", "--gtest_list_tests"});
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    std::istringstream lines(listing.out);
    std::string line;
    int tests = 0;
    while (std::getline(lines, line)) {
        ++tests;
        EXPECT_EQ(line.find("-byte object <"), std::string::npos) << line;
    }
    EXPECT_GT(tests, 100);
}

}  // namespace
}  // namespace quilmark
