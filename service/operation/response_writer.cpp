#include "service/operation/response_writer.h"

#include "service/common/log_sink.h"
#include "service/operation/web_server_base.h"

namespace quilmark {

std::string FormatReplyDate(std::time_t when) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm utc {};
    gmtime_r(&when, &utc);
    char text[64];
    snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d", kDays[utc.tm_wday % 7],
             kMonths[utc.tm_mon % 12], utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
             utc.tm_year + 1900);
    return text;
}

bool IsSafeCallbackName(std::string_view name) {
    if (name.empty() || name.size() > kMaxCallbackLength) return false;
    bool segmentStart = true;
    for (char c : name) {
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
        bool digit = c >= '0' && c <= '9';
        if (c == '.') {
            if (segmentStart) return false;  // empty name: leading, trailing or doubled dot
            segmentStart = true;
        } else if (letter || (digit && !segmentStart)) {
            segmentStart = false;
        } else {
            return false;
        }
    }
    return !segmentStart;
}

std::string CWebServerBase::WriteResponse() {
    const std::string date = FormatReplyDate(std::time(nullptr));

    std::string errorCode = GetReplyMember("errorCode");
    if (!errorCode.empty() && errorCode != "0") {
        LogToSink(kServiceLogSource,
                  failureDetail.empty() ? errorCode : errorCode + " " + failureDetail, 0);
    }

    std::string body = rawReply.empty() ? MemberObject() : rawReply;
    std::string callback = GetParam("callback");
    if (IsSafeCallbackName(callback)) {
        replyBody = callback + "(" + body + ")";
    } else {
        replyBody = std::move(body);
    }

    std::string reply;
    reply.reserve(320 + replyBody.size());
    reply += "HTTP/1.1 " + statusText + "\n";
    reply += "Date: " + date + " GMT\n";
    reply += std::string("Server: ") + kServerName + "\n";
    reply += "Connection: close\n";
    reply += "Content-Type: text/html; charset=UTF-8\n";
    reply += "Content-Length: " + std::to_string(replyBody.size()) + "\n";
    if (IsPrivateNetworkPreflight()) reply += "Access-Control-Allow-Private-Network: true\n";
    reply += "Access-Control-Allow-origin: " + allowedOrigin + "\n\n";
    reply += replyBody;
    reply += "\n";

    LogToSink(path, "Operate End ", 0);
    return reply;
}

}  // namespace quilmark
