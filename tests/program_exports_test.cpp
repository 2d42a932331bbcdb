// The program's dynamic symbol table holds the two form-packing entry points and nothing else,
// and the build's programs find their libraries where they were built, never elsewhere.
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
    while (lines >> address >> type >> name) {
        // A sanitizer build's runtime publishes its own option variables; they are not ours.
        if (name.starts_with("__asan_") || name.starts_with("__ubsan_") ||
            name.starts_with("__lsan_") || name.starts_with("__sanitizer_")) {
            continue;
        }
        symbols.insert(name);
    }
    EXPECT_EQ(symbols, (std::set<std::string>{"mem_compress", "mem_uncompress"})) << nm.out;
}

// A run path with an empty element makes the loader search the current directory, so a bare
// library name a page gives would load from wherever the program was started.
TEST(ProgramRunPaths, NoBuildTreeProgramSearchesTheCurrentDirectory) {
    const std::string build = QUILMARK_BINARY_DIR;
    for (const std::string& program :
         {std::string(QUILMARK_PROGRAM), build + "/quilmark-certs", build + "/quilmark-port"}) {
        testing::ProgramResult dynamic = testing::RunProgram({"readelf", "-d", program});
        ASSERT_EQ(dynamic.exitCode, 0) << program << ": " << dynamic.err;
        std::istringstream lines(dynamic.out);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.find("(RUNPATH)") == std::string::npos &&
                line.find("(RPATH)") == std::string::npos) {
                continue;
            }
            const size_t open = line.find('['), close = line.rfind(']');
            ASSERT_TRUE(open != std::string::npos && close > open) << line;
            const std::string path = ":" + line.substr(open + 1, close - open - 1) + ":";
            EXPECT_EQ(path.find("::"), std::string::npos) << program << ": " << line;
        }
    }
}

}  // namespace
}  // namespace quilmark
