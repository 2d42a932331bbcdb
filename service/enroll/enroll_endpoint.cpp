/*
 * Runs the shared steps of an enrolment row: ReadValues reads and checks the request's parameters,
 * the From overloads turn a wrapper's result into an Outcome, and SetEnrollReply writes the reply.
 * RunEnrollRow calls Read, then the row's call only if reading succeeded, then SetEnrollReply.
 * SetEnrollReply writes one of four replies: a bare list body, a settled code, a code chosen by
 * the row's failure rule, or the members followed by "errorCode" "0". Every text read is wiped
 * when its ReadValues ends.
 */
#include "service/enroll/enroll_endpoint.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "service/common/secret_octets.h"
#include "service/common/text_codec.h"
#include "service/platform/code_page.h"

namespace quilmark::enroll {

using operation::CWebServerBase;

namespace {

constexpr const char* kNotOne = "-1";
constexpr const char* kBadValueCode = "-20084";

// A decimal beyond the int32 range is held at the nearest bound instead of wrapping, so 5000000000
// becomes 2147483647.
int32_t HoldToInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// A page's UTF-8 text in the ANSI code page; as received when it cannot be converted.
std::string ToAnsi(const std::string& utf8) {
    return platform::Utf8ToAnsi(utf8).value_or(utf8);
}

// A library's text from the ANSI code page in UTF-8; as returned when it cannot be converted.
std::string FromAnsi(const std::string& ansi) {
    return platform::AnsiToUtf8(ansi).value_or(ansi);
}

// The UTF-8 variants convert from the ANSI code page first and then encode the same way as their
// plain counterparts.
std::string Encode(const std::string& value, Encoding encoding) {
    switch (encoding) {
        case Encoding::kAsReturned:
            return JsonStringText(value);
        case Encoding::kToUtf8:
            return JsonStringText(FromAnsi(value));
        case Encoding::kEncoded:
            return PercentEncodeTwice(value);
        case Encoding::kUtf8Encoded:
            return PercentEncodeTwice(FromAnsi(value));
    }
    return {};
}

// kLibraryText always asks the library, kNumbered gives "-20084" only for a bad value, and kFixed
// gives "-1". SetEnrollReply never calls this with kNone, since it skips failure codes for that
// rule.
std::string FailureCode(CCertEnrollCtrlBase& bridge, FailureRule rule,
                        EnrollFailure::Kind failure) {
    switch (rule) {
        case FailureRule::kLibraryText:
            return LibraryErrorCode(bridge);
        case FailureRule::kNumbered:
            return failure == EnrollFailure::Kind::kBadValue ? kBadValueCode
                                                             : LibraryErrorCode(bridge);
        case FailureRule::kFixed:
        case FailureRule::kNone:
            break;
    }
    return kNotOne;
}

// The positions a reply reads, all present in `values`.
bool HasEveryPosition(const ReplySpec& reply, const std::vector<std::string>& values) {
    return std::all_of(reply.members.begin(), reply.members.end(), [&](const MemberSpec& member) {
        // Unused places pass; a member at position 2 fails when the call gave only 2 values
        // (positions 0 and 1).
        return member.name == nullptr || member.position < values.size();
    });
}

std::string ListBody(const char* member, Encoding encoding,
                     const std::vector<std::string>& values) {
    std::string body = "[";
    for (const std::string& value : values) {
        // A size above 1 means an object follows the opening "[", so the first object gets no
        // comma and each later one does.
        if (body.size() > 1) body += ',';
        body += "{\"";
        body += member;
        body += "\":\"";
        body += Encode(value, encoding);
        body += "\"}";
    }
    body += "]";
    return body;
}

}  // namespace

// ---- ReadValues ----

bool ReadValues::Read(const CWebServerBase& request, const ParamList& params,
                      std::string& failureDetail) {
    for (const ParamSpec& spec : params) {
        // Unused places of the fixed-size list hold a null name and read nothing.
        if (spec.name == nullptr) continue;
        Value value;
        value.name = spec.name;
        value.text = request.GetParam(spec.name);
        switch (spec.kind) {
            case ParamKind::kText:
                break;
            case ParamKind::kNumber:
                value.number = HoldToInt32(ReadDecimal(value.text));
                break;
            case ParamKind::kFlag:
                // The comparison is exact, so "True" or "1" fails the endpoint.
                if (value.text != "true" && value.text != "false") {
                    failureDetail = std::string("parameter \"") + spec.name +
                                    "\" is neither \"true\" nor \"false\"";
                    return false;
                }
                value.flag = value.text == "true";
                break;
            case ParamKind::kAnsiText:
                // The check runs on the received text, before any conversion.
                if (value.text.empty()) {
                    failureDetail = std::string("parameter \"") + spec.name + "\" is empty";
                    return false;
                }
                value.text = ToAnsi(value.text);
                break;
            case ParamKind::kAnsi:
                value.text = ToAnsi(value.text);
                break;
        }
        // Only values that passed their checks are stored. On an early return, the values read
        // before still sit in values_ and are wiped by the destructor.
        values_.push_back(std::move(value));
    }
    return true;
}

ReadValues::~ReadValues() {
    for (Value& value : values_) WipeText(value.text);
}

// `name` views the row's own name text. The search is linear and the first match wins.
const ReadValues::Value& ReadValues::Find(std::string_view name) const {
    for (const Value& value : values_) {
        if (value.name == name) return value;
    }
    throw std::logic_error("an enrolment row uses parameter \"" + std::string(name) +
                           "\" without reading it");
}

const std::string& ReadValues::Text(std::string_view name) const {
    return Find(name).text;
}

int32_t ReadValues::Number(std::string_view name) const {
    return Find(name).number;
}

bool ReadValues::Flag(std::string_view name) const {
    return Find(name).flag;
}

// ---- Outcomes ----

Outcome From(bool succeeded) {
    if (!succeeded) return LibraryFailed();
    return std::vector<std::string>{};
}

Outcome From(const EnrollList& list) {
    // A list marked ok but without entries still counts as a library failure.
    if (!list.ok() || list.empty()) return LibraryFailed();
    return list.entries();
}

Outcome From(std::string text) {
    return std::vector<std::string>{std::move(text)};
}

Outcome From(int32_t number) {
    return std::vector<std::string>{IntToText(number)};
}

Outcome FromExactly(const EnrollList& list, size_t count) {
    if (!list.ok() || list.size() != count) return LibraryFailed();
    return list.entries();
}

// ---- Replies ----

std::string LibraryErrorCode(CCertEnrollCtrlBase& bridge) {
    std::string text = bridge.getEnrollError();
    return text.empty() ? kNotOne : JsonStringText(text);
}

void SetEnrollReply(CWebServerBase& request, CCertEnrollCtrlBase& bridge, const ReplySpec& reply,
                    FailureRule rule, const Outcome& outcome) {
    // A failure gives no values: a reply built all the same has empty members.
    static const std::vector<std::string> kNoValues;
    // The static empty vector keeps the reference valid whichever branch is taken.
    const std::vector<std::string>& values = outcome.ok() ? outcome.value() : kNoValues;
    // List replies come first: a failed call gives "[]" and no "errorCode", whatever the rule.
    if (reply.listMember != nullptr) {
        request.SetRawReply(ListBody(reply.listMember, reply.listEncoding, values));
        return;
    }
    // A settled code wins over the row's rule, even kNone.
    if (!outcome.ok() && outcome.code().kind == EnrollFailure::Kind::kSettled) {
        request.SetReplyMember("errorCode", outcome.code().errorCode);
        // The first detail recorded for the request stays; later ones are dropped.
        if (request.failureDetail.empty()) request.failureDetail = outcome.detail();
        return;
    }
    // A successful call lacking a needed position is treated as a library failure. For example, a
    // member at position 3 with only 2 values.
    const bool complete = outcome.ok() && HasEveryPosition(reply, values);
    // With kNone a failure falls through, and every member is set to the empty text.
    if (!complete && rule != FailureRule::kNone) {
        const EnrollFailure::Kind failure =
            outcome.ok() ? EnrollFailure::Kind::kLibrary : outcome.code().kind;
        request.SetReplyMember("errorCode", FailureCode(bridge, rule, failure));
        if (request.failureDetail.empty()) {
            request.failureDetail = !outcome.ok() && !outcome.detail().empty() ? outcome.detail()
                                    : outcome.ok()
                                        ? "the library's answer lacks a value the reply needs"
                                        : "the enrolment library reported a failure";
        }
        return;
    }
    for (const MemberSpec& member : reply.members) {
        if (member.name == nullptr) continue;
        // An absent position gives the empty text, which only happens under kNone.
        request.SetReplyMember(member.name, member.position < values.size()
                                                ? Encode(values[member.position], member.encoding)
                                                : std::string());
    }
    // "errorCode" "0" is added after the members, so it comes last in the reply.
    if (rule != FailureRule::kNone) request.SetReplyMember("errorCode", "0");
}

void SelectRsaProvider(const CWebServerBase& request, CCertEnrollRSACSP& bridge) {
    std::string provider = request.GetParam("CspName");
    // An empty "CspName" leaves the provider as the library already has it.
    if (!provider.empty()) bridge.rsa_csp_setProvider(provider);
}

std::string ContainerParam(const CWebServerBase& request) {
    return ToAnsi(request.GetParam("Container"));
}

}  // namespace quilmark::enroll
