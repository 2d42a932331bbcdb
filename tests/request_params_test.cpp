// The typed parameter readers: each value they accept, and the code of each they refuse.
#include "service/operation/request_params.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <ostream>
#include <string>

namespace quilmark {

using operation::CWebServerBase;

namespace {

class Request : public CWebServerBase {
  public:
    explicit Request(const std::string& query) {
        SetRawRequest("GET /x?" + query + " HTTP/1.1\r\n\r\n");
        Parse();
    }
    operation::HttpReply Operate() override { return WriteResponse(); }
};

struct ReaderCase {
    const char* name;
    std::string query;
    std::function<int64_t(const CWebServerBase&)> read;
    int64_t value;    // when accepted
    int32_t failure;  // the code when refused, 0 when accepted
};
void PrintTo(const ReaderCase& c, std::ostream* out) {
    *out << c.name;
}

class Readers : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(Readers, ValueOrCode) {
    const ReaderCase& c = GetParam();
    Request request(c.query);
    try {
        int64_t value = c.read(request);
        EXPECT_EQ(c.failure, 0) << "accepted " << value;
        EXPECT_EQ(value, c.value);
    } catch (const OperationFailure& failure) {
        EXPECT_EQ(failure.code().value(), c.failure);
        EXPECT_FALSE(failure.detail().empty());
    }
}

int64_t Flag(const CWebServerBase& r) {
    return operation::FlagParam(r, "bFlag") ? 1 : 0;
}
int64_t Index(const CWebServerBase& r) {
    return operation::ListIndexParam(r, "CertIndex");
}
int64_t Grade(const CWebServerBase& r) {
    return operation::PortGrade(r);
}
int64_t Text(const CWebServerBase& r) {
    return static_cast<int64_t>(operation::RequiredText(r, "PlainText").size());
}
int64_t Decimal(const CWebServerBase& r) {
    return operation::DecimalParam(r, "Keyspec");
}
int64_t IndexIfGiven(const CWebServerBase& r) {
    return operation::ListIndexIfGiven(r, "CertIndex").value_or(-99);
}
int64_t AllRequired(const CWebServerBase& r) {
    operation::RequireParams(r, {"PortGrade", "CertIndex"});
    return 1;
}

constexpr int32_t kGeneral = -20001;
constexpr int32_t kBadIndex = -20084;
constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Params, Readers,
    ::testing::Values(
        ReaderCase{"flag_true", "bFlag=true", Flag, 1, 0},
        ReaderCase{"flag_false", "bFlag=false", Flag, 0, 0},
        ReaderCase{"flag_capital", "bFlag=True", Flag, 0, kBadIndex},
        ReaderCase{"flag_absent", "", Flag, 0, kBadIndex},
        ReaderCase{"flag_other_case_name", "bflag=true", Flag, 0, kBadIndex},
        ReaderCase{"index", "CertIndex=5", Index, 5, 0},
        ReaderCase{"index_blanks_and_tail", "CertIndex=%2520%25203x", Index, 3, 0},
        ReaderCase{"index_not_a_number", "CertIndex=abc", Index, 0, 0},
        ReaderCase{"index_held_to_32_bits", "CertIndex=99999999999999", Index, kMax32, 0},
        ReaderCase{"index_empty", "CertIndex=", Index, 0, kGeneral},
        ReaderCase{"index_negative", "CertIndex=-1", Index, 0, kBadIndex},
        ReaderCase{"index_if_given_absent", "", IndexIfGiven, -99, 0},
        ReaderCase{"index_if_given_negative", "CertIndex=-7", IndexIfGiven, -7, 0},
        ReaderCase{"grade_1", "PortGrade=1", Grade, 1, 0},
        ReaderCase{"grade_2_with_tail", "PortGrade=2x", Grade, 2, 0},
        ReaderCase{"grade_3", "PortGrade=3", Grade, 0, kBadIndex},
        ReaderCase{"grade_empty", "PortGrade=", Grade, 0, kGeneral},
        ReaderCase{"text", "PlainText=abc", Text, 3, 0},
        ReaderCase{"text_empty", "PlainText=", Text, 0, kGeneral},
        ReaderCase{"decimal_absent_is_0", "", Decimal, 0, 0},
        ReaderCase{"decimal_negative", "Keyspec=-2", Decimal, -2, 0},
        // Presence first: a missing parameter is -20001 even when another is out of range.
        ReaderCase{"required_before_range", "PortGrade=&CertIndex=-1", AllRequired, 0, kGeneral},
        ReaderCase{"all_present", "PortGrade=9&CertIndex=-1", AllRequired, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quilmark
