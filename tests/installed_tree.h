#pragma once
// The build installed as `cmake --install` lays it out, staged below a temporary folder
// (DESTDIR), for tests that run the installed programs and scripts as a user would. The staged
// tree is not at the prefix it was configured for, so it also shows that the scripts find each
// other wherever the tree is.

#include <string>

#include "testing/run_program.h"

namespace quilmark::testing {

class InstalledTree {
  public:
    // Installs the build once per test program; later calls answer the same tree.
    static const InstalledTree& Shared();

    // The staged prefix (DESTDIR followed by the configured prefix), and its folders.
    const std::string& prefix() const { return prefix_; }
    std::string lib() const { return prefix_ + "/lib/orvex-quilmark"; }
    std::string bin() const { return prefix_ + "/bin"; }
    // What `cmake --install` said when it failed; "" when the tree is there.
    const std::string& failure() const { return failure_; }

  private:
    InstalledTree();
    std::string stage_;
    std::string prefix_;
    std::string failure_;
};

}  // namespace quilmark::testing
