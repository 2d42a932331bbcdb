#pragma once
// The libraries that pages may have the service load into the user's process: USB-key provider
// libraries and extension libraries. A page names a library by path or by bare name; only those
// an installer or administrator listed are loaded, so a page cannot run code of its own in the
// service (for example a library it had the form operations unpack into the cache folder).
//
// The list is a text file beside the program, read afresh at every check:
//
//     ; USB-key makers' provider libraries
//     [skf]
//     /usr/lib/x86_64-linux-gnu/libvendorskf.so
//     libothervendor.so
//     [extension]
//     /opt/bank/libbankext.so
//
// One path or bare library name a line; blank lines and lines starting with ";" or "#" are
// skipped; section names compare without regard to case.

#include <memory>
#include <string>
#include <vector>

namespace quilmark::platform {

enum class LibraryKind {
    kSkfProvider,  // section [skf]
    kExtension,    // section [extension]
};

// The file name of the list, looked up in the program's directory.
inline constexpr const char* kLibraryListFileName = "OrvexQuilmarkLibraries.ini";

class LibraryAllowList {
  public:
    // `listFile`: the list's path. `neverFrom`: a folder (the form-file cache) from which nothing
    // is loaded even when listed; empty for none.
    LibraryAllowList(std::string listFile, std::string neverFrom);

    struct Decision {
        bool allowed = false;
        std::string loadPath;  // what to hand the loader when allowed
        std::string reason;    // why not, for the log, when refused
    };

    // A page's `requested` library of `kind`. A name with a "/" is a path: it is allowed when its
    // real path (links followed) equals the real path of a listed path, and is then loaded by
    // that real path. A bare name is allowed when the same bare name is listed, and is loaded
    // through the loader's usual search. A missing list file allows nothing.
    Decision Check(LibraryKind kind, const std::string& requested) const;

    // The entries of `kind`'s section in file order, as written (paths or bare names); nothing
    // when the list file is missing. A listed entry is still loaded only through Check(), which
    // may refuse it (a path that does not exist, one in the cache folder).
    std::vector<std::string> Listed(LibraryKind kind) const;

    const std::string& listFile() const { return listFile_; }

  private:
    std::string listFile_;
    std::string neverFrom_;
};

// The list of the running service, set once by the host at start-up; null before (nothing is
// then allowed).
void SetLibraryAllowList(std::shared_ptr<const LibraryAllowList> list);
std::shared_ptr<const LibraryAllowList> CurrentLibraryAllowList();

}  // namespace quilmark::platform
