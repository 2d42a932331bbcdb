/*
 * Holds the service's constant table of endpoints and the request entry point that dispatches
 * through it. Each entry pairs a request path with its handler, with whether it touches state
 * other requests use (kShared) or not (kOwnWork), with whether it uses a user's private key, and
 * with a reference document of parameters, answer members, failure codes and notes. The documents
 * are composed at compile time from shared code sets, shared note texts and plain operations'
 * documents, which SelectedByName rewrites into their selected-by-name forms. The constructor only
 * sets the cache folder; Operate passes the object and the table to OperateFromTable.
 */
#include "service/certstore/web_operate_quilmark.h"

#include <iterator>

#include "service/certstore/big_file_endpoints.h"
#include "service/certstore/cert_list_endpoints.h"
#include "service/certstore/default_dn_endpoints.h"
#include "service/certstore/encoding_endpoints.h"
#include "service/certstore/envelope_endpoints.h"
#include "service/certstore/form_file_endpoints.h"
#include "service/certstore/pkcs7_signing_endpoints.h"
#include "service/certstore/pkcs7_verification_endpoints.h"
#include "service/certstore/raw_signing_endpoints.h"
#include "service/certstore/service_control.h"
#include "service/platform/known_folders.h"

namespace quilmark::certstore {

using operation::kNoKey;
using operation::kOwnWork;
using operation::kShared;
using operation::kUsesKey;

namespace doc = operation::doc;

namespace {

using namespace doc;  // the reference vocabulary: Required, Optional, Out, Codes, ...

// Short local names for the parameter kinds the table uses most; kinds used once or twice, such as
// kFormData, kSerial and kDigestName, are written out in the entries.
constexpr Kind kText = Kind::kText;
// kIndex marks list positions such as CertIndex, SignCertIndex and EncryptCertIndex, which name
// entries of the list that /QMGetCertsListInfo made.
constexpr Kind kIndex = Kind::kIndex;
// The kind of the PortGrade parameter taken by the signing and verifying documents.
constexpr Kind kGrade = Kind::kGrade;
constexpr Kind kBase64 = Kind::kBase64;
// Here the digest is named by OID; only /QMBigFileHash takes Kind::kDigestName instead.
constexpr Kind kDigest = Kind::kDigestOid;
constexpr Kind kCipher = Kind::kCipherOid;
constexpr Kind kPath = Kind::kFilePath;
// kStores is for store-name parameters such as CertStore, CertStore1 and CertStoreSM2; kNames is
// for name filters such as defultDN, IssuerDN, defultDNSign and defultDNEncrypt.
constexpr Kind kStores = Kind::kStores;
constexpr Kind kNames = Kind::kNames;
constexpr Kind kFlag = Kind::kFlag;
constexpr Kind kNumber = Kind::kNumber;
// Answer encodings: kWebSafe for web-safe Base64 members such as signedData and envelopedMsg, and
// kTwice for members percent-encoded twice such as PlainText and SigncertDN.
constexpr Encoding kWebSafe = Encoding::kWebSafeBase64;
constexpr Encoding kTwice = Encoding::kEncodedTwice;

// The codes of the steps operations share (the Parts of each step name their conditions).
constexpr Codes kCommon{-20000, -20001};
// A listed certificate opened again in its store.
constexpr Codes kListed{-20084, -20005, -20018, -20033, -20058, -20082};
// Code sets join with +, so each category lists only its own steps and shares the rest. A signing
// failure can come from the common steps, from opening a listed certificate (kListed), or from
// signing itself; form signing adds kForms on top.
constexpr Codes kSigning =
    kCommon + kListed + Codes{-20003, -20015, -20019, -20020, -20027, -20029,
                              -20030, -20031, -20053, -20054, -20055, -20083};
// Holds no kListed, because a verifying operation takes its signer from the package. Operations
// that also open a listed certificate add kListed themselves, as kRawVerifyDoc does with
// kVerifying.
constexpr Codes kVerifying =
    kCommon + Codes{-20002, -20007, -20009, -20010, -20011, -20012, -20013, -20015, -20017, -20019,
                    -20021, -20028, -20029, -20030, -20032, -20033, -20035, -20037, -20038, -20039,
                    -20040, -20055, -20058, -20061, -20084, -20086, -20087, -20088};
// Enveloping codes are the common ones plus those of building or opening an EnvelopedData.
// Operations that also sign or verify add kSigning or kVerifying, and kEnvelopDoc adds kListed for
// its listed recipient.
constexpr Codes kEnveloping = kCommon + Codes{-20002, -20003, -20007, -20010, -20015, -20018,
                                              -20022, -20023, -20033, -20082, -20083, -20084};
// Extra codes of the operations over a page's digest value; only /QMSignHash and /QMVerifyHash add
// them.
constexpr Codes kRawHash{-20041, -20042, -20043, -20044};
// Codes of packed form data. They are added to the form-file documents except /QMFormFileGetFile,
// which fails only with kCommon.
constexpr Codes kForms{-20006, -20056, -20060, -20089, -20090, -20091, -20092, -20093};
// File-reading codes, added by the three big-file operations' documents.
constexpr Codes kFiles{-20089, -20090, -20091, -20211, -20212};
// Codes of selection by name. SelectedByName adds them to the plain codes, and the two-certificate
// DefaultDN entries list them themselves.
constexpr Codes kDefaultDn{-20001, -20005, -20080, -20084};

// Note texts shared by several documents, so an edit shows in every entry that attaches it.
// kDefaultDnNote is attached by SelectedByName, kFormNote by the form signing and enveloping
// documents, and kUnpackNote by those that unpack a package.
constexpr std::string_view kDefaultDnNote =
    "Selects the certificate in the same request: the list is made from \"CertStore\", "
    "\"defultDN\", \"Keyspec\" (and \"IssuerDN\" with \"CertSN\") as /QMGetCertsListInfo makes it, "
    "exactly one certificate must be found (-20005), and the plain operation runs with it. With "
    "\"PortGrade\" 2, \"CertStoreType\" chooses the stores: 1 \"CertStore\", 2 \"CertStoreSM2\", 3 "
    "\"CertStore\" then \"CertStoreSM2\", 4 the other way round.";
constexpr std::string_view kFormNote =
    "\"PlainText\" is packed form data: values and the files they name, read from this computer "
    "and carried in the result.";
constexpr std::string_view kUnpackNote =
    "The files the package carries are written to the cache folder; the reply tells how many "
    "values and files it held.";

// The references of the plain operations that a DefaultDN operation runs.
constexpr OperationDoc kSignDoc =
    Doc("")
        .Takes(Params(Required("PortGrade", kGrade), Required("PlainText"),
                      Required("CertIndex", kIndex), Required("DigestArithmetic", kDigest)))
        .Answers(Members(Out("signedData", kWebSafe)))
        .Fails(kSigning)
        .Note("Grade 2 answers a SignedData of 5 MiB or more in gzip form.");
// Shared by /QMRawSign and, through SelectedByName, /QMRawSignDefaultDN, so an edit here changes
// both entries. The same holds for each document below and its DefaultDN entry.
constexpr OperationDoc kRawSignDoc =
    Doc("A bare RSA signature over a text, by a listed certificate.")
        .Takes(Params(Required("PlainText"), Required("CertIndex", kIndex),
                      Required("DigestArithmetic", kDigest)))
        .Answers(Members(Out("signedData", kWebSafe)))
        .Fails(kSigning);
// Opens a listed certificate, which is why kListed stands beside kVerifying.
constexpr OperationDoc kRawVerifyDoc =
    Doc("Checks a bare RSA signature over a text with a listed certificate.")
        .Takes(Params(Required("PlainText"), Required("CertIndex", kIndex),
                      Required("signedMsg", kBase64), Required("DigestArithmetic", kDigest)))
        .Answers(Members(Out("errorCode")))
        .Fails(kVerifying + kListed);
// Envelopes for a listed recipient, so kListed stands beside kEnveloping; its selected-by-name
// form drops CertIndex like the others.
constexpr OperationDoc kEnvelopDoc =
    Doc("PKCS#7 EnvelopedData of a text for a listed certificate.")
        .Takes(Params(Required("PlainText"), Required("CertIndex", kIndex),
                      Required("SymmetryArithmetic", kCipher)))
        .Answers(Members(Out("envelopedMsg", kWebSafe)))
        .Fails(kEnveloping + kListed);
// Form signing fails with both the signing and the form codes; here PlainText is of
// Kind::kFormData rather than plain text.
constexpr OperationDoc kFormFileSignDoc =
    Doc("A grade-2 SignedData carrying packed form data, by a listed certificate.")
        .Takes(Params(Required("PortGrade", kGrade), Required("PlainText", Kind::kFormData),
                      Required("CertIndex", kIndex), Required("DigestArithmetic", kDigest)))
        .Answers(Members(Out("signedData", kWebSafe)))
        .Fails(kSigning + kForms)
        .Note(kFormNote);
// An envelope of form data for a listed recipient, failing with the enveloping, listed-certificate
// and form codes together.
constexpr OperationDoc kFormFileEnvelopDoc =
    Doc("An envelope of packed form data for a listed certificate.")
        .Takes(Params(Required("PlainText", Kind::kFormData), Required("CertIndex", kIndex),
                      Required("SymmetryArithmetic", kCipher)))
        .Answers(Members(Out("envelopedMsg", kWebSafe)))
        .Fails(kEnveloping + kListed + kForms)
        .Note(kFormNote);
// Signing a file adds kFiles to the signing codes; it takes no PortGrade, and its DefaultDN entry
// passes sm2Stores false.
constexpr OperationDoc kBigFileSignDoc =
    Doc("Detached RSA SignedData over a file on this computer, by a listed certificate.")
        .Takes(Params(Required("FilePathName", kPath), Required("CertIndex", kIndex),
                      Required("DigestArithmetic", kDigest)))
        .Answers(Members(Out("signedData", kWebSafe)))
        .Fails(kSigning + kFiles)
        .Note(
            "Only the certificate's selection runs alone: the file is read and signed beside "
            "other operations. Stops when the page closes its connection.");

// The reference of a DefaultDN operation: its plain operation's, with the selection by name
// in place of "CertIndex". `sm2Stores`: the grade-2 store choice applies.
constexpr OperationDoc SelectedByName(const OperationDoc& plain, std::string_view summary,
                                      bool sm2Stores) {
    // Builds the selected-by-name document from a copy of `plain`, with the new title, the
    // DefaultDN note, and failure codes kDefaultDn plus the plain ones; the parameter slots are
    // then rewritten. sm2Stores is true only for the two documents that take PortGrade, kSignDoc
    // and kFormFileSignDoc, which matches the note's grade-2 store choice. kSignDoc's empty
    // summary is always replaced, either here or by Titled in the table.
    OperationDoc doc = plain.Titled(summary).Note(kDefaultDnNote).Fails(kDefaultDn + plain.codes);
    // The copy still holds plain's parameters. Clearing resets every slot to the empty name that
    // marks it unused, so no CertIndex or stale entry survives past n.
    doc.params = {};
    size_t n = 0;
    for (const Param& param : plain.params) {
        // Plain parameters keep their order, with CertIndex dropped and empty-named unused slots
        // skipped. Example for kRawSignDoc: PlainText, CertIndex, DigestArithmetic become
        // PlainText, DigestArithmetic, then the five selection parameters, seven in all.
        if (!param.name.empty() && param.name != "CertIndex") doc.params[n++] = param;
    }
    for (const Param& param : {Required("CertStore", kStores), Required("defultDN", kNames),
                               Optional("Keyspec", kNumber), Optional("IssuerDN", kNames),
                               Optional("CertSN", Kind::kSerial)}) {
        doc.params[n++] = param;
    }
    // With kSignDoc or kFormFileSignDoc this makes 3 kept + 5 selection + 2 store parameters = 10
    // slots, the most any call here needs; n must fit in doc.params.
    if (sm2Stores) {
        doc.params[n++] = Optional("CertStoreType", kNumber);
        doc.params[n++] = Optional("CertStoreSM2", kStores);
    }
    return doc;
}

// In operation order: a path's position is its operation number, so entries are only ever
// appended. nullptr marks an operation that is not written yet. kOwnWork: the operation touches
// nothing another request uses (no certificate list, key, library or cache folder). kUsesKey:
// it uses a private key of the user (the activity record).
constexpr operation::Endpoint<CWebOperateQuilmark> kEndpoints[] = {
    {"/PortRight", OperatePortRight, kOwnWork, kNoKey,
     Doc("Answers \"0\": the service is there.").Answers(Members(Out("errorCode")))},
    {"/Exit", OperateExit, kOwnWork, kNoKey,
     Doc("Answers \"0\" and changes nothing (the service does not stop).")
         .Answers(Members(Out("errorCode")))},
    {"/GetVersion", OperateGetVersion, kOwnWork, kNoKey,
     Doc("The service's version.")
         .Answers(Members(Out("Version")))
         .Fails(Codes{}, Failures::kNone)},
    {"/QMBase64Encode", OperateBase64Encode, kOwnWork, kNoKey,
     Doc("Base64 of the octets of a text.")
         .Takes(Params(Required("PlainText")))
         .Answers(Members(Out("TextData", kWebSafe)))
         .Fails(kCommon + Codes{-20003})},
    {"/QMBase64Decode", OperateBase64Decode, kOwnWork, kNoKey,
     Doc("The octets of a Base64 text.")
         .Takes(Params(Required("PlainText", kBase64)))
         .Answers(Members(Out("TextData", kTwice)))
         .Fails(kCommon + Codes{-20002})},
    {"/QMHashAndBase64Encode", OperateHashAndBase64Encode, kOwnWork, kNoKey,
     Doc("The digest of a text.")
         .Takes(Params(Required("PlainText"), Required("DigestArithmetic", kDigest)))
         .Answers(Members(Out("TextData", kWebSafe)))
         .Fails(kCommon + Codes{-20003, -20019, -20023, -20033, -20058})},
    {"/QMDetachedSign", OperateDetachedSign, kShared, kUsesKey,
     kSignDoc.Titled("PKCS#7 SignedData over a text, without the text, by a listed certificate.")},
    {"/QMDetachedVerify", OperateDetachedVerify, kOwnWork, kNoKey,
     Doc("Checks a detached SignedData against its text and the signer's chain.")
         .Takes(Params(Required("PortGrade", kGrade), Required("signedMsg", kBase64),
                       Required("PlainText"), Optional("SM2IssuerCert", kBase64)))
         .Answers(Members(Out("errorCode")))
         .Fails(kVerifying)},
    {"/QMAttachedSign", OperateAttachedSign, kShared, kUsesKey,
     kSignDoc.Titled("PKCS#7 SignedData carrying a text, by a listed certificate.")},
    {"/QMAttachedVerify", OperateAttachedVerify, kOwnWork, kNoKey,
     Doc("Checks an attached SignedData and the signer's chain; answers its content.")
         .Takes(Params(Required("PortGrade", kGrade), Required("signedMsg", kBase64),
                       Optional("SM2IssuerCert", kBase64)))
         .Answers(Members(Out("PlainText", kTwice), Out("SigncertDN", kTwice)))
         .Fails(kVerifying)},
    {"/QMRawSign", OperateRawSign, kShared, kUsesKey, kRawSignDoc},
    {"/QMRawVerify", OperateRawVerify, kShared, kNoKey, kRawVerifyDoc},
    {"/QMEncryptedSignEnvelop", OperateEncryptedSignEnvelop, kShared, kUsesKey,
     Doc("Signs a text with one listed certificate, then envelopes it for another.")
         .Takes(Params(Required("PlainText"), Required("SignCertIndex", kIndex),
                       Required("EncryptCertIndex", kIndex), Required("DigestArithmetic", kDigest),
                       Required("SymmetryArithmetic", kCipher)))
         .Answers(Members(Out("envelopedMsg", kWebSafe)))
         .Fails(kEnveloping + kSigning)},
    {"/QMDecryptSignEnvelop", OperateDecryptSignEnvelop, kShared, kUsesKey,
     Doc("Opens a signed envelope with a key of the personal store and checks the "
         "signature.")
         .Takes(Params(Required("envelopedMsg", kBase64)))
         .Answers(Members(Out("EncryptcertDN", kTwice), Out("PlainText", kTwice),
                          Out("SigncertDN", kTwice)))
         .Fails(kEnveloping + kVerifying)},
    {"/QMEncryptedEnvelop", OperateEncryptedEnvelop, kShared, kNoKey, kEnvelopDoc},
    {"/QMDecryptEnvelop", OperateDecryptEnvelop, kShared, kUsesKey,
     Doc("Opens an envelope with a key of the personal store.")
         .Takes(Params(Required("envelopedMsg", kBase64)))
         .Answers(Members(Out("EncryptcertDN", kTwice), Out("PlainText", kTwice)))
         .Fails(kEnveloping)},
    {"/QMAttachedSignDefaultDN", OperateAttachedSignDefaultDN, kShared, kUsesKey,
     SelectedByName(kSignDoc, "/QMAttachedSign with the certificate selected by name.", true)},
    {"/QMDetachedSignDefaultDN", OperateDetachedSignDefaultDN, kShared, kUsesKey,
     SelectedByName(kSignDoc, "/QMDetachedSign with the certificate selected by name.", true)},
    {"/QMRawSignDefaultDN", OperateRawSignDefaultDN, kShared, kUsesKey,
     SelectedByName(kRawSignDoc, "/QMRawSign with the certificate selected by name.", false)},
    {"/QMRawVerifyDefaultDN", OperateRawVerifyDefaultDN, kShared, kNoKey,
     SelectedByName(kRawVerifyDoc,
                    "/QMRawVerify with a certificate without a private key selected by name.",
                    false)},
    {"/QMEncryptedEnvelopDefaultDN", OperateEncryptedEnvelopDefaultDN, kShared, kNoKey,
     SelectedByName(kEnvelopDoc,
                    "/QMEncryptedEnvelop for a certificate without a private key selected by "
                    "name.",
                    false)},
    {"/QMEncryptedSignEnvelopDefaultDN", OperateEncryptedSignEnvelopDefaultDN, kShared, kUsesKey,
     Doc("/QMEncryptedSignEnvelop with both certificates selected by name.")
         .Takes(Params(Required("PlainText"), Required("DigestArithmetic", kDigest),
                       Required("SymmetryArithmetic", kCipher), Required("CertStore", kStores),
                       Required("CertStore1", kStores), Required("defultDNSign", kNames),
                       Required("defultDNEncrypt", kNames), Optional("Keyspec", kNumber)))
         .Answers(Members(Out("envelopedMsg", kWebSafe)))
         .Fails(kDefaultDn + kEnveloping + kSigning)
         .Note("The signer is the one certificate of \"CertStore\" matching \"defultDNSign\", the "
               "recipient the one of \"CertStore1\" matching \"defultDNEncrypt\" (-20005 "
               "otherwise).")},
    {"/QMFormFileSignDefaultDN", OperateFormFileSignDefaultDN, kShared, kUsesKey,
     SelectedByName(kFormFileSignDoc, "/QMFormFileSign with the certificate selected by name.",
                    true)},
    {"/QMFormFileEncryptedEnvelopDefaultDN", OperateFormFileEncryptedEnvelopDefaultDN, kShared,
     kNoKey,
     SelectedByName(kFormFileEnvelopDoc,
                    "/QMFormFileEncryptedEnvelop for a certificate without a private key "
                    "selected by name.",
                    false)},
    {"/QMFormFileEncryptedSignEnvelopDefaultDN", OperateFormFileEncryptedSignEnvelopDefaultDN,
     kShared, kUsesKey,
     Doc("/QMFormFileEncryptedSignEnvelop with both certificates selected by name.")
         .Takes(Params(Required("PlainText", Kind::kFormData),
                       Required("DigestArithmetic", kDigest),
                       Required("SymmetryArithmetic", kCipher), Required("CertStore", kStores),
                       Required("CertStore1", kStores), Required("defultDNSign", kNames),
                       Required("defultDNEncrypt", kNames), Optional("Keyspec", kNumber)))
         .Answers(Members(Out("envelopedMsg", kWebSafe)))
         .Fails(kDefaultDn + kEnveloping + kSigning + kForms)},
    {"/QMFormFileGetFile", OperateFormFileGetFile, kShared, kNoKey,
     Doc("Moves a file that an opened form package put into the cache folder to where "
         "the page says.")
         .Takes(Params(Required("FileName"), Required("FilePathName", kPath)))
         .Answers(Members(Out("errorCode")))
         .Fails(kCommon)
         .Note("\"0\" also when the move fails: the file then stays in the cache folder.")},
    {"/QMFormFileSign", OperateFormFileSign, kShared, kUsesKey, kFormFileSignDoc},
    {"/QMFormFileVerify", OperateFormFileVerify, kShared, kNoKey,
     Doc("Checks a form SignedData and unpacks its values and files.")
         .Takes(Params(Required("PortGrade", kGrade), Required("signedMsg", kBase64),
                       Optional("SM2IssuerCert", kBase64)))
         .Answers(Members(Out("FileNameTotal", Encoding::kDecimal),
                          Out("FormTotal", Encoding::kDecimal), Out("SigncertDN", kTwice)))
         .Fails(kVerifying + kForms)
         .Note(kUnpackNote)},
    {"/QMFormFileEncryptedEnvelop", OperateFormFileEncryptedEnvelop, kShared, kNoKey,
     kFormFileEnvelopDoc},
    {"/QMFormFileEncryptedSignEnvelop", OperateFormFileEncryptedSignEnvelop, kShared, kUsesKey,
     Doc("Signs packed form data, then envelopes it for another listed certificate.")
         .Takes(Params(Required("PlainText", Kind::kFormData), Required("SignCertIndex", kIndex),
                       Required("EncryptCertIndex", kIndex), Required("DigestArithmetic", kDigest),
                       Required("SymmetryArithmetic", kCipher)))
         .Answers(Members(Out("envelopedMsg", kWebSafe)))
         .Fails(kEnveloping + kSigning + kForms)
         .Note(kFormNote)},
    {"/QMFormFileDecryptedEnvelop", OperateFormFileDecryptedEnvelop, kShared, kUsesKey,
     Doc("Opens a form envelope with a key of the personal store and unpacks it.")
         .Takes(Params(Required("envelopedMsg", kBase64)))
         .Answers(Members(Out("EncryptcertDN", kTwice), Out("FileNameTotal", Encoding::kDecimal),
                          Out("FormTotal", Encoding::kDecimal)))
         .Fails(kEnveloping + kForms)
         .Note(kUnpackNote)},
    {"/QMFormFileDecryptedSignEnvelop", OperateFormFileDecryptedSignEnvelop, kShared, kUsesKey,
     Doc("Opens a signed form envelope, checks the signature and unpacks it.")
         .Takes(Params(Required("envelopedMsg", kBase64)))
         .Answers(Members(Out("EncryptcertDN", kTwice), Out("FileNameTotal", Encoding::kDecimal),
                          Out("FormTotal", Encoding::kDecimal), Out("SigncertDN", kTwice)))
         .Fails(kEnveloping + kVerifying + kForms)
         .Note(kUnpackNote)},
    {"/QMGetCertsListInfo", OperateGetCertsListInfo, kShared, kNoKey,
     Doc("Makes the certificate list of the given stores (the service's one list, "
         "which the index parameters of later requests name).")
         .Takes(Params(Required("CertStore", kStores), Optional("defultDN", kNames),
                       Optional("IssuerDN", kNames), Optional("CertSN", Kind::kSerial),
                       Optional("Keyspec", kNumber)))
         .AnswersList(Members(Out("certDN", kTwice), Out("issuerDN", kTwice),
                              Out("validBegin", kTwice), Out("validEnd", kTwice),
                              Out("certSN", kTwice), Out("CertStore", kTwice),
                              Out("KeyUsage", kTwice), Out("CertType", kTwice)))
         .Fails(kCommon + Codes{-20016, -20018, -20080, -20081})
         .Note("A failure answers [{\"errorCode\":...}] instead of the list. \"CertSN\" filters "
               "only together with \"IssuerDN\"; \"Keyspec\" 1 exchange keys, 2 signature keys.")},
    {"/QMSetCertsListInfoCache", OperateSetCertsListInfoCache, kShared, kNoKey,
     Doc("Keeps the certificate list after signatures (\"true\") or ends it after each "
         "(\"false\"), for every page.")
         .Takes(Params(Required("IsStore", kFlag)))
         .Answers(Members(Out("errorCode")))
         .Fails(Codes{-20084})},
    {"/QMGetCertInfoForIndex", OperateGetCertInfoForIndex, kShared, kNoKey,
     Doc("The DER certificate at a list position.")
         .Takes(Params(Required("CertIndex", kIndex)))
         .Answers(Members(Out("CertInfoData", Encoding::kBase64)))
         .Fails(Codes{}, Failures::kNone)},
    {"/QMGetCertPublicKeyInfoForIndex", OperateGetCertPublicKeyInfoForIndex, kShared, kNoKey,
     Doc("The public key of the certificate at a list position.")
         .Takes(Params(Required("CertIndex", kIndex)))
         .Answers(Members(Out("CertPublicKeyInfoData", Encoding::kHexPairs)))
         .Fails(Codes{}, Failures::kNone)},
    {"/QMSetCertEnrollShowErrMsg", OperateSetCertEnrollShowErrMsg, kShared, kNoKey,
     Doc("Whether the enrolment library shows its error messages.")
         .Takes(Params(Required("IsShow", kFlag)))
         .Answers(Members(Out("errorCode")))
         .Fails(Codes{-20084})},
    {"/QMBigFileDetachedSign", OperateBigFileDetachedSign, kShared, kUsesKey, kBigFileSignDoc},
    {"/QMBigFileDetachedSignDefaultDN", OperateBigFileDetachedSignDefaultDN, kShared, kUsesKey,
     SelectedByName(kBigFileSignDoc,
                    "/QMBigFileDetachedSign with the certificate selected by name.", false)},
    {"/QMBigFileDetachedVerify", OperateBigFileDetachedVerify, kOwnWork, kNoKey,
     Doc("Checks a detached RSA SignedData against a file on this computer.")
         .Takes(Params(Required("signedMsg", kBase64), Required("FilePathName", kPath)))
         .Answers(Members(Out("errorCode")))
         .Fails(kVerifying + kFiles)
         .Note("Stops when the page closes its connection.")},
    {"/QMSignHash", OperateSignHash, kShared, kUsesKey,
     Doc("Detached RSA SignedData over a digest the page computed, by a listed "
         "certificate.")
         .Takes(Params(Required("PlainText", kBase64), Required("CertIndex", kIndex),
                       Required("DigestArithmetic", kDigest)))
         .Answers(Members(Out("signedData", kWebSafe)))
         .Fails(kSigning + kRawHash)},
    {"/QMVerifyHash", OperateVerifyHash, kOwnWork, kNoKey,
     Doc("Checks a detached RSA SignedData against a digest the page computed.")
         .Takes(Params(Required("signedMsg", kBase64), Required("PlainText", kBase64)))
         .Answers(Members(Out("errorCode")))
         .Fails(kVerifying + kRawHash)},
    {"/QMBigFileHash", OperateBigFileHash, kOwnWork, kNoKey,
     Doc("The digest of a file on this computer.")
         .Takes(Params(Required("FilePathName", kPath),
                       Required("DigestArithmetic", Kind::kDigestName)))
         .Answers(Members(Out("hashData", kWebSafe)))
         .Fails(kCommon + kFiles)
         .Note("Stops when the page closes its connection.")},
};

}  // namespace

CWebOperateQuilmark::CWebOperateQuilmark() {
    // The field stays as its initializer left it when RoamingAppDataFolder(false) yields nothing.
    // Otherwise the cache folder is "cache" under the roaming folder, where the form endpoints put
    // the files an opened package carries and from which /QMFormFileGetFile moves them.
    if (auto roaming = platform::RoamingAppDataFolder(false)) cacheDir = *roaming + "/cache";
}

// kEndpoints is a constant with static storage, so a table built on it stays valid after the call.
operation::FamilyTable<CWebOperateQuilmark> CWebOperateQuilmark::Table() {
    return kEndpoints;
}

// Dispatch is entirely by table: a new endpoint needs a handler and an appended kEndpoints entry,
// with no change here.
operation::HttpReply CWebOperateQuilmark::Operate() {
    return OperateFromTable(*this, Table());
}

}  // namespace quilmark::certstore
