#include "service/host/log_writer.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <utility>

namespace quilmark::host {

using platform::UniqueFd;

namespace {

constexpr size_t kLineBuffer = 1024;  // 1023 characters and the terminating zero

bool Later(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

std::string FileName(const std::string& prefix, int32_t index) {
    return prefix + std::to_string(index);
}

// How many bytes at the start of `text` (not empty) form one character that the log writes as
// "\xHH" escapes: control characters (C0, DEL), the C1 controls U+0080 to U+009F and the line
// and paragraph separators U+2028 and U+2029 in their UTF-8 form, and the backslash itself, so
// that what looks like an escape in the log was one. 0 for any other byte, written as it is.
size_t EscapedLength(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(0);
    if (c < 0x20 || c == 0x7F || c == '\\') return 1;
    if (c == 0xC2 && text.size() >= 2 && byte(1) >= 0x80 && byte(1) <= 0x9F) return 2;
    if (c == 0xE2 && text.size() >= 3 && byte(1) == 0x80 && (byte(2) == 0xA8 || byte(2) == 0xA9))
        return 3;
    return 0;
}

// Appends `text` with the characters above escaped, as far as it fits into `room` bytes: an
// escape is written whole or not at all. Reads no more of `text` than it writes, so a huge text
// costs no more than its cut. Returns the bytes appended.
size_t AppendEscaped(std::string& out, std::string_view text, size_t room) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const size_t start = out.size();
    while (!text.empty()) {
        const size_t left = room - (out.size() - start);
        const size_t escaped = EscapedLength(text);
        if (escaped == 0) {
            if (left < 1) break;
            out += text.front();
            text.remove_prefix(1);
            continue;
        }
        if (left < 4 * escaped) break;
        for (size_t i = 0; i < escaped; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
        text.remove_prefix(escaped);
    }
    return out.size() - start;
}

}  // namespace

LogWriter& LogWriter::Instance() {
    // Never destroyed: lines may still come while other static objects go away.
    static LogWriter* writer = new LogWriter();
    return *writer;
}

int32_t LogWriter::SetPath(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(lock_);
    if (prefix.empty()) return -20001;
    if (prefix.size() >= 256) return -20000;
    pathPrefix_ = prefix;
    ForgetCurrent();
    return 0;
}

void LogWriter::SetLimits(int32_t fileCount, int32_t maxKilobytes) {
    std::lock_guard<std::mutex> guard(lock_);
    fileCount_ = fileCount;
    maxKilobytes_ = maxKilobytes;
    ForgetCurrent();
}

void LogWriter::ForgetCurrent() {
    currentIndex_ = -1;
    watch_.reset();
}

bool LogWriter::RingChanged() {
    if (!watch_) return true;
    const size_t slash = pathPrefix_.rfind('/');
    const std::string_view leafPrefix = slash == std::string::npos
                                            ? std::string_view(pathPrefix_)
                                            : std::string_view(pathPrefix_).substr(slash + 1);
    bool changed = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t n = read(watch_.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EAGAIN: nothing more
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                changed = true;
                continue;
            }
            std::string_view name(event->len > 0 ? event->name : "");
            name = name.substr(0, name.find('\0'));
            if (!name.starts_with(leafPrefix)) continue;
            std::string_view number = name.substr(leafPrefix.size());
            if (number.empty() || number.size() > 9 || (number.size() > 1 && number[0] == '0') ||
                number.find_first_not_of("0123456789") != std::string_view::npos) {
                continue;  // not a file of the ring
            }
            int64_t index = std::stoll(std::string(number));
            if (index >= fileCount_) continue;
            // This writer appends to the current file and creates it at a rotation; a file
            // it did not write, or anything else done to the current one, may change the scan.
            if (index == currentIndex_ && (event->mask & ~(IN_MODIFY | IN_CREATE)) == 0) continue;
            changed = true;
        }
    }
    return changed;
}

int32_t LogWriter::OpenCurrent() {
    if (currentIndex_ >= 0 && !RingChanged()) {
        UniqueFd fd(
            open(FileName(pathPrefix_, currentIndex_).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        struct stat st {};
        if (fd && fstat(fd.get(), &st) == 0) {
            file_ = std::move(fd);
            writtenBytes_ = st.st_size;
            return 0;
        }
    }
    // A scan, with the watch set up before it so that nothing done during it goes unseen.
    currentIndex_ = -1;
    if (!watch_) {
        // The folder of the ring: "." without a slash, "/" for a file in the root.
        const size_t slash = pathPrefix_.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string(".")
                                   : slash == 0               ? std::string("/")
                                                              : pathPrefix_.substr(0, slash);
        UniqueFd watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (watch &&
            inotify_add_watch(watch.get(), folder.c_str(),
                              IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                  IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) >= 0) {
            watch_ = std::move(watch);
        }
    } else {
        RingChanged();  // what it reports is what this scan reads
    }
    return Open();
}

int32_t LogWriter::Open() {
    if (pathPrefix_.empty()) return -20001;
    ++scans_;
    int32_t newestIndex = 0;
    struct timespec newestTime {};
    for (int32_t i = 0; i < fileCount_; ++i) {
        std::string name = FileName(pathPrefix_, i);
        struct stat st {};
        if (stat(name.c_str(), &st) != 0) {
            if (i == 0) {
                file_.reset(open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
                if (!file_) return -10038;
            }
            break;
        }
        UniqueFd fd(open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        if (!fd) {
            file_.reset();
            return -10038;
        }
        struct stat opened {};
        if (fstat(fd.get(), &opened) != 0) {
            file_.reset();
            return -10040;
        }
        if (i == 0) {
            file_ = std::move(fd);
            newestTime = opened.st_mtim;
        } else if (Later(opened.st_mtim, newestTime)) {
            file_ = std::move(fd);
            newestTime = opened.st_mtim;
            newestIndex = i;
        }
    }
    nextIndex_ = (newestIndex + 1) % fileCount_;
    struct stat st {};
    if (!file_ || fstat(file_.get(), &st) != 0) {
        file_.reset();
        return -10039;
    }
    writtenBytes_ = st.st_size;
    currentIndex_ = newestIndex;
    return 0;
}

std::string LogWriter::FormatLine(std::string_view source, std::string_view message, int32_t number,
                                  const struct tm& local, int milliseconds) {
    char head[64];
    int headLength =
        std::snprintf(head, sizeof head, "'%4.4d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d.%3.3d' N %5d ",
                      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, local.tm_sec, milliseconds, number);
    std::string line(head, static_cast<size_t>(headLength));
    // What stays fixed around source and message: " '" + "'" + "\r\n".
    const size_t fixedTail = 2 + 1 + 2;
    size_t room = kLineBuffer - 1 - line.size() - fixedTail;
    room -= AppendEscaped(line, source, room);
    line += " '";
    AppendEscaped(line, message, room);
    line += "'\r\n";
    return line;
}

int32_t LogWriter::WriteLine(std::string_view source, std::string_view message, int32_t number) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!file_) OpenCurrent();

    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    int milliseconds = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    struct tm local {};
    localtime_r(&seconds, &local);
    std::string line = FormatLine(source, message, number, local, milliseconds);

    if (!file_) return 0;  // no log: the line is lost without notice
    if (writtenBytes_ + static_cast<int64_t>(line.size()) >
        static_cast<int64_t>(maxKilobytes_) * 1024) {
        std::string name = FileName(pathPrefix_, nextIndex_);
        file_.reset(open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!file_) {
            currentIndex_ = -1;
            return 0;
        }
        currentIndex_ = nextIndex_;
        nextIndex_ = (nextIndex_ + 1) % fileCount_;
        writtenBytes_ = 0;
    }
    ssize_t written = write(file_.get(), line.data(), line.size());
    if (written > 0) writtenBytes_ += written;
    file_.reset();
    return 0;
}

void LogService(const std::string& message, int32_t number) {
    LogWriter::Instance().WriteLine(kServiceLogSource, message, number);
}

void WriteLogLine(std::string_view source, std::string_view message, int64_t number) {
    LogWriter::Instance().WriteLine(
        source, message,
        static_cast<int32_t>(std::clamp<int64_t>(number, std::numeric_limits<int32_t>::min(),
                                                 std::numeric_limits<int32_t>::max())));
}

}  // namespace quilmark::host