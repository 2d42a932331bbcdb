#pragma once
// The outcome of an operation as the page sees it in "errorCode": 0 for success, a code of the
// service's own table (-20000 to -20216), or a code of an outside provider passed through.

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace quilmark {

class ErrorCode {
  public:
    constexpr ErrorCode() = default;
    constexpr explicit ErrorCode(int32_t value) : value_(value) {}
    constexpr int32_t value() const { return value_; }
    constexpr bool ok() const { return value_ == 0; }
    friend constexpr bool operator==(ErrorCode a, ErrorCode b) = default;

  private:
    int32_t value_ = 0;
};

namespace err {
// The service's own codes, one name for each whichever operation reports it.
inline constexpr ErrorCode kOk{0};
// memory could not be obtained
inline constexpr ErrorCode kNoMemory{-20000};
// a required parameter is absent or empty; general failure
inline constexpr ErrorCode kGeneral{-20001};
// Base64 decoding left an unfinished group
inline constexpr ErrorCode kBadBase64{-20002};
// Base64 encoding failed
inline constexpr ErrorCode kBase64Failed{-20003};
// a listed certificate is no longer in its store
inline constexpr ErrorCode kCertNotInStore{-20005};
// unpacked form data is not a valid packed form
inline constexpr ErrorCode kBadPackedForm{-20006};
// the message functions do not recognise the package
inline constexpr ErrorCode kPackageUnrecognised{-20007};
// the message names no signer certificate
inline constexpr ErrorCode kNoSigner{-20009};
// bad signature; a package checked as detached carries content
inline constexpr ErrorCode kBadSignature{-20010};
// a certificate outside its validity period
inline constexpr ErrorCode kOutsideValidity{-20011};
// a certificate is revoked
inline constexpr ErrorCode kRevoked{-20012};
// the certificate chain cannot be built
inline constexpr ErrorCode kNoChain{-20013};
// no private key for the certificate
inline constexpr ErrorCode kNoKeyProperty{-20015};
// a name or date of a certificate cannot be written as text
inline constexpr ErrorCode kCertTextFailed{-20016};
// a signature in the chain is invalid
inline constexpr ErrorCode kChainSignatureInvalid{-20017};
// a system store cannot be opened
inline constexpr ErrorCode kStoreNotOpened{-20018};
// a provider context cannot be acquired
inline constexpr ErrorCode kProviderNotAcquired{-20019};
// signing a message failed otherwise
inline constexpr ErrorCode kSignMessageFailed{-20020};
// verifying a message failed otherwise
inline constexpr ErrorCode kVerifyFailed{-20021};
// encrypting a message failed otherwise
inline constexpr ErrorCode kEncryptFailed{-20022};
// hashing a message failed; decrypting a message failed otherwise
inline constexpr ErrorCode kHashMessageFailed{-20023};
// a selection by distinguished name found no certificate, or more than one
inline constexpr ErrorCode kSelectionNotUnique{-20026};
// the key-provider information cannot be read
inline constexpr ErrorCode kKeyProvInfoUnreadable{-20027};
// a public key cannot be imported
inline constexpr ErrorCode kNoPublicKey{-20028};
// a hash object cannot be created
inline constexpr ErrorCode kHashNotCreated{-20029};
// hashing data failed
inline constexpr ErrorCode kHashDataFailed{-20030};
// signing a hash failed (-20051, cancelled by the user, and -20052, the card waited too long,
// belong to smart-card providers; the software providers here never report them)
inline constexpr ErrorCode kSignHashFailed{-20031};
// a signature does not verify
inline constexpr ErrorCode kSignatureRefused{-20032};
// unknown or unsupported digest algorithm
inline constexpr ErrorCode kUnsupportedDigest{-20033};
// a certificate in a package cannot be read
inline constexpr ErrorCode kNoCertificate{-20035};
// a package cannot be decoded
inline constexpr ErrorCode kUndecodable{-20037};
// not a SignedData of the expected form
inline constexpr ErrorCode kNotSignedData{-20038};
// the inner content type is not data
inline constexpr ErrorCode kInnerNotData{-20039};
// the signature algorithm is not rsaEncryption
inline constexpr ErrorCode kNotRsaEncryption{-20040};
// the hash size cannot be read from the provider
inline constexpr ErrorCode kHashSizeUnreadable{-20041};
// a digest value cannot be set into the hash object
inline constexpr ErrorCode kHashValueNotSet{-20042};
// a digest value does not have the hash size of its algorithm
inline constexpr ErrorCode kWrongHashSize{-20043};
// an SM2 package where only RSA is taken
inline constexpr ErrorCode kSm2PackageRefused{-20044};
// the certificate has no key-provider information
inline constexpr ErrorCode kNoKeyProvInfo{-20053};
// a structure cannot be encoded
inline constexpr ErrorCode kEncodingFailed{-20054};
// a memory copy failed
inline constexpr ErrorCode kCopyFailed{-20055};
// form values and files together are too large to pack
inline constexpr ErrorCode kFormTooLarge{-20056};
// the system version cannot be read
inline constexpr ErrorCode kNoWindowsVersion{-20058};
// a file to read is in use by another process
inline constexpr ErrorCode kFileInUse{-20060};
// the certificate chain is incomplete
inline constexpr ErrorCode kPartialChain{-20061};
// the certificate list cannot be created
inline constexpr ErrorCode kListNotCreated{-20080};
// a date or serial text cannot be converted to UTF-16
inline constexpr ErrorCode kTextConversionFailed{-20081};
// a listed certificate cannot be opened for signing
inline constexpr ErrorCode kCertNotOpenedForSigning{-20082};
// the key type of a certificate cannot be read
inline constexpr ErrorCode kKeyTypeUnreadable{-20083};
// an index, grade or flag out of its range
inline constexpr ErrorCode kBadIndex{-20084};
// a listed certificate has no store text
inline constexpr ErrorCode kNoStoreText{-20085};
// an SM2 signature does not verify
inline constexpr ErrorCode kSm2SignatureRefused{-20086};
// a certificate is not signed by the given issuer
inline constexpr ErrorCode kNotIssuedBy{-20087};
// a package is neither RSA nor SM2
inline constexpr ErrorCode kNeitherRsaNorSm2{-20088};
// a file cannot be opened; a form file path without a folder separator
inline constexpr ErrorCode kFileNotOpened{-20089};
// a file's information cannot be read
inline constexpr ErrorCode kFileInfoUnreadable{-20090};
// a file is empty or its size cannot be read
inline constexpr ErrorCode kFileEmpty{-20091};
// a form file path shorter than 1 or longer than 256 characters
inline constexpr ErrorCode kFormPathLength{-20092};
// an unpacked file cannot be written to the cache folder
inline constexpr ErrorCode kCacheWriteFailed{-20093};
// the path is listed but its operation is not available in this build
inline constexpr ErrorCode kNotImplemented{-20099};
// the PIN is refused; in the SM2 USB-key enrolment family also any unexpected failure of its
// key selection, PIN check or endpoint
inline constexpr ErrorCode kPinRefused{-20201};
// the selected certificate is not an SM2 certificate (or the position is past the end)
inline constexpr ErrorCode kNotSm2Certificate{-20202};
// the signature certificate cannot be exported from the USB key
inline constexpr ErrorCode kSignCertNotExported{-20203};
// the USB key refused to start the SM3 digest
inline constexpr ErrorCode kKeyDigestInitFailed{-20204};
// the USB key refused the digested octets
inline constexpr ErrorCode kKeyDigestUpdateFailed{-20205};
// the USB key could not finish the digest
inline constexpr ErrorCode kKeyDigestFinalFailed{-20206};
// the USB key refused to sign
inline constexpr ErrorCode kKeySignFailed{-20207};
// a bare SM2 signature does not verify
inline constexpr ErrorCode kBareSignatureRefused{-20208};
// an envelope's recipient certificate is not signed with SM2 with SM3
inline constexpr ErrorCode kRecipientNotSm2WithSm3{-20209};
// SM4 encryption failed
inline constexpr ErrorCode kSm4Failed{-20210};
// unknown digest name; a large file's digest other than MD5, SHA-1 and SHA-256
inline constexpr ErrorCode kUnknownDigestName{-20211};
// a read error while digesting a file
inline constexpr ErrorCode kDigestReadError{-20212};
// an extension library cannot be loaded (also: it is not on the library list)
inline constexpr ErrorCode kLibraryNotLoaded{-20215};
// the extension library has no function of that name
inline constexpr ErrorCode kNoSuchFunction{-20216};
}  // namespace err

// Thrown inside an operation to abandon its work; the operation's own handler catches it and
// turns it into the "errorCode" member. One that escapes reaches the worker (banner reply).
// `detail` says why, for the log line that records the code; the page sees only the number.
class OperationFailure : public std::exception {
  public:
    explicit OperationFailure(ErrorCode code, std::string detail = {})
        : code_(code), detail_(std::move(detail)) {}
    ErrorCode code() const { return code_; }
    const std::string& detail() const { return detail_; }
    const char* what() const noexcept override {
        return detail_.empty() ? "operation failed" : detail_.c_str();
    }

  private:
    ErrorCode code_;
    std::string detail_;
};

// Abandons the operation with `code` when it is a failure.
inline void ThrowIfFailed(ErrorCode code, std::string detail = {}) {
    if (!code.ok()) throw OperationFailure(code, std::move(detail));
}

}  // namespace quilmark
