#include "service/usbkey/web_operate_quilmark_skf.h"

#include "service/usbkey/key_list_endpoints.h"
#include "service/usbkey/sm2_envelope_endpoints.h"
#include "service/usbkey/sm2_signing_endpoints.h"

namespace quilmark::usbkey {

using operation::kNoKey;
using operation::kOwnWork;
using operation::kShared;
using operation::kUsesKey;

namespace doc = operation::doc;

namespace {

using namespace doc;  // the reference vocabulary: Required, Optional, Out, Codes, ...

constexpr Encoding kWebSafe = Encoding::kWebSafeBase64;
constexpr Encoding kTwice = Encoding::kEncodedTwice;

// Selecting a key certificate of the last key list: by "defultDN" (one match, with "Keyspec" 2
// signature keys only) or by "CertIndex".
constexpr Codes kSelection{-20001, -20026, -20080, -20082, -20084, -20202};
constexpr Codes kSigning =
    kSelection + Codes{-20000, -20003, -20054, -20201, -20203, -20204, -20205, -20206, -20207};
constexpr Codes kChecking{-20000, -20001, -20002, -20007, -20009, -20010, -20011, -20012, -20013,
                          -20017, -20035, -20037, -20038, -20039, -20061, -20086, -20088};
constexpr Codes kEnveloping{-20000, -20001, -20002, -20003, -20035,
                            -20037, -20054, -20055, -20209, -20210};
constexpr std::string_view kSelectionNote =
    "The key is the one whose certificate the last key list (/QMSkfGetCertsListInfo) holds at "
    "\"CertIndex\", or the one certificate of that list matching \"defultDN\" (with \"Keyspec\" "
    "2, signature certificates only). A provider's own code passes through as a decimal number.";
constexpr std::string_view kCheckNote =
    "The signer's chain must end in a trusted root, and the signer must be inside its validity.";

// The reference the three signing operations share.
constexpr OperationDoc kKeySignDoc =
    Doc("")
        .Takes(Params(Required("DllFilePath", Kind::kLibrary), Required("PlainText"),
                      Required("UsbKeyPin", Kind::kPin), Optional("CertIndex", Kind::kIndex),
                      Optional("defultDN", Kind::kNames), Optional("Keyspec", Kind::kNumber),
                      Optional("DigestArithmetic", Kind::kDigestOid)))
        .Answers(Members(Out("signedData", kWebSafe)))
        .Fails(kSigning)
        .Note(kSelectionNote);

// In operation order: a path's position is its operation number, so entries are only ever
// appended. nullptr marks an operation that is not written yet. kOwnWork: the operation uses no
// provider, key session or certificate list (it checks what the page sends). kUsesKey: it signs
// with a key (the activity record).
constexpr operation::Endpoint<CWebOperateQuilmarkSKF> kEndpoints[] = {
    {"/QMSkfGetCertsListInfo", OperateSkfGetCertsListInfo, kShared, kNoKey,
     Doc("Loads the provider library and lists the certificates on every USB key it reaches "
         "(the service's one list, which later requests name by position).")
         .Takes(Params(Required("DllFilePath", Kind::kLibrary)))
         .AnswersList(Members(Out("certDN", kTwice), Out("issuerDN", kTwice),
                              Out("validBegin", kTwice), Out("validEnd", kTwice),
                              Out("certSN", kTwice), Out("CertStore", kTwice),
                              Out("KeyUsage", kTwice), Out("CertType", kTwice)))
         .Fails(Codes{-20001, -20080, -20084, -20215})
         .Note("A failure answers [{\"errorCode\":...}] instead of the list. The library must be "
               "listed in OrvexQuilmarkLibraries.ini.")},
    {"/QMSkfAttachedSign", OperateSkfAttachedSign, kShared, kUsesKey,
     kKeySignDoc.Titled("SM2 SignedData carrying a text, signed on the USB key after the PIN "
                        "check.")},
    {"/QMSkfAttachedVerify", OperateSkfAttachedVerify, kOwnWork, kNoKey,
     Doc("Checks an SM2 SignedData that carries its content.")
         .Takes(Params(Required("signedMsg", Kind::kBase64)))
         .Answers(Members(Out("Cert", kWebSafe), Out("PlainText", kTwice), Out("certDN", kTwice),
                          Out("certSN", kTwice), Out("issuerDN", kTwice), Out("validBegin", kTwice),
                          Out("validEnd", kTwice)))
         .Fails(kChecking)
         .Note(kCheckNote)},
    {"/QMSkfDetachedSign", OperateSkfDetachedSign, kShared, kUsesKey,
     kKeySignDoc.Titled("SM2 SignedData over a text, without it, signed on the USB key after "
                        "the PIN check.")},
    {"/QMSkfDetachedVerify", OperateSkfDetachedVerify, operation::kOwnWork, kNoKey,
     Doc("Checks a detached SM2 SignedData against its text.")
         .Takes(Params(Required("SignedMsg", Kind::kBase64), Required("PlainText")))
         .Answers(Members(Out("Cert", kWebSafe), Out("certDN", kTwice), Out("certSN", kTwice),
                          Out("issuerDN", kTwice), Out("validBegin", kTwice),
                          Out("validEnd", kTwice)))
         .Fails(kChecking)
         .Note("The package is \"SignedMsg\" here, \"signedMsg\" in /QMSkfAttachedVerify.")},
    {"/QMSkfRawSign", OperateSkfRawSign, kShared, kUsesKey,
     kKeySignDoc.Titled("The bare SM2 signature (DER) over a text, made on the USB key after "
                        "the PIN check.")},
    {"/QMSkfRawVerify", OperateSkfRawVerify, kShared, kNoKey,
     Doc("Checks a bare SM2 signature over a text with the certificate of a USB key.")
         .Takes(Params(Required("DllFilePath", Kind::kLibrary),
                       Required("SignedMsg", Kind::kBase64), Required("PlainText"),
                       Optional("CertIndex", Kind::kIndex), Optional("defultDN", Kind::kNames),
                       Optional("Keyspec", Kind::kNumber),
                       Optional("DigestArithmetic", Kind::kDigestOid)))
         .Answers(Members(Out("Cert", kWebSafe), Out("certDN", kTwice), Out("certSN", kTwice),
                          Out("issuerDN", kTwice), Out("validBegin", kTwice),
                          Out("validEnd", kTwice)))
         .Fails(kSelection + Codes{-20000, -20002, -20035, -20203, -20208})
         .Note(kSelectionNote)},
    {"/QMSkfEncryptedEnvelop", OperateSkfEncryptedEnvelop, kShared, kNoKey,
     Doc("SM2 and SM4 envelope of a text for a recipient certificate the page sends.")
         .Takes(Params(Required("PlainText"), Required("EncCert", Kind::kBase64),
                       Optional("DigestArithmetic", Kind::kDigestOid),
                       Optional("SymmetryArithmetic")))
         .Answers(Members(Out("Data", kWebSafe)))
         .Fails(kEnveloping)
         .Note("\"SymmetryArithmetic\": \"SM4_CBC\" (also when empty) or \"SM4_ECB\".")},
    {"/QMSkfEncryptedSignEnvelop", OperateSkfEncryptedSignEnvelop, kShared, kUsesKey,
     Doc("Signs a text on the USB key, then envelopes it for a recipient certificate.")
         .Takes(Params(Required("DllFilePath", Kind::kLibrary), Required("PlainText"),
                       Required("UsbKeyPin", Kind::kPin), Required("EncCert", Kind::kBase64),
                       Optional("CertIndex", Kind::kIndex), Optional("defultDN", Kind::kNames),
                       Optional("Keyspec", Kind::kNumber),
                       Optional("DigestArithmetic", Kind::kDigestOid),
                       Optional("SymmetryArithmetic")))
         .Answers(Members(Out("Data", kWebSafe)))
         .Fails(kEnveloping + kSigning)
         .Note(kSelectionNote)},
    {"/QMSkfGetCertInfoForIndex", OperateSkfGetCertInfoForIndex, kShared, kNoKey,
     Doc("The DER certificate at a position of the last key list.")
         .Takes(Params(Required("CertIndex", Kind::kIndex)))
         .Answers(Members(Out("CertInfoData", Encoding::kBase64)))
         .Fails(Codes{}, Failures::kNone)},
    {"/QMSkfGetCertPublicKeyInfoForIndex", OperateSkfGetCertPublicKeyInfoForIndex, kShared, kNoKey,
     Doc("The public key of the certificate at a position of the last key list.")
         .Takes(Params(Required("CertIndex", Kind::kIndex)))
         .Answers(Members(Out("CertPublicKeyInfoData", Encoding::kHexPairs)))
         .Fails(Codes{}, Failures::kNone)},
};

}  // namespace

operation::FamilyTable<CWebOperateQuilmarkSKF> CWebOperateQuilmarkSKF::Table() {
    return kEndpoints;
}

operation::HttpReply CWebOperateQuilmarkSKF::Operate() {
    return OperateFromTable(*this, Table());
}

}  // namespace quilmark::usbkey