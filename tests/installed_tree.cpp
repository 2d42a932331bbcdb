#include "tests/installed_tree.h"

#include <stdlib.h>

#include <filesystem>

namespace quilmark::testing {

namespace fs = std::filesystem;

InstalledTree::InstalledTree() {
    std::string pattern = (fs::temp_directory_path() / "quilmark-install-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        failure_ = "no temporary folder";
        return;
    }
    stage_ = pattern;
    prefix_ = stage_ + QUILMARK_INSTALL_PREFIX;
    ProgramResult run =
        RunProgram({"env", "DESTDIR=" + stage_, "cmake", "--install", QUILMARK_BINARY_DIR});
    if (run.exitCode != 0) failure_ = run.out + run.err;
}

const InstalledTree& InstalledTree::Shared() {
    // Left behind on purpose while tests of this process may still run its programs; removed
    // at the process's end.
    static InstalledTree tree;
    static struct Remover {
        ~Remover() {
            std::error_code ignored;
            if (!tree.stage_.empty()) fs::remove_all(tree.stage_, ignored);
        }
    } remover;
    return tree;
}

}  // namespace quilmark::testing
