#pragma once
// A program started in the background for a test with an environment of the test's choice, its
// standard output and error written to files. Ended (SIGTERM, then SIGKILL) when it goes.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quilmark::testing {

class BackgroundProgram {
  public:
    // Starts argv[0] (a path) with exactly `environment` ("NAME=value" each); its output goes to
    // `outFile` and `errFile`, appended.
    BackgroundProgram(const std::vector<std::string>& argv,
                      const std::vector<std::string>& environment, const std::string& outFile,
                      const std::string& errFile);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    pid_t pid() const { return pid_; }
    // The exit code (128 + signal when a signal ended it) once it ended within `limit`.
    std::optional<int> WaitExit(std::chrono::milliseconds limit);
    // SIGTERM, then SIGKILL when it has not ended within `grace`.
    void Stop(std::chrono::milliseconds grace = std::chrono::seconds(30));

  private:
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

}  // namespace quilmark::testing
