#include "service/platform/shared_block.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "service/platform/known_folders.h"
#include "service/platform/ownership.h"

namespace quilmark::platform {

namespace {

// Names of the blocks this process created, removed by the signal handler. Fixed storage: the
// handler may only call async-signal-safe functions.
constexpr int kMaxBlocks = 4;
char g_blockNames[kMaxBlocks][256];
volatile sig_atomic_t g_blockCount = 0;

void RemoveBlocksAndReraise(int sig) {
    for (int i = 0; i < g_blockCount; ++i) {
        if (g_blockNames[i][0]) shm_unlink(g_blockNames[i]);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void RemoveBlocksAtExit() {
    for (int i = 0; i < g_blockCount; ++i) {
        if (g_blockNames[i][0]) shm_unlink(g_blockNames[i]);
    }
}

void RememberBlock(const std::string& objectName) {
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit(RemoveBlocksAtExit);
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            struct sigaction action {};
            action.sa_handler = RemoveBlocksAndReraise;
            sigemptyset(&action.sa_mask);
            sigaction(sig, &action, nullptr);
        }
    });
    for (int i = 0; i < g_blockCount; ++i) {
        if (objectName == g_blockNames[i]) return;
    }
    if (g_blockCount < kMaxBlocks && objectName.size() < sizeof g_blockNames[0]) {
        std::memcpy(g_blockNames[g_blockCount], objectName.c_str(), objectName.size() + 1);
        g_blockCount = g_blockCount + 1;
    }
}

void ForgetBlock(const std::string& objectName) {
    for (int i = 0; i < g_blockCount; ++i) {
        if (objectName == g_blockNames[i]) g_blockNames[i][0] = 0;
    }
}

// Why the block `objectName` with status `st` is not this user's own private block ("" when it
// is).
std::string WhyNotOwnBlock(const std::string& objectName, const struct stat& st) {
    return WhyNotOwnPrivateFile(
        "the shared-memory block " + objectName,
        {static_cast<uint32_t>(st.st_uid), static_cast<uint32_t>(st.st_mode)}, "read or change it");
}

// The status of the block named `objectName`, whoever made it; nullopt when there is none.
std::optional<struct stat> ExistingBlock(const std::string& objectName) {
    struct stat st {};
    UniqueFd fd(shm_open(objectName.c_str(), O_RDONLY | O_CLOEXEC, 0));
    if (fd) return fstat(fd.get(), &st) == 0 ? std::optional(st) : std::nullopt;
    // Another account's private block cannot be opened, but its entry can be seen.
    if (errno == EACCES && stat(("/dev/shm" + objectName).c_str(), &st) == 0) return st;
    return std::nullopt;
}

uint32_t Fnv1a(const std::string& text) {
    uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

}  // namespace

std::string SharedBlockObjectName(const std::string& blockName) {
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "/orvex-%u-%08x-", static_cast<unsigned>(getuid()),
                  Fnv1a(ProfileRoot().value_or("")));
    return prefix + blockName;
}

SharedBlockWriter::SharedBlockWriter(std::string blockName, size_t size)
    : name_(std::move(blockName)), size_(size) {}

SharedBlockWriter::~SharedBlockWriter() {
    Release();
}

uint8_t* SharedBlockWriter::Map() {
    if (view_) return view_;
    problem_.clear();
    std::string objectName = SharedBlockObjectName(name_);
    if (!fd_) {
        // A block of this user was left by a killed writer: it is replaced by a fresh,
        // zero-filled one. A block of another account is refused and left alone, even where this
        // process could remove it.
        if (auto existing = ExistingBlock(objectName)) {
            if (existing->st_uid != geteuid()) {
                problem_ = WhyNotOwnBlock(objectName, *existing);
                return nullptr;
            }
            shm_unlink(objectName.c_str());
        }
        UniqueFd fd(shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd) {
            problem_ =
                "cannot create the shared-memory block " + objectName + ": " + std::strerror(errno);
            // Made by someone else since the look above.
            if (auto existing = ExistingBlock(objectName)) {
                if (std::string why = WhyNotOwnBlock(objectName, *existing); !why.empty()) {
                    problem_ = why;
                }
            }
            return nullptr;
        }
        if (fchmod(fd.get(), 0600) != 0 || ftruncate(fd.get(), static_cast<off_t>(size_)) != 0 ||
            flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
            problem_ = "cannot prepare the shared-memory block " + objectName + ": " +
                       std::strerror(errno);
            shm_unlink(objectName.c_str());
            return nullptr;
        }
        fd_ = std::move(fd);
        RememberBlock(objectName);
    }
    void* view = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), 0);
    if (view == MAP_FAILED) {
        problem_ = "cannot map the shared-memory block " + objectName + ": " + std::strerror(errno);
        return nullptr;
    }
    view_ = static_cast<uint8_t*>(view);
    return view_;
}

void SharedBlockWriter::Release() {
    if (view_) munmap(view_, size_);
    view_ = nullptr;
    if (fd_) {
        std::string objectName = SharedBlockObjectName(name_);
        shm_unlink(objectName.c_str());
        ForgetBlock(objectName);
        fd_.reset();
    }
}

std::optional<std::vector<uint8_t>> ReadSharedBlock(const std::string& blockName, size_t size,
                                                    std::string* refusal) {
    std::string objectName = SharedBlockObjectName(blockName);
    UniqueFd fd(shm_open(objectName.c_str(), O_RDONLY | O_CLOEXEC, 0));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return std::nullopt;
    if (std::string why = WhyNotOwnBlock(objectName, st); !why.empty()) {
        if (refusal != nullptr) *refusal = why;
        return std::nullopt;
    }
    // A block nobody holds a shared lock on was left by a writer that is gone.
    if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return std::nullopt;
    if (static_cast<size_t>(st.st_size) < size) return std::nullopt;
    void* view = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0);
    fd.reset();
    if (view == MAP_FAILED) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<uint8_t*>(view), static_cast<uint8_t*>(view) + size);
    munmap(view, size);
    return bytes;
}

}  // namespace quilmark::platform
