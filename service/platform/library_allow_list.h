#pragma once
// The libraries that pages may have the service load into the user's process: USB-key provider
// libraries and extension libraries. A page names a library by path or by bare name; only those
// an installer or administrator listed are loaded, so a page cannot run code of its own in the
// service (for example a library it had the form operations unpack into the cache folder).
//
// The list is a text file that no request can write, read afresh at every check. The installed
// service reads kInstalledLibraryList, which only root may change (the file and every folder
// above it); a development run names its own list when it starts (QUILMARK_LIBRARY_LIST). The
// libraries a list names by path are loaded only while this account cannot change them either:
// a library the user's own programs could rewrite would run whatever they put there.
//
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

// The file name of the list.
inline constexpr const char* kLibraryListFileName = "OrvexQuilmarkLibraries.ini";
// The list of the installed service.
inline constexpr const char* kInstalledLibraryList =
    "/etc/orvex-quilmark/OrvexQuilmarkLibraries.ini";
// The environment variable with which a development run names its list.
inline constexpr const char* kLibraryListVariable = "QUILMARK_LIBRARY_LIST";

// The list this process goes by: the file kLibraryListVariable names when it is set and not
// empty (a development run: whoever started the process chose the list), else
// kInstalledLibraryList, which must then belong to root alone.
struct LibraryListSource {
    std::string file;
    bool rootOnly = false;  // refused unless only root can change it
};
LibraryListSource LibraryListInForce();

class LibraryAllowList {
  public:
    // `source`: the list's path and whether only root may change it. `neverFrom`: folders that
    // requests write into (the form-file cache, the download folder), from which neither the
    // list nor a library is taken even when listed.
    LibraryAllowList(LibraryListSource source, std::vector<std::string> neverFrom);

    struct Decision {
        bool allowed = false;
        std::string loadPath;  // what to hand the loader when allowed
        std::string reason;    // why not, for the log, when refused
    };

    // A page's `requested` library of `kind`. A name with a "/" is a path: it is allowed when its
    // real path (links followed) equals the real path of a listed path and this account cannot
    // change it (WhyChangeable, kNotThisAccount), and is then loaded by that real path. A bare
    // name is allowed when the same bare name is listed, and is loaded through the loader's usual
    // search of the system's folders. A missing list file allows nothing, and so does a list
    // that others than root can change when only root may.
    Decision Check(LibraryKind kind, const std::string& requested) const;

    // The entries of `kind`'s section in file order, as written (paths or bare names); nothing
    // when the list file is missing or refused (ListRefusal). A listed entry is still loaded only
    // through Check(), which may refuse it (a path that does not exist, one in the cache folder).
    std::vector<std::string> Listed(LibraryKind kind) const;

    // Why the list itself is not taken (missing, changeable by others than root where only
    // root may change it, lying where requests write); empty when it is taken.
    std::string ListRefusal() const;

    const std::string& listFile() const { return source_.file; }

  private:
    LibraryListSource source_;
    std::vector<std::string> neverFrom_;  // real paths
};

// The list of the running service, set once by the host at start-up; null before (nothing is
// then allowed).
void SetLibraryAllowList(std::shared_ptr<const LibraryAllowList> list);
std::shared_ptr<const LibraryAllowList> CurrentLibraryAllowList();

}  // namespace quilmark::platform
