#pragma once
// The service's log: a ring of up to 100 numbered files of at most 1 MiB each. No file is kept
// open between lines; each line opens the newest file of the ring, appends and closes it, so
// the files can be read or copied while the service runs. A failure of the log never reaches
// the caller.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "service/common/log_sink.h"
#include "service/platform/unique_fd.h"

namespace quilmark::host {

class LogWriter {
  public:
    // The process-wide writer.
    static LogWriter& Instance();

    LogWriter() = default;

    // Sets the path of the log files without their number. Returns 0; -20000 when the prefix
    // has 256 characters or more, -20001 when it is empty; the old prefix then stays.
    int32_t SetPath(const std::string& prefix);

    // Appends one line; always returns 0. Source and message are cut so that the line fits
    // the 1023-character line buffer (a cut line keeps its closing quote and CR LF).
    int32_t WriteLine(std::string_view source, std::string_view message, int32_t number);

    // Test seam: files in the ring and the size limit of one file in KiB.
    void SetLimits(int32_t fileCount, int32_t maxKilobytes);
    // Test seam: how often the ring was scanned for its newest file.
    int64_t ScanCount() const { return scans_; }

    // The line as WriteLine formats it at the given local time.
    static std::string FormatLine(std::string_view source, std::string_view message, int32_t number,
                                  const struct tm& local, int milliseconds);

  private:
    int32_t Open();
    // Opens the current file again without a scan when nothing but this writer changed the
    // ring since the last line; otherwise scans (Open). Returns 0 or Open's code.
    int32_t OpenCurrent();
    // Whether the folder watch saw a change that a scan could answer differently: any change
    // to a ring file other than this writer's appending to and creating the current one.
    bool RingChanged();
    void ForgetCurrent();

    std::mutex lock_;  // one line at a time, whichever thread writes it
    platform::UniqueFd file_;
    int32_t maxKilobytes_ = 1024;
    int64_t writtenBytes_ = 0;
    int32_t fileCount_ = 100;
    int32_t nextIndex_ = 0;
    std::string pathPrefix_;
    // The file the last line went to (-1: unknown, scan), and a watch on the ring's folder
    // that tells when another hand changed a file of the ring.
    int32_t currentIndex_ = -1;
    platform::UniqueFd watch_;
    int64_t scans_ = 0;
};

// Logs `message` with the service's own source name "OrvexQuilmarkCNG".
void LogService(const std::string& message, int32_t number = 0);

// A line for the process-wide writer, in the shape of LogSinkFn: the host installs it as the
// sink of the layers below it and hands it to the front end. A number outside the 32-bit range
// is held to it.
void WriteLogLine(std::string_view source, std::string_view message, int64_t number);

}  // namespace quilmark::host