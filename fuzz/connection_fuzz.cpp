// One connection from its first byte to its reply, over an in-memory stream: the bytes come in
// pieces of odd sizes, with receive waits, early closes, resets and deadlines between them, and
// the worker reads, decides, answers (or refuses) and writes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "service/http/connection_worker.h"
#include "service/platform/code_page.h"
#include "testing/memory_stream.h"

using quilmark::testing::StreamStep;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quilmark::platform::SetAnsiCodePageFromLocale();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    quilmark::http::HttpSettings settings;
    settings.allowedOrigin = data[0] % 2 ? "*" : "https://bank.example";
    // After the first byte: a control byte, then for a piece of bytes its length and its bytes.
    std::vector<StreamStep> steps;
    size_t at = 1;
    while (at < size) {
        uint8_t control = data[at++];
        switch (control % 8) {
            case 4:
                steps.push_back({StreamStep::Kind::kQuiet, {}});
                break;
            case 5:
                steps.push_back({StreamStep::Kind::kClose, {}});
                break;
            case 6:
                steps.push_back({StreamStep::Kind::kReset, {}});
                break;
            case 7:
                steps.push_back({StreamStep::Kind::kDeadline, {}});
                break;
            default: {
                size_t length = at < size ? 1 + data[at++] * (1 + control / 8) : 0;
                if (length > size - at) length = size - at;
                steps.push_back({StreamStep::Kind::kBytes,
                                 std::string(reinterpret_cast<const char*>(data + at), length)});
                at += length;
            }
        }
    }
    quilmark::testing::MemoryStream stream(std::move(steps));
    quilmark::http::ServeRequest(stream, settings);
    return 0;
}
