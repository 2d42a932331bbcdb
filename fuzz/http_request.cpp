// A request text from a page, as the worker reads and answers it: the completeness test fed
// in pieces, then parsing, the origin check, routing, the operation and the reply.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/http/connection_worker.h"
#include "service/http/request_completeness.h"
#include "service/platform/code_page.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quilmark::platform::SetAnsiCodePageFromLocale();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    quilmark::http::RequestCompleteness completeness;
    for (size_t end = 0; end < size;) {
        end += 1 + (static_cast<unsigned char>(text[end]) % 7);
        if (end > size) end = size;
        completeness.IsComplete(std::string_view(text).substr(0, end));
        completeness.AnnouncedSize();
    }
    quilmark::http::HttpSettings settings;
    settings.allowedOrigin = size % 2 ? "*" : "https://bank.example";
    quilmark::http::AnswerRequest(std::move(text), settings);
    return 0;
}
