#pragma once
// Which files a page may have the service read or write. A page names paths on the user's
// machine (form files, large files to digest or sign, where an unpacked file goes); a script
// injected into the allowed site names them too. So a page never reaches the service's own
// files (the TLS key and pass phrase, the certificate stores and key containers, the log), nor a
// file or folder whose name starts with "." (~/.ssh, ~/.gnupg, ~/.pki, browser profiles, the
// user's settings), nor a pseudo file system (proc, sys), whose "files" may never end. It writes
// only below the user's download folder or a folder the user named for this.
//
// The rules are set once at start-up; until then only the rules that need no folder apply.
// Every decision is taken on the real path (links followed), read back from the open file or
// folder itself, so a link planted on the way cannot steer it.

#include <string>
#include <vector>

#include "service/platform/unique_fd.h"

namespace quilmark::platform {

struct PagePathRules {
    // The service's own folders (the program folder with cert/ and the configuration files, the
    // profile root with certstore/ and the log): nothing at or below them is read or written for
    // a page.
    std::vector<std::string> serviceFolders;
    // The folders below which files are written for a page.
    std::vector<std::string> writeFolders;
    // Further folders that nothing is written into (the folder of the library list).
    std::vector<std::string> neverWrite;
};

// Sets the rules of the running service (folders are compared by their real paths).
void SetPagePathRules(const PagePathRules& rules);

// The real path of an existing file (links followed); empty when it cannot be resolved.
std::string RealPath(const std::string& path);

// True when `path` is `folder` or lies below it (both absolute, without a trailing "/").
bool IsAtOrBelow(const std::string& path, const std::string& folder);

// Why a page may not have the open file `fd` read, naming the rule; empty when it may. Refused:
// a file on a pseudo file system (proc, sys, debugfs, ...), one whose real path lies in a folder
// of the service's own or has a component starting with ".".
std::string WhyPageMayNotRead(int fd);

// The user's download folder: XDG_DOWNLOAD_DIR of user-dirs.dirs in $XDG_CONFIG_HOME (else
// ~/.config), else $HOME/Downloads; empty without HOME.
std::string UserDownloadFolder();

// The folder a file is written into for a page, open for openat(), and the name to write
// there; `why` names the rule when the destination is refused (the folder is then not open).
struct PageDestination {
    UniqueFd folder;
    std::string name;
    std::string why;
};

// Where `destination` (an absolute path) may be written for a page: below a write folder, no
// component starting with "." (so neither "." nor ".."), no link on the way, the folder not
// one of the service's own nor one of `neverWrite`.
PageDestination OpenPageDestination(const std::string& destination);

}  // namespace quilmark::platform
