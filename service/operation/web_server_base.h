#pragma once
// The request object and the contract between the front end and every operation: the request
// as read, the fields the parser takes from it, and the reply under construction. It is the base
// of the router and of every family's operation class; the front end fills it, an operation
// reads its parameters from it and sets its reply members, and WriteResponse turns it into the
// reply text.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "service/common/error_code.h"

namespace quilmark {

// Raised by Parse when the request line ends right after its method word; the worker answers
// such a request with the banner reply.
class RequestLineError : public std::exception {
  public:
    const char* what() const noexcept override { return "request line without a target"; }
};

class CWebServerBase {
  public:
    CWebServerBase() = default;
    virtual ~CWebServerBase() = default;
    CWebServerBase(const CWebServerBase&) = delete;
    CWebServerBase& operator=(const CWebServerBase&) = delete;

    // Runs the request and returns the complete reply text.
    virtual std::string Operate() = 0;

    void SetRawRequest(std::string text) { rawRequest = std::move(text); }
    // Hands the request text on (to the operation object) without copying it.
    std::string TakeRawRequest() { return std::move(rawRequest); }

    // Fills method, path, params and the header fields from rawRequest. Returns false when the
    // method is not GET, POST or OPTIONS, or a POST has no body; the fields filled up to then
    // stay. Throws RequestLineError when the request line has no target.
    bool Parse();

    std::string GetPath() const { return path; }
    // An OPTIONS request carrying "Access-Control-Request-Private-Network: true".
    bool IsPrivateNetworkPreflight() const;

    // The request/reply contract of the operations.
    std::string GetParam(const std::string& name) const;
    void SetParam(const std::string& name, const std::string& value);
    int32_t ReplaceParam(const std::string& name, const std::string& value);
    void SetReplyMember(const std::string& name, const std::string& value);
    // The same, taking over a large value instead of copying it.
    void SetReplyMember(const std::string& name, std::string&& value);
    std::string GetReplyMember(const std::string& name) const;
    void SetRawReply(std::string text) { rawReply = std::move(text); }
    void ClearReply();

    // Records a failure that abandoned the operation: "errorCode" becomes its code and its
    // detail goes with the code into the log line of the reply. A reply that already has an
    // "errorCode" keeps it and its detail.
    void SetFailure(const OperationFailure& failure);

    // Runs `work`; an OperationFailure it raises becomes the "errorCode" member (SetFailure).
    // Any other exception passes on to the worker, which answers with the banner reply.
    template <typename Work>
    void Guarded(Work&& work) {
        try {
            work();
        } catch (const OperationFailure& failure) {
            SetFailure(failure);
        }
    }

    // The complete HTTP reply for this request (response_writer.cpp).
    std::string WriteResponse();

    // The member object "[{...}]" of replyMembers.
    std::string MemberObject() const;

    // Fields, as the parser and the operations use them. Texts are bytes as received.
    std::string rawRequest;
    std::string method;  // "GET", "POST" or "OPTIONS"; empty for any other method
    std::string path;    // without the query string
    std::map<std::string, std::string> params;  // byte order; the first value of a name stays
    std::string acceptHeader;
    std::string acceptLanguageHeader;
    std::string acceptEncodingHeader;
    std::string userAgentHeader;
    std::string requestMethodHeader;
    std::string privateNetworkHeader;
    std::string originHeader;  // empty when the request has no "Origin: " line
    // "Referer" and "Sec-Fetch-Site" tell a page's request from a local program's when the
    // request carries no Origin; their names are matched without regard to case.
    std::string refererHeader;
    std::string fetchSiteHeader;
    std::string statusText = "200 OK";  // every reply, also for an unknown method
    std::string rawReply;
    std::string replyBody;
    bool hasAuthorization = false;
    std::string authUser;
    std::string authPassword;
    std::map<std::string, std::string> replyMembers;
    // Offset in rawRequest of the part the parser has not consumed yet; an offset rather than a
    // copy, so a large body is never held twice.
    size_t remainder = 0;
    int32_t operationIndex = 0;
    // The access-control value every reply carries; the front end sets it from its settings.
    std::string allowedOrigin;
    // Why the operation failed, for the log line that records "errorCode"; never sent.
    std::string failureDetail;

  private:
    void ParseHeader(std::string_view header);
    void StoreParams(std::string_view query);
};

// The target of a GET or OPTIONS request line (from the first non-blank after the method to the
// end of the line): gives the path and stores the query's parameters into `params`.
void SplitGetReq(std::string_view target, std::string& path,
                 std::map<std::string, std::string>& params);

// A form-encoded POST body: stores its parameters into `params`.
void SplitPostReq(std::string_view body, std::map<std::string, std::string>& params);

// "%" and the two characters after it become one byte, (16 x first + second) modulo 256, where
// a digit counts its value and a letter 10 to 35 (A and a are 10); any other character counts
// 0. A "%" with fewer than two characters after it is copied as it is. "+" stays "+".
std::string PercentDecode(std::string_view text);
std::string PercentDecodeTwice(std::string_view text);

}  // namespace quilmark
