#pragma once
// The request object and the contract between the front end and every operation: the request
// as read, the fields the parser takes from it, and the reply under construction. It is the base
// of the router and of every family's operation class; the front end fills it, an operation
// reads its parameters from it and sets its reply members, and WriteResponse turns it into the
// reply text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "service/common/error_code.h"
#include "service/operation/http_reply.h"

namespace quilmark::operation {

// Raised by Parse when the request line ends right after its method word; the worker answers
// such a request with the banner reply.
class RequestLineError : public std::exception {
  public:
    const char* what() const noexcept override { return "request line without a target"; }
};

// Distinct parameter names a request may carry; the names past it are not stored and the front
// end refuses the request. Every operation reads a handful.
inline constexpr size_t kParameterLimit = 4096;

// Request parameters: the names and values are views into the request text (a value decoded in
// place there) or into texts the request object keeps for SetParam and ReplaceParam. They stay
// valid until the request is released (ReleaseRequest, which WriteResponse runs).
using ParamMap = std::map<std::string_view, std::string_view, std::less<>>;

// Whether the client that sent a request has gone (it reset its connection or closed it both
// ways). The front end hands one to the operation, so that long work over a file stops once
// nobody will read its result. Cheap enough to ask between the pieces of a file.
using ClientGoneFn = std::function<bool()>;

// The operation lock as an operation that holds it sees it: a long piece of work that touches
// nothing requests share (a file digest) steps out of it (OutsideSharedState), so that other
// pages' operations are not kept waiting meanwhile.
class SharedStateLock {
  public:
    virtual ~SharedStateLock() = default;
    virtual void Leave() = 0;
    virtual void Enter() = 0;
};

// A reply member's value that lies in the request text: sent as it is, or as the web-safe Base64
// text of its octets.
struct RequestTextMember {
    std::string_view value;
    bool base64 = false;

    // The size of the text the reply sends, and that text (a copy).
    size_t size() const;
    std::string Text() const;
};

class CWebServerBase {
  public:
    CWebServerBase() = default;
    // Wipes the request's bytes and the Authorization password (ReleaseRequest).
    virtual ~CWebServerBase();
    CWebServerBase(const CWebServerBase&) = delete;
    CWebServerBase& operator=(const CWebServerBase&) = delete;

    // Runs the request and returns the complete reply.
    virtual HttpReply Operate() = 0;

    // Stores the request text as read; the object holds the only copy.
    void SetRawRequest(std::string text);
    // The request text; after Parse the parameter values in it are decoded in place.
    std::string_view RawRequest() const;
    // Moves the parsed request (its text, fields and parameters) from `other` into this object,
    // so that an operation reads what the router parsed without a second parse or copy. `other`
    // is left without a request.
    void TakeRequestFrom(CWebServerBase& other);
    // Frees the request text and the parameters, their bytes wiped first (a request carries PINs
    // and passwords in its parameters); the other fields stay.
    void ReleaseRequest();

    // Fills method, path, params and the header fields from the request text, decoding the
    // parameter values in place (so it runs once per request). Returns false when the method is
    // not GET, POST or OPTIONS, or a POST has no body; the fields filled up to then stay. Throws
    // RequestLineError when the request line has no target.
    bool Parse();

    std::string GetPath() const { return path; }
    // An OPTIONS request carrying "Access-Control-Request-Private-Network: true".
    bool IsPrivateNetworkPreflight() const;

    // The request/reply contract of the operations.
    std::string GetParam(std::string_view name) const;
    // The same value without a copy, valid until the request is released.
    std::string_view ParamView(std::string_view name) const;
    void SetParam(const std::string& name, const std::string& value);
    int32_t ReplaceParam(const std::string& name, const std::string& value);
    // The first value stored for a name stays. A value handed over as an rvalue is moved in.
    void SetReplyMember(const std::string& name, std::string value);
    // The bytes of a parameter's value where the request text holds them (values are decoded
    // in place there), for an operation that works on a large value where it stands; empty
    // when the parameter is absent or its value is a kept text. Writing them changes what the
    // parameter reads as, and nothing else.
    std::span<char> ParamBytes(std::string_view name);
    // SetReplyMember for a value that lies in the request text (within ParamBytes): the reply
    // sends it from there, keeping the request text for as long as the reply lives, instead of
    // a copy.
    void SetReplyMemberInRequest(const std::string& name, std::string_view value);
    // The same for the web-safe Base64 text of octets that lie in the request text
    // (WebSafeBase64Encode): the reply makes the text part by part as it sends it, so that the
    // text of a large value never exists whole.
    void SetReplyMemberBase64OfRequest(const std::string& name, std::span<const uint8_t> octets);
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

    // The complete HTTP reply for this request (response_writer.cpp). It ends the request: the
    // request text and the parameters are released before the reply is built, so a large
    // request and its large reply are never held at once, and large reply values (and a large
    // raw reply) are moved into the reply, not copied.
    HttpReply WriteResponse();

    // The member object "[{...}]" of replyMembers.
    std::string MemberObject() const;

    // Fields, as the parser and the operations use them. Texts are bytes as received.
    std::string method;  // "GET", "POST" or "OPTIONS"; empty for any other method
    std::string path;    // without the query string
    ParamMap params;     // byte order; the first value of a name stays
    std::string acceptHeader;
    std::string acceptLanguageHeader;
    std::string acceptEncodingHeader;
    std::string userAgentHeader;
    std::string requestMethodHeader;
    std::string privateNetworkHeader;
    std::string originHeader;  // empty when the request has no "Origin" line
    // "Referer" and "Sec-Fetch-Site" tell a page's request from a local program's when the
    // request carries no Origin.
    std::string refererHeader;
    std::string fetchSiteHeader;
    std::string statusText = "200 OK";  // every reply, also for an unknown method
    std::string rawReply;
    bool hasAuthorization = false;
    std::string authUser;
    std::string authPassword;
    std::map<std::string, std::string> replyMembers;
    // Offset in the request text of the part the parser has not consumed yet.
    size_t remainder = 0;
    int32_t operationIndex = 0;
    // The access-control value every reply carries; the front end sets it from its settings.
    std::string allowedOrigin;
    // Why the operation failed, for the log line that records "errorCode"; never sent.
    std::string failureDetail;
    // Set by Parse when the request carried more than kParameterLimit distinct names.
    bool parametersPastLimit = false;
    // The client of this request, set by the front end; empty where nobody can tell (tests that
    // call an operation directly, fuzzing): such a client never counts as gone.
    ClientGoneFn clientGone;
    bool ClientGone() const { return clientGone && clientGone(); }
    // The operation lock this request holds, set by the front end; nullptr when it holds none.
    SharedStateLock* sharedState = nullptr;

  private:
    void ParseHeader(std::string_view header);
    // The target of a GET or OPTIONS request line (from the first non-blank after the method to
    // the end of the line): sets the path and stores the query's parameters.
    void SplitGetReq(std::string_view target);
    // A form-encoded POST body: stores its parameters.
    void SplitPostReq(std::string_view body);
    // Stores the "&"-separated pairs of `query`, a part of the request text.
    void StorePairs(std::string_view query);
    // Removes the reply members that lie in the request text: they cannot outlive it.
    void ForgetRequestTextMembers();
    // A text the object keeps for as long as the request (names and values of SetParam).
    std::string_view Keep(std::string text);

    // On the heap so that views into it stay valid when the request moves between objects.
    std::unique_ptr<std::string> requestText_;
    // Reply members whose values lie in the request text (SetReplyMemberInRequest) or are made
    // from octets that lie there (SetReplyMemberBase64OfRequest); each also has an empty entry
    // in replyMembers, which keeps the order and the first-value rule.
    std::map<std::string, RequestTextMember, std::less<>> requestTextMembers_;
    std::list<std::string> keptTexts_;
};

// Runs `work` outside the operation lock that `request` holds, and takes the lock again after
// it, also when `work` throws. `work` must touch nothing requests share: no certificate list, no
// key session, no loaded library.
template <typename Work>
decltype(auto) OutsideSharedState(CWebServerBase& request, Work&& work) {
    struct Reenter {
        SharedStateLock* lock;
        ~Reenter() {
            if (lock != nullptr) lock->Enter();
        }
    } reenter{request.sharedState};
    if (reenter.lock != nullptr) reenter.lock->Leave();
    return work();
}

// "%" and the two characters after it become one byte, (16 x first + second) modulo 256, where
// a digit counts its value and a letter 10 to 35 (A and a are 10); any other character counts
// 0. A "%" with fewer than two characters after it is copied as it is. "+" stays "+".
std::string PercentDecode(std::string_view text);
std::string PercentDecodeTwice(std::string_view text);

}  // namespace quilmark::operation