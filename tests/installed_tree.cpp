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
    // Installing takes the programs relinked for their install run path (the build's "preinstall"
    // step, which relinks only what changed); test processes that install at once take turns,
    // so that none copies a program another is relinking.
    ProgramResult run = RunProgram(
        {"flock", std::string(QUILMARK_BINARY_DIR) + "/CMakeFiles/quilmark-test-install.lock", "sh",
         "-c",
         "cmake --build \"$1\" --target preinstall/fast && DESTDIR=\"$2\" cmake --install \"$1\"",
         "install", QUILMARK_BINARY_DIR, stage_});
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
