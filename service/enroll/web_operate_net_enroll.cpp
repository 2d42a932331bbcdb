#include "service/enroll/web_operate_net_enroll.h"

#include "service/enroll/enroll_endpoint.h"

namespace quilmark::enroll {

namespace doc = operation::doc;

namespace {

using namespace enroll;  // the row vocabulary: Params, Text, Flag, Reply, Member, From, ...

using Call = EnrollCall<CCertEnrollRSACSP>;
using Row = EnrollRow<CCertEnrollRSACSP>;

constexpr auto kNone = FailureRule::kNone;
constexpr auto kLibraryText = FailureRule::kLibraryText;
constexpr auto kNumbered = FailureRule::kNumbered;
constexpr auto kFixed = FailureRule::kFixed;
constexpr auto kToUtf8 = Encoding::kToUtf8;
constexpr auto kUtf8Encoded = Encoding::kUtf8Encoded;

// The combined import of a signing certificate and, when the page sends one, an encryption
// certificate with its encrypted private key, both into the library's current container.
template <bool (CCertEnrollRSACSP::*ImportSign)(const std::string&, const std::string&),
          bool (CCertEnrollRSACSP::*ImportEnc)(const std::string&, const std::string&,
                                               const std::string&, const std::string&, bool, bool)>
Outcome ImportSignThenEnc(Call& c) {
    if (!(c.bridge.*ImportSign)("", c.Text("SignCert_Base64"))) return LibraryFailed();
    if (c.Text("EncCert_Base64").empty()) return From(true);
    return From((c.bridge.*ImportEnc)("", c.Text("EncCert_Base64"), c.Text("EncPrikey_Base64"),
                                      c.Text("UKEK_Base64"), true, false));
}

// In operation order: a row's position is its path's operation number, so rows are only ever
// appended. `c.container` is the request's "Container".
constexpr Row kRows[] = {
    {"/QMGetRsaCspListProvider", Params(),
     [](Call& c) { return From(c.bridge.rsa_csp_listProvider()); }, ListOf("Provider"), kNone},

    {"/QMGetRsaCspCountOfCert", Params(),
     [](Call& c) { return From(c.bridge.rsa_csp_getCountOfCert()); }, Reply(Member("CertCount", 0)),
     kNone},

    {"/QMGetRsaCspCertInfo", Params(Number("CertIndex")),
     CertInfoAtIndex<CCertEnrollRSACSP, &CCertEnrollRSACSP::rsa_csp_getCountOfCert,
                     &CCertEnrollRSACSP::rsa_csp_getCertInfo>,
     Reply(Member("Provider", 0, kUtf8Encoded), Member("Container", 1, kUtf8Encoded),
           Member("DN", 2, kUtf8Encoded), Member("Issuer", 3, kUtf8Encoded),
           Member("StartDate", 4, kUtf8Encoded), Member("EndDate", 5, kUtf8Encoded),
           Member("CertSN", 6, kUtf8Encoded), Member("CertPurpose", 7, kUtf8Encoded)),
     kNumbered},

    {"/QMAdvRsaCspGenContainerP10", Params(Number("IKeySize"), Text("DN"), Flag("bDoubleCert")),
     [](Call& c) -> Outcome {
         // A signing key, exportable and unprotected, with the library's default algorithms.
         EnrollList made = c.bridge.rsa_csp_genContainerP10(true, c.Number("IKeySize"),
                                                            c.Text("DN"), "", "", "", true, false);
         if (!made.ok() || made.size() < 2) return LibraryFailed();
         std::string keyPair = c.Flag("bDoubleCert") ? c.bridge.rsa_csp_genEncKeyPair() : "";
         return std::vector<std::string>{made.At(1), keyPair};
     },
     Reply(Member("P10Value", 0), Member("EncKeyPair", 1)), kNumbered},

    {"/QMRsaCspImportSignEncP7Cert",
     Params(Text("SignCert_Base64"), Text("EncCert_Base64"), Text("EncPrikey_Base64"),
            Text("UKEK_Base64")),
     ImportSignThenEnc<&CCertEnrollRSACSP::rsa_csp_importSignP7Cert,
                       &CCertEnrollRSACSP::rsa_csp_importEncP7Cert>,
     Reply(), kFixed},

    {"/QMRsaCspImportSignEncX509Cert",
     Params(Text("SignCert_Base64"), Text("EncCert_Base64"), Text("EncPrikey_Base64"),
            Text("UKEK_Base64")),
     ImportSignThenEnc<&CCertEnrollRSACSP::rsa_csp_importSignX509Cert,
                       &CCertEnrollRSACSP::rsa_csp_importEncX509Cert>,
     Reply(), kFixed},

    {"/QMRsaCspDelContainer", Params(Text("CspNamedel")),
     [](Call& c) { return From(c.bridge.rsa_csp_delContainer(c.Text("CspNamedel"), c.container)); },
     Reply(), kLibraryText},

    {"/QMRsaCspCreateContainer", Params(),
     [](Call& c) { return From(c.bridge.rsa_csp_createContainer(c.container)); }, Reply(),
     kLibraryText},

    {"/QMRsaCspDeleteContainer", Params(),
     [](Call& c) { return From(c.bridge.rsa_csp_deleteContainer(c.container)); }, Reply(),
     kLibraryText},

    {"/QMRsaCspGenContainer", Params(),
     [](Call& c) { return From(c.bridge.rsa_csp_genContainer()); }, Reply(Member("Container", 0)),
     kLibraryText},

    {"/QMRsaCspGenContainerP10",
     Params(Flag("bSign"), Number("KeySize"), Text("DN"), Text("DigestOID"), Text("PubKeyAlgOID"),
            Text("SignAlgOID"), Flag("bExport"), Flag("bProtect")),
     [](Call& c) {
         return From(c.bridge.rsa_csp_genContainerP10(
             c.Flag("bSign"), c.Number("KeySize"), c.Text("DN"), c.Text("DigestOID"),
             c.Text("PubKeyAlgOID"), c.Text("SignAlgOID"), c.Flag("bExport"), c.Flag("bProtect")));
     },
     Reply(Member("Container", 0), Member("P10", 1)), kLibraryText},

    {"/QMRsaCspGenP10",
     Params(Flag("bSign"), Number("KeySize"), Text("DN"), Text("DigestOID"), Text("PubKeyAlgOID"),
            Text("SignAlgOID"), Flag("bExport"), Flag("bProtect")),
     [](Call& c) {
         return From(c.bridge.rsa_csp_genP10(
             c.container, c.Flag("bSign"), c.Number("KeySize"), c.Text("DN"), c.Text("DigestOID"),
             c.Text("PubKeyAlgOID"), c.Text("SignAlgOID"), c.Flag("bExport"), c.Flag("bProtect")));
     },
     Reply(Member("Data", 0)), kLibraryText},

    {"/QMRsaCspGenEncKeyPair", Params(),
     [](Call& c) { return From(c.bridge.rsa_csp_genEncKeyPair()); }, Reply(Member("Data", 0)),
     kLibraryText},

    {"/QMRsaCspDelEncKeyPair", Params(),
     [](Call& c) { return From(c.bridge.rsa_csp_delEncKeyPair()); }, Reply(), kLibraryText},

    {"/QMRsaCspImportX509CertToStore", Params(Text("X509Cert"), Flag("bRoot")),
     [](Call& c) {
         return From(c.bridge.rsa_csp_importX509CertToStore(c.Text("X509Cert"), c.Flag("bRoot")));
     },
     Reply(), kLibraryText},

    {"/QMRsaCspDelX509CertInStore", Params(Text("Issuer"), Text("Serial")),
     [](Call& c) {
         return From(c.bridge.rsa_csp_delX509CertInStore(c.Text("Issuer"), c.Text("Serial")));
     },
     Reply(), kLibraryText},

    {"/QMRsaCspImportSignX509Cert", Params(Text("X509Cert")),
     [](Call& c) {
         return From(c.bridge.rsa_csp_importSignX509Cert(c.container, c.Text("X509Cert")));
     },
     Reply(), kLibraryText},

    {"/QMRsaCspImportEncX509Cert",
     Params(Text("X509Cert"), Text("EncPrikey"), Text("UKEK"), Flag("bExport"), Flag("bProtect")),
     [](Call& c) {
         return From(c.bridge.rsa_csp_importEncX509Cert(c.container, c.Text("X509Cert"),
                                                        c.Text("EncPrikey"), c.Text("UKEK"),
                                                        c.Flag("bExport"), c.Flag("bProtect")));
     },
     Reply(), kLibraryText},

    {"/QMRsaCspImportSignP7Cert", Params(Text("P7Cert")),
     [](Call& c) { return From(c.bridge.rsa_csp_importSignP7Cert(c.container, c.Text("P7Cert"))); },
     Reply(), kLibraryText},

    {"/QMRsaCspImportEncP7Cert",
     Params(Text("P7Cert"), Text("EncPrikey"), Text("UKEK"), Flag("bExport"), Flag("bProtect")),
     [](Call& c) {
         return From(c.bridge.rsa_csp_importEncP7Cert(c.container, c.Text("P7Cert"),
                                                      c.Text("EncPrikey"), c.Text("UKEK"),
                                                      c.Flag("bExport"), c.Flag("bProtect")));
     },
     Reply(), kLibraryText},

    {"/QMRsaCspExportSignX509Cert", Params(),
     [](Call& c) { return From(c.bridge.rsa_csp_exportSignX509Cert(c.container)); },
     Reply(Member("Data", 0)), kLibraryText},

    {"/QMRsaCspExportEncX509Cert", Params(),
     [](Call& c) { return From(c.bridge.rsa_csp_exportEncX509Cert(c.container)); },
     Reply(Member("Data", 0)), kLibraryText},

    {"/QMRsaCspExportPfxCert",
     Params(Text("Issuer"), Text("Serial"), Text("Password"), Flag("bSaveAs")),
     [](Call& c) {
         return From(c.bridge.rsa_csp_exportPfxCert(c.Text("Issuer"), c.Text("Serial"),
                                                    c.Text("Password"), c.Flag("bSaveAs")));
     },
     Reply(Member("Data", 0)), kLibraryText},

    {"/QMRsaCspExportContainerPfxCert",
     Params(Flag("bSignCert"), Text("Password"), Flag("bSaveAs")),
     [](Call& c) {
         return From(c.bridge.rsa_csp_exportContainerPfxCert(
             c.container, c.Flag("bSignCert"), c.Text("Password"), c.Flag("bSaveAs")));
     },
     Reply(Member("Data", 0)), kLibraryText},

    {"/QMRsaCspSignData", Params(Text("PlantText"), Text("DigestOID")),
     [](Call& c) {
         return From(
             c.bridge.rsa_csp_signData(c.container, c.Text("PlantText"), c.Text("DigestOID")));
     },
     Reply(Member("Data", 0)), kLibraryText},

    {"/QMRsaCspVerifySignData", Params(Text("PlantText"), Text("DigestOID"), Text("SignedData")),
     [](Call& c) {
         return From(c.bridge.rsa_csp_verifySignData(c.container, c.Text("PlantText"),
                                                     c.Text("DigestOID"), c.Text("SignedData")));
     },
     Reply(), kLibraryText},

    {"/QMRsaCspEncryptData", Params(AnsiText("PlantText")),
     [](Call& c) { return From(c.bridge.rsa_csp_encryptData(c.container, c.Text("PlantText"))); },
     Reply(Member("Data", 0)), kLibraryText},

    {"/QMRsaCspDecryptData", Params(Text("EncryptText")),
     [](Call& c) { return From(c.bridge.rsa_csp_decryptData(c.container, c.Text("EncryptText"))); },
     Reply(Member("Data", 0, kToUtf8)), kLibraryText},
};

// What every request of the family reads before its row: the key provider and the container.
constexpr FamilySteps kSteps{
    {doc::Optional("CspName"), doc::Optional("Container", doc::Kind::kAnsiText)}, {}};

constexpr auto kEndpoints = EndpointsFromRows<CWebOperateNetEnroll, kRows, kSteps>();

}  // namespace

operation::FamilyTable<CWebOperateNetEnroll> CWebOperateNetEnroll::Table() {
    return kEndpoints;
}

operation::HttpReply CWebOperateNetEnroll::Operate() {
    ClearReply();
    enroll::SelectRsaProvider(*this, bridge);
    containerName = enroll::ContainerParam(*this);
    return OperateFromTable(*this, Table());
}

}  // namespace quilmark::enroll