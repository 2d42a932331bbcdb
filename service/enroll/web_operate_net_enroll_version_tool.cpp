#include "service/enroll/web_operate_net_enroll_version_tool.h"

#include "service/enroll/enroll_endpoint.h"

namespace quilmark::enroll {

namespace {

using namespace enroll;  // the row vocabulary: Params, Text, Number, Reply, Member, From, ...

using Call = EnrollCall<CCertEnrollRSACSP>;
using Row = EnrollRow<CCertEnrollRSACSP>;

constexpr auto kNone = FailureRule::kNone;
constexpr auto kLibraryText = FailureRule::kLibraryText;
constexpr auto kNumbered = FailureRule::kNumbered;
constexpr auto kEncoded = Encoding::kEncoded;
constexpr auto kUtf8Encoded = Encoding::kUtf8Encoded;

// In operation order: a row's position is its path's operation number, so rows are only ever
// appended. Every text goes to the library as received (the bridge converts it as ANSI).
constexpr Row kRows[] = {
    {"/QMGetEVersion", Params(), [](Call& c) { return From(c.bridge.get_Version()); },
     Reply(Member("Version", 0)), kNone},

    {"/QMGetRsaCertStore", Params(), [](Call& c) { return From(c.bridge.get_rsaCertStore()); },
     Reply(Member("CertStore", 0)), kNone},

    {"/QMGetSm2CFCACertStore", Params(),
     [](Call& c) { return From(c.bridge.get_smCFCACertStore()); }, Reply(Member("CertStore", 0)),
     kNone},

    {"/QMGetDistinctNameKeyValuePairNumber", Params(Text("DN")),
     [](Call& c) { return From(c.bridge.getDistinctNameKeyValuePairNumber(c.Text("DN"))); },
     Reply(Member("Count", 0)), kNone},

    // Whether Index is below the count is for the library to say.
    {"/QMGetDistinctNameKeyValuePair", Params(Text("DN"), Number("Index")),
     [](Call& c) {
         return From(c.bridge.getDistinctNameKeyValuePair(c.Text("DN"), c.Number("Index")));
     },
     Reply(Member("Key", 0, kEncoded), Member("Value", 1, kEncoded)), kLibraryText},

    {"/QMCompareCertTime", Params(Text("CT1"), Text("CT2")),
     [](Call& c) { return From(c.bridge.compareCertTime(c.Text("CT1"), c.Text("CT2"))); },
     Reply(Member("RetResult", 0)), kNone},

    {"/QMGenSecureAuthCode", Params(Text("RefNo"), Text("AuthCode"), Text("P10")),
     [](Call& c) {
         return From(
             c.bridge.genSecureAuthCode(c.Text("RefNo"), c.Text("AuthCode"), c.Text("P10")));
     },
     Reply(Member("Data", 0)), kLibraryText},

    {"/QMGetX509CertInfo", Params(Text("X509Cert")),
     [](Call& c) { return From(c.bridge.getX509CertInfo(c.Text("X509Cert"))); },
     Reply(Member("DN", 0, kUtf8Encoded), Member("Issuer", 1, kUtf8Encoded),
           Member("StartDate", 2, kUtf8Encoded), Member("EndDate", 3, kUtf8Encoded),
           Member("CertSN", 4, kUtf8Encoded), Member("CertPurpose", 5, kUtf8Encoded)),
     kNumbered},

    {"/QMGetX509FromP7Cert", Params(Text("P7Cert")),
     [](Call& c) { return From(c.bridge.getX509FromP7Cert(c.Text("P7Cert"))); },
     Reply(Member("Data", 0)), kLibraryText},
};

constexpr auto kEndpoints = EndpointsFromRows<CWebOperateNetEnrollVersionTool, kRows>();

}  // namespace

operation::FamilyTable<CWebOperateNetEnrollVersionTool> CWebOperateNetEnrollVersionTool::Table() {
    return kEndpoints;
}

operation::HttpReply CWebOperateNetEnrollVersionTool::Operate() {
    ClearReply();
    enroll::SelectRsaProvider(*this, bridge);
    return OperateFromTable(*this, Table());
}

}  // namespace quilmark::enroll