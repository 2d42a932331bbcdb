#include "service/enroll/web_operate_net_enroll_sm2_cfca.h"

namespace quilmark::enroll {

namespace doc = operation::doc;

namespace {

using namespace enroll;  // the row vocabulary: Params, Text, Number, Reply, Member, From, ...

using Call = EnrollCall<CCertEnrollSM2CSPCFCA>;
using Row = EnrollRow<CCertEnrollSM2CSPCFCA>;

constexpr auto kNone = FailureRule::kNone;
constexpr auto kLibraryText = FailureRule::kLibraryText;
constexpr auto kNumbered = FailureRule::kNumbered;
constexpr auto kFixed = FailureRule::kFixed;
constexpr auto kUtf8Encoded = Encoding::kUtf8Encoded;

// The signing certificate and then, when the page sends an encrypted private key, the encryption
// certificate with it, both into the library's current container. A signing certificate the
// library rejects ends the import before the encryption certificate.
Outcome ImportSignThenEnc(Call& c) {
    if (!c.bridge.sm_csp_cfca_importSignX509Cert("", c.Text("SignCert"))) {
        return LibraryFailed();
    }
    if (c.Text("SignCert").empty() || c.Text("EncPrikey").empty()) return From(true);
    return From(c.bridge.sm_csp_cfca_importEncX509Cert("", c.Text("EncCert"), c.Text("EncPrikey")));
}

// In operation order: a row's position is its path's operation number, so rows are only ever
// appended. `c.container` is the request's "Container". Texts go to the library as received
// (the bridge converts the DN from UTF-8) and come back unconverted unless a member says so.
constexpr Row kRows[] = {
    {"/QMSm2CfcaGetCountOfCert", Params(),
     [](Call& c) { return From(c.bridge.sm_csp_cfca_getCountOfCert()); },
     Reply(Member("CertCount", 0)), kNone},

    {"/QMSm2CfcaGetCertInfo", Params(Number("CertIndex")),
     CertInfoAtIndex<CCertEnrollSM2CSPCFCA, &CCertEnrollSM2CSPCFCA::sm_csp_cfca_getCountOfCert,
                     &CCertEnrollSM2CSPCFCA::sm_csp_cfca_getCertInfo>,
     Reply(Member("Provider", 0, kUtf8Encoded), Member("Container", 1, kUtf8Encoded),
           Member("DN", 2, kUtf8Encoded), Member("Issuer", 3, kUtf8Encoded),
           Member("StartDate", 4, kUtf8Encoded), Member("EndDate", 5, kUtf8Encoded),
           Member("CertSN", 6, kUtf8Encoded), Member("CertPurpose", 7, kUtf8Encoded)),
     kNumbered},

    // The dispatcher's "CspName" step is the whole work.
    {"/QMSm2CfcaSetProvider", Params(), NoCall<CCertEnrollSM2CSPCFCA>, NoMembers(), kNone},

    {"/QMSm2CfcaGetProviderList", Params(),
     [](Call& c) { return From(c.bridge.sm_csp_cfca_listProvider()); }, ListOf("Provider"), kNone},

    // The container calls cannot see whether the library did the work (their wrappers answer
    // "done"), but a library that could not be called at all fails them.
    {"/QMSm2CfcaCreateContainer", Params(),
     [](Call& c) { return From(c.bridge.sm_csp_cfca_createContainer(c.container)); }, Reply(),
     kLibraryText},

    {"/QMSm2CfcaDelContainer", Params(Text("CspNamedel")),
     [](Call& c) {
         return From(c.bridge.sm_csp_cfca_delContainer(c.Text("CspNamedel"), c.container));
     },
     Reply(), kLibraryText},

    {"/QMSm2CfcaDeleteContainer", Params(),
     [](Call& c) { return From(c.bridge.sm_csp_cfca_deleteContainer(c.container)); }, Reply(),
     kLibraryText},

    {"/QMSm2CfcaGenContainer", Params(),
     [](Call& c) { return From(c.bridge.sm_csp_cfca_genContainer()); },
     Reply(Member("Container", 0)), kLibraryText},

    {"/QMSm2CfcaGenContainerP10Encpubkey", Params(Text("DN")),
     [](Call& c) { return From(c.bridge.sm_csp_cfca_genContainerP10Encpubkey(c.Text("DN"))); },
     Reply(Member("Container", 0), Member("P10", 1), Member("Pubkey", 2)), kLibraryText},

    {"/QMSm2CfcaGenP10Encpubkey", Params(Text("DN")),
     [](Call& c) { return From(c.bridge.sm_csp_cfca_genP10Encpubkey(c.container, c.Text("DN"))); },
     Reply(Member("P10", 0), Member("Pubkey", 1)), kLibraryText},

    {"/QMSm2CfcaImportSignX509Cert", Params(Text("X509Cert")),
     [](Call& c) {
         return From(c.bridge.sm_csp_cfca_importSignX509Cert(c.container, c.Text("X509Cert")));
     },
     Reply(), kLibraryText},

    {"/QMSm2CfcaImportEncX509Cert", Params(Text("X509Cert"), Text("EncPrikey")),
     [](Call& c) {
         return From(c.bridge.sm_csp_cfca_importEncX509Cert(c.container, c.Text("X509Cert"),
                                                            c.Text("EncPrikey")));
     },
     Reply(), kLibraryText},

    {"/QMSm2CfcaSignData", Params(Text("PlantText")),
     [](Call& c) { return From(c.bridge.sm_csp_cfca_signData(c.container, c.Text("PlantText"))); },
     Reply(Member("Data", 0)), kLibraryText},

    {"/QMSm2CfcaImportSignEncX509Cert",
     Params(Text("SignCert"), Text("EncCert"), Text("EncPrikey")), ImportSignThenEnc, Reply(),
     kFixed},
};

// What every request of the family reads before its row: the provider and the container.
constexpr FamilySteps kSteps{
    {doc::Optional("CspName"), doc::Optional("Container", doc::Kind::kAnsiText)}, {}};

constexpr auto kEndpoints = EndpointsFromRows<CWebOperateNetEnrollSM2CFCA, kRows, kSteps>();

}  // namespace

operation::FamilyTable<CWebOperateNetEnrollSM2CFCA> CWebOperateNetEnrollSM2CFCA::Table() {
    return kEndpoints;
}

operation::HttpReply CWebOperateNetEnrollSM2CFCA::Operate() {
    return OperateFromTable(*this, Table());
}

void CWebOperateNetEnrollSM2CFCA::Dispatch(const enroll::EnrollRow<CCertEnrollSM2CSPCFCA>& row,
                                           const std::function<void()>& run) {
    if (std::string provider = GetParam("CspName"); !provider.empty()) {
        bridge.sm_csp_cfca_setProvider(provider);
        // A provider the library does not know fails the row rather than letting it work with
        // the library's default provider (rows that cannot fail go on as they are).
        if (row.rule != kNone && !bridge.getEnrollError().empty()) {
            failureDetail = "the enrolment library refused provider " + provider;
            SetEnrollReply(*this, bridge, row.reply, row.rule, LibraryFailed());
            return;
        }
    }
    containerName = enroll::ContainerParam(*this);
    run();
}

}  // namespace quilmark::enroll