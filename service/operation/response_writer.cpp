#include "service/operation/response_writer.h"

#include <map>

#include "service/common/base64.h"
#include "service/common/log_sink.h"
#include "service/common/secret_octets.h"
#include "service/operation/web_server_base.h"

namespace quilmark::operation {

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

namespace {

// A member value or raw reply of this size or more is sent as a piece of its own, moved out of
// the request object, instead of being copied into the reply text.
constexpr size_t kOwnPieceSize = 64 * 1024;

using Members = std::map<std::string, std::string>;
using RequestTextMembers = std::map<std::string, RequestTextMember, std::less<>>;

// The size of a member's value: its text, or the text of a member in the request text.
size_t ValueSize(const RequestTextMembers& inRequest, const std::string& name,
                 const std::string& value) {
    auto it = inRequest.find(name);
    return it == inRequest.end() ? value.size() : it->second.size();
}

// The size of the member object "[{...}]": each member is "name":"value", joined by commas.
size_t MemberObjectSize(const Members& members, const RequestTextMembers& inRequest) {
    size_t size = 4;
    for (const auto& [name, value] : members) {
        size += name.size() + ValueSize(inRequest, name, value) + 5;
    }
    if (!members.empty()) size += members.size() - 1;
    return size;
}

// Appends the member object; `appendValue(out, name, value)` writes each value.
template <typename Out, typename MemberMap, typename AppendValue>
void AppendMemberObject(MemberMap& members, Out& out, AppendValue appendValue) {
    out += "[{";
    bool first = true;
    for (auto& [name, value] : members) {
        if (!first) out += ",";
        first = false;
        out += "\"";
        out += name;
        out += "\":\"";
        appendValue(out, name, value);
        out += "\"";
    }
    out += "}]";
}

// A large value goes into the reply as a piece of its own, moved out of `value`.
void AppendValue(HttpReply& out, std::string& value) {
    if (value.size() >= kOwnPieceSize) {
        out.AppendPiece(std::move(value));
    } else {
        out += value;
    }
}

// A member that lies in the request text goes into the reply as a piece of its own that keeps
// the text: sent from there, or made from there part by part.
void AppendRequestTextMember(HttpReply& out, const std::shared_ptr<const std::string>& requestText,
                             const RequestTextMember& member) {
    if (!member.base64) {
        out.AppendStoredPiece(requestText, member.value);
        return;
    }
    const std::span octets(reinterpret_cast<const uint8_t*>(member.value.data()),
                           member.value.size());
    out.AppendMadePiece(requestText, member.size(), [octets](size_t at, std::span<char> part) {
        certstore::WebSafeBase64EncodePart(octets, at, part);
    });
}

}  // namespace

std::string CWebServerBase::MemberObject() const {
    std::string body;
    body.reserve(MemberObjectSize(replyMembers, requestTextMembers_));
    AppendMemberObject(replyMembers, body,
                       [this](std::string& out, const std::string& name, const std::string& value) {
                           auto it = requestTextMembers_.find(name);
                           out += it == requestTextMembers_.end() ? value : it->second.Text();
                       });
    return body;
}

HttpReply CWebServerBase::WriteResponse() {
    const std::string date = FormatReplyDate(std::time(nullptr));

    std::string errorCode = GetReplyMember("errorCode");
    if (!errorCode.empty() && errorCode != "0") {
        LogToSink(kServiceLogSource,
                  failureDetail.empty() ? errorCode : errorCode + " " + failureDetail, 0);
    }

    std::string callback;
    if (std::string_view name = ParamView("callback"); IsSafeCallbackName(name)) callback = name;
    const bool preflight = IsPrivateNetworkPreflight();
    // Values that lie in the request text are sent from there: the text goes to the reply.
    const RequestTextMembers inRequest = std::move(requestTextMembers_);
    requestTextMembers_.clear();
    std::shared_ptr<const std::string> requestText;
    if (!inRequest.empty()) {
        // Wiped when the reply goes, as ReleaseRequest wipes a request it frees.
        requestText =
            std::shared_ptr<const std::string>(requestText_.release(), [](const std::string* text) {
                WipeText(*const_cast<std::string*>(text));
                delete text;
            });
    }
    ReleaseRequest();

    const size_t bodySize =
        (rawReply.empty() ? MemberObjectSize(replyMembers, inRequest) : rawReply.size()) +
        (callback.empty() ? 0 : callback.size() + 2);
    // The text around the large values is built once, in a piece of its final size.
    size_t ownPieces = rawReply.size() >= kOwnPieceSize ? rawReply.size() : 0;
    for (const auto& [name, value] : replyMembers) {
        const size_t size = ValueSize(inRequest, name, value);
        if (rawReply.empty() && (size >= kOwnPieceSize || inRequest.contains(name))) {
            ownPieces += size;
        }
    }
    HttpReply reply;
    reply.Reserve(320 + allowedOrigin.size() + statusText.size() + bodySize - ownPieces);
    reply += "HTTP/1.1 " + statusText + "\r\n";
    reply += "Date: " + date + " GMT\r\n";
    reply += std::string("Server: ") + kServerName + "\r\n";
    reply += "Connection: close\r\n";
    reply += "Content-Type: text/html; charset=UTF-8\r\n";
    reply += "Content-Length: " + std::to_string(bodySize) + "\r\n";
    if (preflight) reply += "Access-Control-Allow-Private-Network: true\r\n";
    reply += "Access-Control-Allow-origin: " + allowedOrigin + "\r\n\r\n";
    if (!callback.empty()) reply += callback + "(";
    if (rawReply.empty()) {
        AppendMemberObject(replyMembers, reply,
                           [&](HttpReply& out, const std::string& name, std::string& value) {
                               if (auto it = inRequest.find(name); it != inRequest.end()) {
                                   AppendRequestTextMember(out, requestText, it->second);
                               } else {
                                   AppendValue(out, value);
                               }
                           });
    } else {
        AppendValue(reply, rawReply);
    }
    if (!callback.empty()) reply += ")";
    reply += "\r\n";

    LogToSink(path, "Operate End ", 0);
    return reply;
}

}  // namespace quilmark::operation