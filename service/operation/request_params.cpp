/*
 * Reads typed request parameters. A parameter that is empty, malformed or out of range throws
 * OperationFailure naming it, and the Operate frame turns that into "errorCode".
 */
#include "service/operation/request_params.h"

#include <algorithm>
#include <limits>

#include "service/common/text_codec.h"

namespace quilmark::operation {

namespace {

// Builds the failure detail, for example: parameter "PortGrade" is neither 1 nor 2.
[[noreturn]] void Fail(ErrorCode code, const std::string& name, const char* why) {
    throw OperationFailure(code, "parameter \"" + name + "\" " + why);
}

// Clamps instead of wrapping: 5000000000 becomes 2147483647 and -5000000000 becomes -2147483648.
int32_t HoldToInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace

void RequireParams(const CWebServerBase& request, std::initializer_list<const char*> names) {
    // The returned texts are discarded; this only throws on the first empty name, in the listed
    // order.
    for (const char* name : names) RequiredText(request, name);
}

std::string RequiredText(const CWebServerBase& request, const std::string& name) {
    return std::string(RequiredView(request, name));
}

std::string_view RequiredView(const CWebServerBase& request, const std::string& name) {
    std::string_view value = request.ParamView(name);
    // An empty value fails with err::kGeneral.
    if (value.empty()) Fail(err::kGeneral, name, "is empty");
    return value;
}

bool FlagParam(const CWebServerBase& request, const std::string& name) {
    std::string value = request.GetParam(name);
    // Exact and case-sensitive: "TRUE", "1" or an empty value fail with err::kBadIndex.
    if (value == "true") return true;
    if (value == "false") return false;
    Fail(err::kBadIndex, name, "is neither \"true\" nor \"false\"");
}

int64_t DecimalParam(const CWebServerBase& request, const std::string& name) {
    return ReadDecimal(request.GetParam(name));
}

std::optional<int32_t> ListIndexIfGiven(const CWebServerBase& request, const std::string& name) {
    std::string value = request.GetParam(name);
    // An empty value means not given, so the caller keeps its default. A given value is not
    // checked against 0.
    if (value.empty()) return std::nullopt;
    return HoldToInt32(ReadDecimal(value));
}

int32_t ListIndexParam(const CWebServerBase& request, const std::string& name) {
    int32_t index = HoldToInt32(ReadDecimal(RequiredText(request, name)));
    // A value such as "-3" reads as -3 and fails here. A huge value clamps to INT32_MAX, which
    // passes.
    if (index < 0) Fail(err::kBadIndex, name, "is below 0");
    return index;
}

int PortGrade(const CWebServerBase& request) {
    int64_t grade = ReadDecimal(RequiredText(request, "PortGrade"));
    // Anything other than exactly 1 or 2 fails, including 0.
    if (grade != 1 && grade != 2) Fail(err::kBadIndex, "PortGrade", "is neither 1 nor 2");
    return static_cast<int>(grade);
}

}  // namespace quilmark::operation
