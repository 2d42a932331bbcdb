// The program's dynamic symbol table holds the two form-packing entry points and nothing else.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "testing/run_program.h"

namespace quilmark {
namespace {

TEST(ProgramExports, OnlyTheFormPackingEntryPoints) {
    testing::ProgramResult nm =
        testing::RunProgram({"nm", "-D", "--defined-only", QUILMARK_PROGRAM});
    ASSERT_EQ(nm.exitCode, 0) << nm.err;
    std::set<std::string> symbols;
    std::istringstream lines(nm.out);
    std::string address, type, name;
    while (lines >> address >> type >> name) symbols.insert(name);
    EXPECT_EQ(symbols, (std::set<std::string>{"mem_compress", "mem_uncompress"})) << nm.out;
}

}  // namespace
}  // namespace quilmark
