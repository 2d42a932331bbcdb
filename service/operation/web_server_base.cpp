#include "service/operation/web_server_base.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "service/common/ascii.h"
#include "service/common/text_codec.h"

namespace quilmark {

namespace {

constexpr std::string_view kBlank = " ";

// The value of one character of an escape: digits their value, letters 10 to 35.
int EscapeDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return 0;
}

// Decodes in place: the output is never longer than the input, so the write position never
// passes the read position. Runs between escapes are moved as blocks, so a long value without
// escapes costs one scan.
void PercentDecodeInPlace(std::string& text) {
    size_t in = text.find('%');
    if (in == std::string::npos) return;
    size_t out = in;
    const size_t size = text.size();
    while (in < size) {
        if (text[in] == '%' && size - in >= 3) {
            text[out++] = static_cast<char>(
                (16 * EscapeDigit(text[in + 1]) + EscapeDigit(text[in + 2])) % 256);
            in += 3;
            continue;
        }
        // Copy up to the next "%" (or the end), the current byte included.
        size_t next = text.find('%', in + 1);
        if (next == std::string::npos) next = size;
        if (out != in) std::memmove(&text[out], &text[in], next - in);
        out += next - in;
        in = next;
    }
    text.resize(out);
}

// Drops up to two trailing carriage returns or line feeds.
std::string_view DropLineEnd(std::string_view text) {
    for (int i = 0; i < 2; ++i) {
        if (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    }
    return text;
}

// Drops the protocol part (" HTTP/1.x") of a request target.
std::string_view DropProtocol(std::string_view text) {
    if (text.size() >= 8 && text.substr(text.size() - 8, 7) == "HTTP/1.") {
        text.remove_suffix(std::min<size_t>(9, text.size()));
    }
    return text;
}

// Stores the "&"-separated pairs of a query or form body; the last piece counts even when it
// is empty, as if one more "&" ended the text.
void StorePairs(std::string_view query, std::map<std::string, std::string>& params) {
    for (;;) {
        size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        size_t eq = piece.find('=');
        std::string name(piece.substr(0, eq));
        std::string value(eq == std::string_view::npos ? piece : piece.substr(eq + 1));
        PercentDecodeInPlace(value);
        PercentDecodeInPlace(value);
        params.emplace(std::move(name), std::move(value));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
}

std::string_view TrimBlanks(std::string_view text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Standard Base64 alphabet; decoding stops at "=" or at the first character outside it.
std::string DecodeBase64Prefix(std::string_view text) {
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            break;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

}  // namespace

std::string PercentDecode(std::string_view text) {
    std::string out(text);
    PercentDecodeInPlace(out);
    return out;
}

std::string PercentDecodeTwice(std::string_view text) {
    std::string out(text);
    PercentDecodeInPlace(out);
    PercentDecodeInPlace(out);
    return out;
}

void SplitGetReq(std::string_view target, std::string& path,
                 std::map<std::string, std::string>& params) {
    target = DropProtocol(DropLineEnd(target));
    size_t question = target.find('?');
    path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) StorePairs(target.substr(question + 1), params);
}

void SplitPostReq(std::string_view body, std::map<std::string, std::string>& params) {
    StorePairs(DropLineEnd(body), params);
}

bool CWebServerBase::Parse() {
    if (rawRequest.empty()) return false;
    const std::string_view text = rawRequest;

    size_t lineEnd = text.find('\n');
    std::string_view line = lineEnd == std::string_view::npos ? text : text.substr(0, lineEnd + 1);
    remainder = line.size();

    // The target starts at the first non-blank after the method word; a line that ends there
    // has no target at all.
    auto targetFrom = [&](size_t start) {
        size_t begin = line.find_first_not_of(kBlank, std::min(start, line.size()));
        if (begin == std::string_view::npos || line[begin] == '\r' || line[begin] == '\n') {
            throw RequestLineError();
        }
        return line.substr(begin);
    };
    if (line.starts_with("GET")) {
        method = "GET";
        SplitGetReq(targetFrom(3), path, params);
    } else if (line.starts_with("POST")) {
        method = "POST";
        // The query string of a POST is not read; its parameters come from the body.
        std::string_view target = DropProtocol(DropLineEnd(targetFrom(4)));
        path = std::string(target.substr(0, target.find('?')));
    } else if (line.starts_with("OPTIONS")) {
        method = "OPTIONS";
        SplitGetReq(targetFrom(7), path, params);
    } else {
        return false;
    }
    statusText = "200 OK";

    int64_t bodyLength = 0;
    while (remainder < text.size()) {
        std::string_view rest = text.substr(remainder);
        size_t newline = rest.find('\n');
        std::string_view header =
            newline == std::string_view::npos ? rest : rest.substr(0, newline + 1);
        remainder += header.size();
        size_t cut = header.find_first_of("\r\n");
        if (cut == 0) {
            if (method == "GET") break;
            if (method == "POST") {
                std::string_view body = text.substr(remainder);
                body = body.substr(0, static_cast<size_t>(std::max<int64_t>(bodyLength, 0)));
                if (body.empty()) return false;  // a POST without its body
                SplitPostReq(body, params);
                break;
            }
            continue;  // OPTIONS: the blank line is skipped and reading goes on
        }
        header = header.substr(0, cut);
        if (header.starts_with("Content-Length: ")) {
            bodyLength = ReadDecimal(header.substr(header.find(':') + 2));
        } else {
            ParseHeader(header);
        }
    }
    return true;
}

void CWebServerBase::ParseHeader(std::string_view header) {
    struct Field {
        std::string_view prefix;
        std::string CWebServerBase::*field;
    };
    static constexpr Field kFields[] = {
        {"Accept: ", &CWebServerBase::acceptHeader},
        {"Accept-Language: ", &CWebServerBase::acceptLanguageHeader},
        {"Accept-Encoding: ", &CWebServerBase::acceptEncodingHeader},
        {"User-Agent: ", &CWebServerBase::userAgentHeader},
        {"Access-Control-Request-Method: ", &CWebServerBase::requestMethodHeader},
        {"Access-Control-Request-Private-Network: ", &CWebServerBase::privateNetworkHeader},
        {"Origin: ", &CWebServerBase::originHeader},
    };
    constexpr std::string_view kBasic = "Authorization: Basic ";
    if (header.starts_with(kBasic)) {
        hasAuthorization = true;
        std::string decoded = DecodeBase64Prefix(header.substr(kBasic.size()));
        size_t colon = decoded.find(':');
        authUser = decoded.substr(0, colon);
        authPassword = colon == std::string::npos ? std::string() : decoded.substr(colon + 1);
        return;
    }
    for (const Field& f : kFields) {
        if (header.starts_with(f.prefix)) {
            this->*f.field = std::string(header.substr(f.prefix.size()));
            return;
        }
    }
    size_t colon = header.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view name = header.substr(0, colon);
    std::string_view value = TrimBlanks(header.substr(colon + 1));
    if (EqualsIgnoreAsciiCase(name, "Referer")) {
        refererHeader = std::string(value);
    } else if (EqualsIgnoreAsciiCase(name, "Sec-Fetch-Site")) {
        fetchSiteHeader = std::string(value);
    }
}

bool CWebServerBase::IsPrivateNetworkPreflight() const {
    return method == "OPTIONS" && privateNetworkHeader == "true";
}

std::string CWebServerBase::GetParam(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

void CWebServerBase::SetParam(const std::string& name, const std::string& value) {
    if (!value.empty()) params.emplace(name, value);
}

int32_t CWebServerBase::ReplaceParam(const std::string& name, const std::string& value) {
    auto it = params.find(name);
    if (it == params.end()) return -1;
    it->second = value;
    return 0;
}

void CWebServerBase::SetReplyMember(const std::string& name, const std::string& value) {
    if (!name.empty()) replyMembers.emplace(name, value);
}

void CWebServerBase::SetReplyMember(const std::string& name, std::string&& value) {
    if (!name.empty()) replyMembers.try_emplace(name, std::move(value));
}

std::string CWebServerBase::GetReplyMember(const std::string& name) const {
    auto it = replyMembers.find(name);
    return it == replyMembers.end() ? std::string() : it->second;
}

void CWebServerBase::SetFailure(const OperationFailure& failure) {
    if (replyMembers.contains("errorCode")) return;
    SetReplyMember("errorCode", IntToText(failure.code().value()));
    failureDetail = failure.detail();
}

void CWebServerBase::ClearReply() {
    replyMembers.clear();
    rawReply.clear();
    failureDetail.clear();
}

std::string CWebServerBase::MemberObject() const {
    std::string body = "[{";
    bool first = true;
    for (const auto& [name, value] : replyMembers) {
        if (!first) body += ',';
        first = false;
        body += '"';
        body += name;
        body += "\":\"";
        body += value;
        body += '"';
    }
    body += "}]";
    return body;
}

}  // namespace quilmark
