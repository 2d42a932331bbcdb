// What a program of this system does once at its start, before any thread runs, done once for
// the test program too: the tests that convert text run with the code page the service would
// have under the same environment.
#include <gtest/gtest.h>

#include "service/platform/code_page.h"

namespace quilmark {
namespace {

class ProgramStart : public ::testing::Environment {
  public:
    void SetUp() override { platform::SetAnsiCodePageFromLocale(); }
};

// gtest owns the environment from here on.
[[maybe_unused]] ::testing::Environment* const programStart =
    ::testing::AddGlobalTestEnvironment(new ProgramStart);

}  // namespace
}  // namespace quilmark
