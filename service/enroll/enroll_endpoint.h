#pragma once
// The enrolment endpoints as data. Every endpoint of an enrolment family is one row: its path,
// the parameters it reads (in order, with their kinds), the library call (a small adaptor from
// the read values to one or two bridge wrappers), the reply members taken from the call's
// values, and the failure rule that turns a failure into "errorCode". One handler runs any row:
//
//   1. Read the row's parameters in order. A flag that is not exactly "true" or "false", or a
//      required text that is empty, fails the endpoint before any library call.
//   2. Make the library call. What counts as its failure follows from the wrapper's result kind
//      (see From below).
//   3. On success set the reply members from the call's values, then "errorCode" "0" (rows
//      whose rule is kNone have no "errorCode"). A value position the call did not give is a
//      failure of the library call.
//   4. On failure set "errorCode" by the row's rule (or the code the call settled itself, see
//      Settled).
//
// A family's endpoint table is built from its rows (EndpointsFromRows), so a path and its
// behaviour are written once. A family whose requests need steps before their row (selecting
// a provider or a key, a PIN check, the container) gives its operation class a Dispatch member
// that takes the row and the runner of the row (see RunRowOf).

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/common/error_code.h"
#include "service/common/result.h"
#include "service/common/text_codec.h"
#include "service/enroll/cert_enroll_bridge.h"
#include "service/operation/family_table.h"
#include "service/operation/web_server_base.h"

namespace quilmark::enroll {

// ---- Parameters ----

enum class ParamKind : uint8_t {
    kText,      // as the page sent it; missing is the empty text
    kNumber,    // decimal (leading blanks skipped, up to the first non-digit); none gives 0
    kFlag,      // exactly "true" or "false"; anything else fails the endpoint
    kAnsiText,  // required (empty fails the endpoint), converted from UTF-8 to the ANSI code page
    kAnsi,      // converted from UTF-8 to the ANSI code page (as received when it cannot be);
                // may be empty
};

struct ParamSpec {
    const char* name = nullptr;
    ParamKind kind = ParamKind::kText;
};

constexpr ParamSpec Text(const char* name) {
    return {name, ParamKind::kText};
}
constexpr ParamSpec Number(const char* name) {
    return {name, ParamKind::kNumber};
}
constexpr ParamSpec Flag(const char* name) {
    return {name, ParamKind::kFlag};
}
constexpr ParamSpec AnsiText(const char* name) {
    return {name, ParamKind::kAnsiText};
}
constexpr ParamSpec Ansi(const char* name) {
    return {name, ParamKind::kAnsi};
}

inline constexpr size_t kMaxParams = 8;
// Unused places hold a null name.
using ParamList = std::array<ParamSpec, kMaxParams>;

template <class... Spec>
constexpr ParamList Params(Spec... specs) {
    static_assert(sizeof...(Spec) <= kMaxParams);
    return ParamList{{specs...}};
}

// The parameters of one request as its row read them; the library call takes them by name.
class ReadValues {
  public:
    // Reads `params` in order from `request`. Returns false, with `failureDetail` saying which
    // parameter, at the first one that does not fit its kind.
    bool Read(const operation::CWebServerBase& request, const ParamList& params,
              std::string& failureDetail);

    // The value of a parameter the row reads. Asking for one it does not read is a fault of the
    // row (std::logic_error, which the worker answers with the banner reply).
    const std::string& Text(std::string_view name) const;
    int32_t Number(std::string_view name) const;
    bool Flag(std::string_view name) const;

    ReadValues() = default;
    ReadValues(const ReadValues&) = delete;
    ReadValues& operator=(const ReadValues&) = delete;
    // The texts read (passwords and PINs among them) are wiped.
    ~ReadValues();

  private:
    struct Value {
        std::string_view name;
        std::string text;
        int32_t number = 0;
        bool flag = false;
    };
    const Value& Find(std::string_view name) const;
    std::vector<Value> values_;
};

// What a row's library call sees: the bridge, the request's container (the "Container"
// parameter in the ANSI code page; empty in families without one) and the read parameters.
template <class Bridge>
struct EnrollCall : ReadValues {
    EnrollCall(Bridge& bridge, const std::string& container)
        : bridge(bridge), container(container) {}
    Bridge& bridge;
    const std::string& container;
};

// ---- Outcomes ----

// Why a library call gave no values.
struct EnrollFailure {
    enum class Kind : uint8_t {
        kLibrary,   // the library reported a failure (or could not be called)
        kBadValue,  // a parameter out of its range, found before or between library calls
        kSettled,   // a failure whose "errorCode" the call has decided itself (errorCode)
    };
    Kind kind = Kind::kLibrary;
    std::string errorCode;  // of a settled failure
};

// What a library call gave: the values its reply members are taken from, by position, or a
// failure (with a detail for the log where the call knows one).
using Outcome = Result<std::vector<std::string>, EnrollFailure>;

inline Outcome LibraryFailed() {
    return EnrollFailure{EnrollFailure::Kind::kLibrary, {}};
}
inline Outcome BadValue(std::string detail) {
    return Outcome(EnrollFailure{EnrollFailure::Kind::kBadValue, {}}, std::move(detail));
}
// A failure whose "errorCode" is `errorCode` whatever the row's rule (a refused PIN inside an
// endpoint reports the library's text also in a row whose rule is kFixed).
inline Outcome Settled(std::string errorCode, std::string detail) {
    return Outcome(EnrollFailure{EnrollFailure::Kind::kSettled, std::move(errorCode)},
                   std::move(detail));
}

// The outcome of a wrapper's result, by its kind: done, import and yes/no wrappers fail when
// they answer false; a list fails when it came back marked as failed or without entries, else
// its entries are the values; a text is value 0 and never fails; a count or number is value 0
// in decimal and never fails (the wrapper's failure number is the page's answer).
Outcome From(bool succeeded);
Outcome From(const EnrollList& list);
Outcome From(std::string text);
Outcome From(int32_t number);
// A list that must hold exactly `count` entries: any other number is a failure of the library
// call, not a reply built from some of them.
Outcome FromExactly(const EnrollList& list, size_t count);
// Any other type (a string literal would otherwise pass as bool) is a fault of the row.
template <class T>
Outcome From(T) = delete;

// A done or text wrapper's result where a failure must not pass as success: the call failed
// when the library holds an error text right after it (the library clears its text at the
// start of every call), else as From.
template <class Bridge, class T>
Outcome FromReported(Bridge& bridge, T result) {
    if (!bridge.getEnrollError().empty()) return LibraryFailed();
    return From(std::move(result));
}

// ---- Replies ----

enum class Encoding : uint8_t {
    kAsReturned,   // the library's text unchanged (made safe inside the JSON string)
    kToUtf8,       // converted from the ANSI code page to UTF-8
    kEncoded,      // percent-encoded twice
    kUtf8Encoded,  // converted from the ANSI code page to UTF-8, then percent-encoded twice
};

struct MemberSpec {
    const char* name = nullptr;
    uint8_t position = 0;  // of the call's values
    Encoding encoding = Encoding::kAsReturned;
};

constexpr MemberSpec Member(const char* name, uint8_t position,
                            Encoding encoding = Encoding::kAsReturned) {
    return {name, position, encoding};
}

inline constexpr size_t kMaxMembers = 12;

struct ReplySpec {
    // Unused places hold a null name.
    std::array<MemberSpec, kMaxMembers> members{};
    // When set, the reply is a bare JSON array instead: one object per value, its only member
    // of this name holding the value in `listEncoding`; no value gives "[]".
    const char* listMember = nullptr;
    Encoding listEncoding = Encoding::kAsReturned;
};

template <class... Spec>
constexpr ReplySpec Reply(Spec... members) {
    static_assert(sizeof...(Spec) <= kMaxMembers);
    return ReplySpec{{{members...}}, nullptr, Encoding::kAsReturned};
}

// The empty member list "[{}]": with the rule kNone, a row whose reply carries nothing, not
// even "errorCode".
constexpr ReplySpec NoMembers() {
    return Reply();
}

// A list body of the names as the library returned them.
constexpr ReplySpec ListOf(const char* member) {
    return ReplySpec{{}, member, Encoding::kAsReturned};
}

// A list body of the names percent-encoded twice (no code-page conversion).
constexpr ReplySpec EncodedListOf(const char* member) {
    return ReplySpec{{}, member, Encoding::kEncoded};
}

// ---- Failure rules ----

enum class FailureRule : uint8_t {
    // The endpoint cannot fail: a failing library shows as an empty list, a count of -1 or an
    // empty text. Its reply has no "errorCode".
    kNone,
    // "errorCode" is the library's error text at that moment, or "-1" when it has none; also for
    // a parameter out of its range.
    kLibraryText,
    // A parameter out of its range gives "-20084"; a library failure the library's error text,
    // or "-1" when it has none.
    kNumbered,
    // "errorCode" is "-1" (an import wrapper has already logged the library's text).
    kFixed,
};

// ---- Rows ----

// What a family's dispatcher does before a row, in families that select a key first (a
// family without a Dispatch member ignores it).
enum class Gate : uint8_t {
    kSelect,    // the family's selection steps, then the row
    kPinFirst,  // the selection steps and the PIN check; a refused PIN ends the request there
    kBypass,    // the row alone: nothing selected, no PIN asked, no container read
};

template <class Bridge>
struct EnrollRow {
    std::string_view path;
    ParamList params;
    Outcome (*call)(EnrollCall<Bridge>&);
    ReplySpec reply;
    FailureRule rule;
    Gate gate = Gate::kSelect;
};

// A call that calls nothing: the family's dispatcher has done the row's work.
template <class Bridge>
Outcome NoCall(EnrollCall<Bridge>&) {
    return std::vector<std::string>{};
}

// The certificate information at the page's "CertIndex" among the `Count` certificates the
// library counts first; an index outside them is a bad value and asks the library nothing more.
template <class Bridge, int32_t (Bridge::*Count)(), EnrollList (Bridge::*InfoAt)(int32_t)>
Outcome CertInfoAtIndex(EnrollCall<Bridge>& c) {
    const int32_t count = (c.bridge.*Count)();
    const int32_t index = c.Number("CertIndex");
    if (index < 0 || index >= count) {
        return BadValue("parameter \"CertIndex\" is outside the certificate count");
    }
    return From((c.bridge.*InfoAt)(index));
}

// Sets the reply of `outcome` on `request` by `reply` and `rule`; `bridge` is asked for its
// error text when the rule wants it.
void SetEnrollReply(operation::CWebServerBase& request, CCertEnrollCtrlBase& bridge,
                    const ReplySpec& reply, FailureRule rule, const Outcome& outcome);

// The library's error text for the page (made safe inside the JSON string), or "-1" when it
// has none.
std::string LibraryErrorCode(CCertEnrollCtrlBase& bridge);

// Runs one row on the request.
template <class Bridge>
void RunEnrollRow(operation::CWebServerBase& request, Bridge& bridge, const std::string& container,
                  const EnrollRow<Bridge>& row) {
    EnrollCall<Bridge> call(bridge, container);
    std::string detail;
    Outcome outcome =
        call.Read(request, row.params, detail) ? row.call(call) : BadValue(std::move(detail));
    SetEnrollReply(request, bridge, row.reply, row.rule, outcome);
}

// Selects the RSA key provider of the request's "CspName" for every later library call of the
// request; an empty "CspName" leaves the library's own choice.
void SelectRsaProvider(const operation::CWebServerBase& request, CCertEnrollRSACSP& bridge);

// The request's "Container" in the ANSI code page (as received when it cannot be converted).
std::string ContainerParam(const operation::CWebServerBase& request);

// The handler of row I of `Rows` on the family's operation object, which holds the bridge as
// `bridge` and, in families with a container, the request's container as `containerName`. When
// the operation class has a member Dispatch(row, run), the handler calls it with the row and a
// function that runs the row; Dispatch does the family's steps and decides whether the row runs.
template <class Operation, const auto& Rows, size_t I>
void RunRowOf(Operation& operation) {
    const auto run = [&operation] {
        if constexpr (requires { operation.containerName; }) {
            RunEnrollRow(operation, operation.bridge, operation.containerName, Rows[I]);
        } else {
            const std::string noContainer;
            RunEnrollRow(operation, operation.bridge, noContainer, Rows[I]);
        }
    };
    if constexpr (requires { operation.Dispatch(Rows[I], run); }) {
        operation.Dispatch(Rows[I], run);
    } else {
        run();
    }
}

// Runs `steps` on `request`. A failure escaping them (an exception of any kind) sets
// "errorCode" to `code` unless the reply has one already: the first value of a member stays,
// so a code an earlier step set (a refused PIN, say) is what the page sees.
template <class Steps>
void CodeOnEscape(operation::CWebServerBase& request, ErrorCode code, Steps&& steps) {
    std::string what = "an unexpected failure";
    try {
        steps();
        return;
    } catch (const std::exception& failure) {
        what = failure.what();  // copied: the exception ends with its handler
    } catch (...) {
    }
    request.SetReplyMember("errorCode", IntToText(code.value()));
    if (request.failureDetail.empty()) request.failureDetail = std::move(what);
}

// ---- The reference ----

// What a family's dispatcher reads before a row (for the reference): the parameters of its
// selection steps, which rows gated kBypass skip, and the PIN that rows gated kPinFirst check.
struct FamilySteps {
    std::array<operation::doc::Param, 8> select{};
    std::string_view pin;
};

inline constexpr FamilySteps kNoFamilySteps{};

constexpr operation::doc::Param DocParam(const ParamSpec& spec) {
    switch (spec.kind) {
        case ParamKind::kNumber:
            return operation::doc::Optional(spec.name, operation::doc::Kind::kNumber);
        case ParamKind::kFlag:
            return operation::doc::Required(spec.name, operation::doc::Kind::kFlag);
        case ParamKind::kAnsiText:
            return operation::doc::Required(spec.name, operation::doc::Kind::kAnsiText);
        case ParamKind::kAnsi:
            return operation::doc::Optional(spec.name, operation::doc::Kind::kAnsiText);
        case ParamKind::kText:
            break;
    }
    return operation::doc::Optional(spec.name, operation::doc::Kind::kText);
}

constexpr operation::doc::Encoding DocEncoding(Encoding encoding) {
    switch (encoding) {
        case Encoding::kToUtf8:
            return operation::doc::Encoding::kUtf8;
        case Encoding::kEncoded:
            return operation::doc::Encoding::kEncodedTwice;
        case Encoding::kUtf8Encoded:
            return operation::doc::Encoding::kUtf8EncodedTwice;
        case Encoding::kAsReturned:
            break;
    }
    return operation::doc::Encoding::kPlain;
}

// The reference of a row, from its parameters, reply and failure rule, and its family's steps.
template <class Row>
constexpr operation::doc::OperationDoc DocOfRow(const Row& row, const FamilySteps& steps) {
    operation::doc::OperationDoc out =
        operation::doc::Doc("Runs the enrolment library's function of this path.");
    size_t p = 0;
    if (row.gate != Gate::kBypass) {
        for (const operation::doc::Param& param : steps.select) {
            if (!param.name.empty()) out.params[p++] = param;
        }
        if (row.gate == Gate::kPinFirst && !steps.pin.empty()) {
            out.params[p++] = operation::doc::Required(steps.pin, operation::doc::Kind::kPin);
            out.codes.Add(err::kPinRefused.value());
        }
    }
    for (const ParamSpec& spec : row.params) {
        if (spec.name != nullptr && p < out.params.size()) out.params[p++] = DocParam(spec);
    }
    size_t m = 0;
    if (row.reply.listMember != nullptr) {
        out.list = true;
        out.members[m++] =
            operation::doc::Out(row.reply.listMember, DocEncoding(row.reply.listEncoding));
    } else {
        for (const MemberSpec& member : row.reply.members) {
            if (member.name != nullptr)
                out.members[m++] = operation::doc::Out(member.name, DocEncoding(member.encoding));
        }
        if (row.rule != FailureRule::kNone) out.members[m++] = operation::doc::Out("errorCode");
    }
    switch (row.rule) {
        case FailureRule::kNone:
            out.failures = operation::doc::Failures::kNone;
            break;
        case FailureRule::kLibraryText:
            out.failures = operation::doc::Failures::kLibraryText;
            break;
        case FailureRule::kNumbered:
            out.failures = operation::doc::Failures::kLibraryText;
            out.codes.Add(err::kBadIndex.value());
            break;
        case FailureRule::kFixed:
            out.codes.Add(-1);
            break;
    }
    for (const ParamSpec& spec : row.params) {
        if (spec.name != nullptr &&
            (spec.kind == ParamKind::kFlag || spec.kind == ParamKind::kAnsiText))
            out.codes.Add(row.rule == FailureRule::kNumbered ? err::kBadIndex.value() : -1);
    }
    return out;
}

// The family table of `Rows`: every row's path with the handler that runs that row and its
// reference. Every enrolment operation shares the library's selection: none runs beside another.
template <class Operation, const auto& Rows, const FamilySteps& Steps = kNoFamilySteps>
constexpr auto EndpointsFromRows() {
    return []<size_t... I>(std::index_sequence<I...>) {
        return std::array<operation::Endpoint<Operation>, sizeof...(I)>{
            {{Rows[I].path, &RunRowOf<Operation, Rows, I>, operation::Sharing::kShared, false,
              DocOfRow(Rows[I], Steps)}...}};
    }
    (std::make_index_sequence<std::size(Rows)>());
}

}  // namespace quilmark::enroll
