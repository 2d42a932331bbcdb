/*
 * Turns the raw request text into the method, path, header fields and parameters that operations
 * read, and keeps the reply members that operations set. SetRawRequest stores the text on the
 * heap, and Parse runs once on it: parameter values are percent-decoded in place inside that text,
 * so the params map holds views into it. It also holds views into texts that Keep adds to a list.
 * Reply members may point into the request text too; ForgetRequestTextMembers drops them before
 * that text goes away. ReleaseRequest wipes every request byte before freeing it, and the
 * destructor and TakeRequestFrom both go through it or the same steps.
 */
#include "service/operation/web_server_base.h"

#include <algorithm>
#include <limits>

#include "service/common/ascii.h"
#include "service/common/base64.h"
#include "service/common/secret_octets.h"
#include "service/common/text_codec.h"
#include "service/operation/request_head.h"

namespace quilmark::operation {

namespace {

// Only the space counts as a blank, so a tab after the method word is taken as the start of the
// target.
constexpr std::string_view kBlank = " ";

// Decodes twice in place; the decoded value as a view of the same bytes.
std::string_view DecodeTwiceInPlace(char* text, size_t size) {
    // The view covers only the shortened decoded prefix. The bytes after it stay in the buffer,
    // unused.
    return std::string_view(text, PercentDecodeTwiceInPlace({text, size}));
}

// Drops up to two trailing carriage returns or line feeds.
std::string_view DropLineEnd(std::string_view text) {
    // Two passes, so a line ending in "\r\n" loses both characters: "a=1\r\n" becomes "a=1".
    for (int i = 0; i < 2; ++i) {
        if (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    }
    return text;
}

// Drops the protocol part (" HTTP/1.x") of a request target.
std::string_view DropProtocol(std::string_view text) {
    // The last eight characters must read "HTTP/1.x". Nine are removed so that the space before
    // them goes too: "/p?a=1 HTTP/1.1" becomes "/p?a=1".
    if (text.size() >= 8 && text.substr(text.size() - 8, 7) == "HTTP/1.") {
        text.remove_suffix(std::min<size_t>(9, text.size()));
    }
    return text;
}

}  // namespace

CWebServerBase::~CWebServerBase() {
    ReleaseRequest();
    WipeText(authPassword);
}

// Releasing first wipes the previous request and drops the views into it before the new text
// replaces it.
void CWebServerBase::SetRawRequest(std::string text) {
    ReleaseRequest();
    requestText_ = std::make_unique<std::string>(std::move(text));
}

std::string_view CWebServerBase::RawRequest() const {
    return requestText_ ? std::string_view(*requestText_) : std::string_view();
}

void CWebServerBase::TakeRequestFrom(CWebServerBase& other) {
    // The views in `params` point into the text and the kept texts, whose bytes do not move.
    ForgetRequestTextMembers();
    other.ForgetRequestTextMembers();
    requestText_ = std::move(other.requestText_);
    keptTexts_ = std::move(other.keptTexts_);
    params = std::move(other.params);
    // A moved-from map is only valid, not known to be empty, so it is cleared before its owner can
    // be read again.
    other.params.clear();
    other.keptTexts_.clear();
    method = std::move(other.method);
    path = std::move(other.path);
    acceptHeader = std::move(other.acceptHeader);
    acceptLanguageHeader = std::move(other.acceptLanguageHeader);
    acceptEncodingHeader = std::move(other.acceptEncodingHeader);
    userAgentHeader = std::move(other.userAgentHeader);
    requestMethodHeader = std::move(other.requestMethodHeader);
    privateNetworkHeader = std::move(other.privateNetworkHeader);
    originHeader = std::move(other.originHeader);
    refererHeader = std::move(other.refererHeader);
    fetchSiteHeader = std::move(other.fetchSiteHeader);
    statusText = other.statusText;
    hasAuthorization = other.hasAuthorization;
    authUser = std::move(other.authUser);
    authPassword = std::move(other.authPassword);
    // The moved-from password may still hold its bytes (short strings are copied), so they are
    // wiped.
    WipeText(other.authPassword);
    remainder = other.remainder;
    parametersPastLimit = other.parametersPastLimit;
}

void CWebServerBase::ForgetRequestTextMembers() {
    // Also removes the empty placeholder each one left in replyMembers, so the name can be set
    // again.
    for (const auto& member : requestTextMembers_) replyMembers.erase(member.first);
    requestTextMembers_.clear();
}

void CWebServerBase::ReleaseRequest() {
    // Members and params are views, so they go before the texts they point into are wiped and
    // freed.
    ForgetRequestTextMembers();
    params.clear();
    for (std::string& text : keptTexts_) WipeText(text);
    keptTexts_.clear();
    if (requestText_) WipeText(*requestText_);
    requestText_.reset();
}

std::string_view CWebServerBase::Keep(std::string text) {
    // A list node never moves, so the returned view stays valid as more texts are added.
    return keptTexts_.emplace_back(std::move(text));
}

void CWebServerBase::StorePairs(std::string_view query) {
    // `query` is a part of the request text, which the values are decoded into.
    char* const base = requestText_->data();
    for (;;) {
        size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        size_t eq = piece.find('=');
        std::string_view name = piece.substr(0, eq);
        // The limit applies only to new names. A repeat of a stored name is skipped further down,
        // because the first value stays. With 4096 names stored, the next distinct name sets the
        // flag and ends reading.
        if (!params.contains(name) && params.size() >= kParameterLimit) {
            parametersPastLimit = true;  // the request is refused: the rest is not read
            return;
        }
        if (!params.contains(name)) {
            std::string_view value;
            if (eq != std::string_view::npos) {
                std::string_view raw = piece.substr(eq + 1);
                // The value's bytes follow the "=", so decoding them in place leaves the name
                // untouched.
                value = DecodeTwiceInPlace(base + (raw.data() - base), raw.size());
            } else if (piece.find('%') == std::string_view::npos) {
                value = piece;  // the name is also the value, and nothing to decode
            } else {
                // The name is not decoded, so its value is decoded in a copy of its own.
                std::string copy(piece);
                copy.resize(DecodeTwiceInPlace(copy.data(), copy.size()).size());
                value = Keep(std::move(copy));
            }
            params.emplace(name, value);
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
}

void CWebServerBase::SplitGetReq(std::string_view target) {
    target = DropProtocol(DropLineEnd(target));
    size_t question = target.find('?');
    path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) StorePairs(target.substr(question + 1));
}

void CWebServerBase::SplitPostReq(std::string_view body) {
    StorePairs(DropLineEnd(body));
}

bool CWebServerBase::Parse() {
    if (!requestText_ || requestText_->empty()) return false;
    const std::string_view text = *requestText_;

    size_t lineEnd = text.find('\n');
    std::string_view line = lineEnd == std::string_view::npos ? text : text.substr(0, lineEnd + 1);
    remainder = line.size();

    // The target starts at the first non-blank after the method word; a line that ends there
    // has no target at all.
    auto targetFrom = [&](size_t start) {
        // For "GET /x HTTP/1.1\r\n", start 3 gives begin 4. For "GET\r\n", begin lands on '\r' and
        // the line is refused.
        size_t begin = line.find_first_not_of(kBlank, std::min(start, line.size()));
        if (begin == std::string_view::npos || line[begin] == '\r' || line[begin] == '\n') {
            throw RequestLineError();
        }
        return line.substr(begin);
    };
    // Only the prefix is compared, so any line beginning with these letters takes that branch.
    if (line.starts_with("GET")) {
        method = "GET";
        SplitGetReq(targetFrom(3));
    } else if (line.starts_with("POST")) {
        method = "POST";
        // The query string of a POST is not read; its parameters come from the body.
        std::string_view target = DropProtocol(DropLineEnd(targetFrom(4)));
        path = std::string(target.substr(0, target.find('?')));
    } else if (line.starts_with("OPTIONS")) {
        method = "OPTIONS";
        SplitGetReq(targetFrom(7));
    } else {
        return false;
    }
    // Both accepted branches reach this point, and the headers below are read for each method.
    statusText = "200 OK";

    // The first Content-Length line counts, as it does for the worker that read the request.
    std::optional<uint64_t> bodyLength;
    while (remainder < text.size()) {
        std::string_view rest = text.substr(remainder);
        size_t newline = rest.find('\n');
        std::string_view header =
            newline == std::string_view::npos ? rest : rest.substr(0, newline + 1);
        // `remainder` moves past each line, its line feed included, so after the loop it is the
        // offset of the body.
        remainder += header.size();
        if (IsBlankLine(header)) {
            if (method == "GET") break;
            if (method == "POST") {
                std::string_view body = text.substr(remainder);
                // The body is cut to the first Content-Length, or to what remains when that is
                // smaller. Content-Length 10 with 4 bytes left gives 4 bytes. No Content-Length
                // gives 0, which makes the POST fail.
                body = body.substr(0, static_cast<size_t>(
                                          std::min<uint64_t>(bodyLength.value_or(0), body.size())));
                if (body.empty()) return false;  // a POST without its body
                SplitPostReq(body);
                break;
            }
            // Lines after the blank line of an OPTIONS request are read as more headers.
            continue;  // OPTIONS: the blank line is skipped and reading goes on
        }
        header = header.substr(0, header.find_first_of("\r\n"));
        std::optional<HeaderField> field = SplitHeaderLine(header);
        if (!field) continue;
        if (IsHeader(*field, "Content-Length")) {
            // A value that does not parse still counts as the first one, as length 0.
            if (!bodyLength) bodyLength = ContentLengthValue(field->value).value_or(0);
        } else {
            ParseHeader(header);
        }
    }
    return true;
}

// Gets the line already stripped of CR and LF, and splits it again itself.
void CWebServerBase::ParseHeader(std::string_view header) {
    struct Field {
        std::string_view name;
        std::string CWebServerBase::*field;
    };
    // A table of member pointers: the first matching name is assigned. A later line of the same
    // header overwrites an earlier one, because each line is a separate call.
    static constexpr Field kFields[] = {
        {"Accept", &CWebServerBase::acceptHeader},
        {"Accept-Language", &CWebServerBase::acceptLanguageHeader},
        {"Accept-Encoding", &CWebServerBase::acceptEncodingHeader},
        {"User-Agent", &CWebServerBase::userAgentHeader},
        {"Access-Control-Request-Method", &CWebServerBase::requestMethodHeader},
        {"Access-Control-Request-Private-Network", &CWebServerBase::privateNetworkHeader},
        {"Origin", &CWebServerBase::originHeader},
        {"Referer", &CWebServerBase::refererHeader},
        {"Sec-Fetch-Site", &CWebServerBase::fetchSiteHeader},
    };
    std::optional<HeaderField> field = SplitHeaderLine(header);
    if (!field) return;
    if (IsHeader(*field, "Authorization")) {
        constexpr std::string_view kBasic = "Basic ";
        // The scheme "Basic " (with its space) is compared case-insensitively. Any other scheme is
        // ignored and leaves hasAuthorization false.
        if (field->value.size() < kBasic.size() ||
            !EqualsIgnoreAsciiCase(field->value.substr(0, kBasic.size()), kBasic)) {
            return;
        }
        hasAuthorization = true;
        const std::vector<uint8_t> octets = Base64DecodePrefix(field->value.substr(kBasic.size()));
        std::string decoded(octets.begin(), octets.end());
        // Split at the first colon, so "user:pa:ss" gives user "user" and password "pa:ss".
        // Without a colon the whole text is the user and the password is empty.
        size_t colon = decoded.find(':');
        authUser = decoded.substr(0, colon);
        authPassword = colon == std::string::npos ? std::string() : decoded.substr(colon + 1);
        return;
    }
    for (const Field& f : kFields) {
        if (IsHeader(*field, f.name)) {
            this->*f.field = std::string(field->value);
            return;
        }
    }
}

bool CWebServerBase::IsPrivateNetworkPreflight() const {
    return method == "OPTIONS" && privateNetworkHeader == "true";
}

std::string CWebServerBase::GetParam(std::string_view name) const {
    return std::string(ParamView(name));
}

std::string_view CWebServerBase::ParamView(std::string_view name) const {
    auto it = params.find(name);
    // An absent parameter and an empty one both read as an empty view.
    return it == params.end() ? std::string_view() : it->second;
}

void CWebServerBase::SetParam(const std::string& name, const std::string& value) {
    // An empty value would read as absent anyway. Both name and value are copied into kept texts,
    // and the parameter limit is not checked here.
    if (value.empty() || params.contains(name)) return;
    params.emplace(Keep(name), Keep(value));
}

int32_t CWebServerBase::ReplaceParam(const std::string& name, const std::string& value) {
    auto it = params.find(name);
    if (it == params.end()) return -1;
    // The old value's bytes stay where they were. Returns -1 when no such parameter exists, else
    // 0.
    it->second = Keep(value);
    return 0;
}

void CWebServerBase::SetReplyMember(const std::string& name, std::string value) {
    if (!name.empty()) replyMembers.try_emplace(name, std::move(value));
}

std::span<char> CWebServerBase::ParamBytes(std::string_view name) {
    const std::string_view value = ParamView(name);
    if (!requestText_ || value.empty()) return {};
    // Kept texts are other allocations: compare addresses as numbers.
    const auto start = reinterpret_cast<uintptr_t>(requestText_->data());
    const auto at = reinterpret_cast<uintptr_t>(value.data());
    if (at < start || at + value.size() > start + requestText_->size()) return {};
    return {requestText_->data() + (at - start), value.size()};
}

size_t RequestTextMember::size() const {
    // Base64Size(n) is the length of the text the reply sends for n octets.
    return base64 ? Base64Size(value.size()) : value.size();
}

std::string RequestTextMember::Text() const {
    if (!base64) return std::string(value);
    return WebSafeBase64Encode(
        std::span(reinterpret_cast<const uint8_t*>(value.data()), value.size()));
}

void CWebServerBase::SetReplyMemberInRequest(const std::string& name, std::string_view value) {
    // Every request-text member also has a replyMembers entry, so checking replyMembers alone
    // covers both maps. The empty placeholder holds the name's place.
    if (name.empty() || replyMembers.contains(name)) return;
    replyMembers.emplace(name, std::string());
    requestTextMembers_.emplace(name, RequestTextMember{value, false});
}

void CWebServerBase::SetReplyMemberBase64OfRequest(const std::string& name,
                                                   std::span<const uint8_t> octets) {
    if (name.empty() || replyMembers.contains(name)) return;
    replyMembers.emplace(name, std::string());
    requestTextMembers_.emplace(
        name,
        RequestTextMember{
            std::string_view(reinterpret_cast<const char*>(octets.data()), octets.size()), true});
}

std::string CWebServerBase::GetReplyMember(const std::string& name) const {
    // Checked first because such a member's entry in replyMembers is only an empty placeholder.
    if (auto inRequest = requestTextMembers_.find(name); inRequest != requestTextMembers_.end()) {
        return inRequest->second.Text();
    }
    auto it = replyMembers.find(name);
    return it == replyMembers.end() ? std::string() : it->second;
}

void CWebServerBase::SetFailure(const OperationFailure& failure) {
    // The check keeps the first failure's detail as well as its code. SetReplyMember alone would
    // keep only the code.
    if (replyMembers.contains("errorCode")) return;
    SetReplyMember("errorCode", IntToText(failure.code().value()));
    failureDetail = failure.detail();
}

void CWebServerBase::ClearReply() {
    // Both maps are cleared together, so no placeholder is left without its request-text member.
    replyMembers.clear();
    requestTextMembers_.clear();
    rawReply.clear();
    failureDetail.clear();
}

}  // namespace quilmark::operation
