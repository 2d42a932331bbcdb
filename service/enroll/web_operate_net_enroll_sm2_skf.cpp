#include "service/enroll/web_operate_net_enroll_sm2_skf.h"

#include <cstdint>
#include <optional>

#include "service/common/error_code.h"
#include "service/common/text_codec.h"

namespace quilmark::enroll {

namespace doc = operation::doc;

namespace {

using namespace enroll;  // the row vocabulary: Params, Text, Number, Reply, Member, From, ...

using Call = EnrollCall<CCertEnrollSM2SKF>;
using Row = EnrollRow<CCertEnrollSM2SKF>;

constexpr auto kNone = FailureRule::kNone;
constexpr auto kLibraryText = FailureRule::kLibraryText;
constexpr auto kNumbered = FailureRule::kNumbered;
constexpr auto kFixed = FailureRule::kFixed;
constexpr auto kUtf8Encoded = Encoding::kUtf8Encoded;
constexpr auto kPinFirst = Gate::kPinFirst;
constexpr auto kBypass = Gate::kBypass;

// The symmetric algorithms of an envelope, by their GM/T 0006 identifiers.
constexpr int32_t kSgdSm1Ecb = 0x00000101;
constexpr int32_t kSgdSm4Ecb = 0x00000401;

// The PIN check: the library verifies `pin` for the selected key. Nothing when it accepts the
// PIN; else the "errorCode" for the page, the library's text or "-1" (a "no" and a call that
// cannot be made alike).
std::optional<std::string> PinRefusal(CCertEnrollSM2SKF& bridge, const std::string& pin) {
    if (bridge.sm_skf_VerifyPin(pin)) return std::nullopt;
    return LibraryErrorCode(bridge);
}

// The signing certificate, then the encryption certificate with its encrypted private key,
// both into the library's current container, after the dispatcher's PIN check: a USB key
// accepts no certificate without the user's login, and the library logs in afresh for every
// request. Without a signing certificate or an encrypted private key the encryption part is
// skipped.
Outcome ImportSignThenEnc(Call& c) {
    if (!c.bridge.sm_skf_importSignX509Cert("", c.Text("SignCert"))) {
        return LibraryFailed();
    }
    if (c.Text("SignCert").empty() || c.Text("EncPrikey").empty()) return From(true);
    return From(c.bridge.sm_skf_importEncX509Cert("", c.Text("EncCert"), c.Text("EncPrikey")));
}

// In operation order: a row's position is its path's operation number, so rows are only ever
// appended. `c.container` is the request's "Container". Texts go to the library as received
// (the bridge converts the DN from UTF-8) and come back unconverted unless a member says so;
// list bodies carry the names percent-encoded twice.
constexpr Row kRows[] = {
    {"/QMSm2SkfGetCountOfCert", Params(),
     [](Call& c) { return From(c.bridge.sm_skf_getCountOfCert()); }, Reply(Member("CertCount", 0)),
     kNone},

    {"/QMSm2SkfGetCertInfo", Params(Number("CertIndex")),
     CertInfoAtIndex<CCertEnrollSM2SKF, &CCertEnrollSM2SKF::sm_skf_getCountOfCert,
                     &CCertEnrollSM2SKF::sm_skf_getCertInfo>,
     Reply(Member("Provider", 0, kUtf8Encoded), Member("Device", 1, kUtf8Encoded),
           Member("DeviceSN", 2, kUtf8Encoded), Member("application", 3, kUtf8Encoded),
           Member("Container", 4, kUtf8Encoded), Member("DN", 5, kUtf8Encoded),
           Member("Issuer", 6, kUtf8Encoded), Member("StartDate", 7, kUtf8Encoded),
           Member("EndDate", 8, kUtf8Encoded), Member("CertSN", 9, kUtf8Encoded),
           Member("CertPurpose", 10, kUtf8Encoded)),
     kNumbered},

    {"/QMSm2SkfDelContainer",
     Params(Text("Providerdel"), Text("Devicedel"), Text("Applicationdel"), Text("Containerdel"),
            Flag("bVerifyPin")),
     [](Call& c) {
         return FromReported(
             c.bridge, c.bridge.sm_skf_delContainer(c.Text("Providerdel"), c.Text("Devicedel"),
                                                    c.Text("Applicationdel"),
                                                    c.Text("Containerdel"), c.Flag("bVerifyPin")));
     },
     Reply(), kLibraryText},

    {"/QMSm2SkfGetProviderList", Params(),
     [](Call& c) { return From(c.bridge.sm_skf_listProvider()); }, EncodedListOf("Provider"),
     kNone},

    {"/QMSm2SkfGetDeviceList", Params(Text("Provider")),
     [](Call& c) { return From(c.bridge.sm_skf_listDevice(c.Text("Provider"))); },
     EncodedListOf("Device"), kNone},

    {"/QMSm2SkfGetDeviceInfo", Params(Text("Provider"), Text("Device")),
     [](Call& c) {
         return FromExactly(c.bridge.sm_skf_getDeviceInfo(c.Text("Provider"), c.Text("Device")), 2);
     },
     Reply(Member("SN", 0), Member("Lable", 1)), kLibraryText},

    {"/QMSm2SkfUseDevice", Params(Text("Provider"), Text("DevSN2Name"), Flag("bDevSN")),
     [](Call& c) {
         return From(
             c.bridge.sm_skf_useDevice(c.Text("Provider"), c.Text("DevSN2Name"), c.Flag("bDevSN")));
     },
     Reply(), kLibraryText},

    {"/QMSm2SkfGetApplicationList", Params(Text("Provider"), Text("Device")),
     [](Call& c) {
         return From(c.bridge.sm_skf_listApplication(c.Text("Provider"), c.Text("Device")));
     },
     EncodedListOf("Application"), kNone},

    // The dispatcher's key selection is the whole work.
    {"/QMSm2SkfSetDevice", Params(), NoCall<CCertEnrollSM2SKF>, NoMembers(), kNone},

    // The PIN check alone.
    {"/QMSm2SkfVerifyPin", Params(Text("PIN")),
     [](Call& c) { return From(c.bridge.sm_skf_VerifyPin(c.Text("PIN"))); }, Reply(), kLibraryText},

    {"/QMSm2SkfVerifyPinOfCtrl", Params(),
     [](Call& c) { return From(c.bridge.sm_skf_VerifyPinOfCtrl()); }, Reply(), kLibraryText},

    {"/QMSm2SkfGetPinInfo", Params(),
     [](Call& c) { return FromExactly(c.bridge.sm_skf_GetPinInfo(), 2); },
     Reply(Member("MaxNum", 0), Member("NowSurplusNum", 1)), kNumbered},

    {"/QMSm2SkfGetContainerList", Params(),
     [](Call& c) { return From(c.bridge.sm_skf_listContainer()); }, EncodedListOf("Container"),
     kNone},

    {"/QMSm2SkfCreateContainer", Params(),
     [](Call& c) { return From(c.bridge.sm_skf_createContainer(c.container)); }, Reply(),
     kLibraryText, kPinFirst},

    {"/QMSm2SkfDeleteContainer", Params(),
     [](Call& c) { return From(c.bridge.sm_skf_deleteContainer(c.container)); }, Reply(),
     kLibraryText, kPinFirst},

    {"/QMSm2SkfWriteData", Params(Ansi("Data")),
     [](Call& c) { return FromReported(c.bridge, c.bridge.sm_skf_writeData(c.Text("Data"))); },
     Reply(), kLibraryText, kPinFirst},

    {"/QMSm2SkfReadData", Params(),
     [](Call& c) { return FromReported(c.bridge, c.bridge.sm_skf_readData()); },
     Reply(Member("Data", 0, kUtf8Encoded)), kLibraryText, kPinFirst},

    {"/QMSm2SkfGenContainer", Params(),
     [](Call& c) { return From(c.bridge.sm_skf_genContainer()); }, Reply(Member("Container", 0)),
     kLibraryText, kPinFirst},

    {"/QMSm2SkfGenContainerP10", Params(Text("DN"), Text("ID"), Flag("bID")),
     [](Call& c) {
         return From(c.bridge.sm_skf_genContainerP10(c.Text("DN"), c.Text("ID"), c.Flag("bID")));
     },
     Reply(Member("Container", 0), Member("P10", 1)), kLibraryText, kPinFirst},

    {"/QMSm2SkfGenP10", Params(Text("DN"), Text("ID"), Flag("bID")),
     [](Call& c) {
         return From(
             c.bridge.sm_skf_genP10(c.container, c.Text("DN"), c.Text("ID"), c.Flag("bID")));
     },
     Reply(Member("Data", 0)), kLibraryText, kPinFirst},

    // No key selected, no PIN: the library makes the envelope with the certificate alone.
    {"/QMSm2SkfGetEnveloped",
     Params(Text("X509Cert"), Text("SGDSMECB"), Text("EncPrikey"), Text("UKEK")),
     [](Call& c) {
         const std::string& name = c.Text("SGDSMECB");
         const int32_t algorithm = name == "SM1" ? kSgdSm1Ecb : name == "SM4" ? kSgdSm4Ecb : 0;
         if (algorithm == 0) {
             return BadValue("parameter \"SGDSMECB\" is neither \"SM1\" nor \"SM4\"");
         }
         return FromReported(c.bridge,
                             c.bridge.sm_skf_getEnveloped(c.Text("X509Cert"), algorithm,
                                                          c.Text("EncPrikey"), c.Text("UKEK")));
     },
     Reply(Member("Data", 0)), kLibraryText, kBypass},

    {"/QMSm2SkfImportSignX509Cert", Params(Text("X509Cert")),
     [](Call& c) {
         return From(c.bridge.sm_skf_importSignX509Cert(c.container, c.Text("X509Cert")));
     },
     Reply(), kLibraryText, kPinFirst},

    {"/QMSm2SkfImportEncX509Cert", Params(Text("X509Cert"), Text("EncPrikey")),
     [](Call& c) {
         return From(c.bridge.sm_skf_importEncX509Cert(c.container, c.Text("X509Cert"),
                                                       c.Text("EncPrikey")));
     },
     Reply(), kLibraryText, kPinFirst},

    {"/QMSm2SkfExportSignX509Cert", Params(),
     [](Call& c) { return From(c.bridge.sm_skf_exportSignX509Cert(c.container)); },
     Reply(Member("Data", 0)), kLibraryText, kPinFirst},

    {"/QMSm2SkfExportEncX509Cert", Params(),
     [](Call& c) { return From(c.bridge.sm_skf_exportEncX509Cert(c.container)); },
     Reply(Member("Data", 0)), kLibraryText, kPinFirst},

    {"/QMSm2SkfSignData", Params(Text("PlantText"), Text("ID"), Flag("bID")),
     [](Call& c) {
         return From(c.bridge.sm_skf_signData(c.container, c.Text("PlantText"), c.Text("ID"),
                                              c.Flag("bID")));
     },
     Reply(Member("Data", 0)), kLibraryText, kPinFirst},

    {"/QMSm2SkfVerifySignData",
     Params(Text("PlantText"), Text("SignData"), Text("ID"), Flag("bID")),
     [](Call& c) {
         return From(c.bridge.sm_skf_verifySignData(
             c.container, c.Text("PlantText"), c.Text("SignData"), c.Text("ID"), c.Flag("bID")));
     },
     Reply(), kLibraryText, kPinFirst},

    {"/QMSm2SkfEncryptData", Params(Text("PlantText")),
     [](Call& c) { return From(c.bridge.sm_skf_encryptData(c.container, c.Text("PlantText"))); },
     Reply(Member("Data", 0)), kLibraryText, kPinFirst},

    {"/QMSm2SkfDecryptData", Params(Text("EncryptText")),
     [](Call& c) {
         return FromReported(c.bridge,
                             c.bridge.sm_skf_decryptData(c.container, c.Text("EncryptText")));
     },
     Reply(Member("Data", 0)), kLibraryText, kPinFirst},

    {"/QMSm2SkfImportSignEncX509Cert", Params(Text("SignCert"), Text("EncCert"), Text("EncPrikey")),
     ImportSignThenEnc, Reply(), kFixed, kPinFirst},
};

// What the family's dispatcher reads before a row (SelectKey, the PIN check, the container).
constexpr FamilySteps kSteps{
    {doc::Optional("SkfDeviceType", doc::Kind::kNumber), doc::Optional("Provider"),
     doc::Optional("DevSN2Name"), doc::Optional("bDevSN", doc::Kind::kFlag),
     doc::Optional("Device"), doc::Optional("Application"),
     doc::Optional("Container", doc::Kind::kAnsiText)},
    "PIN"};

constexpr auto kEndpoints = EndpointsFromRows<CWebOperateNetEnrollSM2SKF, kRows, kSteps>();

// The key of the request's "SkfDeviceType": 1 by provider and serial number or name, 2 by
// provider, device and application, any other value none (the library keeps its default). The
// library's answer is not looked at.
void SelectKey(const operation::CWebServerBase& request, CCertEnrollSM2SKF& bridge) {
    switch (ReadDecimal(request.GetParam("SkfDeviceType"))) {
        case 1:
            // Unlike "/QMSm2SkfUseDevice", any "bDevSN" but "true" (none included) means by name.
            bridge.sm_skf_useDevice(request.GetParam("Provider"), request.GetParam("DevSN2Name"),
                                    request.GetParam("bDevSN") == "true");
            break;
        case 2:
            bridge.sm_skf_setDevice(request.GetParam("Provider"), request.GetParam("Device"),
                                    request.GetParam("Application"));
            break;
        default:
            break;
    }
}

}  // namespace

operation::FamilyTable<CWebOperateNetEnrollSM2SKF> CWebOperateNetEnrollSM2SKF::Table() {
    return kEndpoints;
}

operation::HttpReply CWebOperateNetEnrollSM2SKF::Operate() {
    return OperateFromTable(*this, Table());
}

void CWebOperateNetEnrollSM2SKF::Dispatch(const enroll::EnrollRow<CCertEnrollSM2SKF>& row,
                                          const std::function<void()>& run) {
    if (row.gate == kBypass) {
        run();
        return;
    }
    CodeOnEscape(*this, err::kPinRefused, [&] {
        SelectKey(*this, bridge);
        if (row.gate == kPinFirst) {
            if (auto refused = PinRefusal(bridge, GetParam("PIN"))) {
                SetReplyMember("errorCode", *refused);
                failureDetail = "the library refused the PIN";
                return;
            }
        }
        containerName = ContainerParam(*this);
        run();
    });
}

}  // namespace quilmark::enroll