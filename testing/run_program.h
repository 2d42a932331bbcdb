#pragma once
// Runs a program (the openssl command line, a tool of ours) for a test and collects its output.

#include <string>
#include <vector>

namespace quilmark::testing {

struct ProgramResult {
    int exitCode = -1;  // -1 when it did not exit normally
    std::string out;    // standard output
    std::string err;    // standard error
};

// Runs argv[0] (looked up in PATH) with the arguments; `input` is its standard input.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input = "");

// Whole files as bytes, for tests.
std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& data);

}  // namespace quilmark::testing
