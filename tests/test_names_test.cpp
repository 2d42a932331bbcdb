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
    bool listedItself = false;
    while (std::getline(lines, line)) {
        if (line == "TestNames.") listedItself = true;
        EXPECT_EQ(line.find("-byte object <"), std::string::npos) << line;
    }
    // A listing that stopped early or printed something else would pass the loop unseen.
    EXPECT_TRUE(listedItself) << listing.out.substr(0, 200);
}

}  // namespace
}  // namespace quilmark
