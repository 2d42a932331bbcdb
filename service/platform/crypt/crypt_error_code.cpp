/*
 * Turns a failure of the certificate layer into a failure of the service. The code comes either
 * from the caller (AsServiceFailure) or from ServiceCode's mapping (MapCryptFailure), and both
 * paths take their text from CryptDetail, so every report names the step and the layer's reason.
 */
#include "service/platform/crypt/crypt_error_code.h"

namespace quilmark::platform::crypt {

namespace crypt = platform::crypt;

ErrorCode ServiceCode(crypt::CryptError error, ErrorCode otherwise) {
    switch (error) {
        case crypt::CryptError::kNoKeyProperty:
            return err::kNoKeyProperty;
        case crypt::CryptError::kUndecodable:
            return err::kPackageUnrecognised;
        case crypt::CryptError::kBadSignature:
            return err::kBadSignature;
        case crypt::CryptError::kBadAlgorithm:
            return err::kUnsupportedDigest;
        case crypt::CryptError::kNoSignerCertificate:
            return err::kNoSigner;
        // Conditions with no service code of their own, such as kOther, fall back to the caller's
        // general code for the step.
        default:
            return otherwise;
    }
}

std::string CryptDetail(std::string_view step, const Failure<crypt::CryptError>& cause) {
    std::string detail(step);
    detail += ": ";
    detail += crypt::ErrorText(cause.code);
    // Step "verify" with layer detail "d" gives "verify: <ErrorText> (d)"; an empty detail leaves
    // out the brackets.
    if (!cause.detail.empty()) {
        detail += " (";
        detail += cause.detail;
        detail += ")";
    }
    return detail;
}

Failure<ErrorCode> AsServiceFailure(ErrorCode code, std::string_view step,
                                    const Failure<crypt::CryptError>& cause) {
    return {code, CryptDetail(step, cause)};
}

Failure<ErrorCode> MapCryptFailure(std::string_view step, const Failure<crypt::CryptError>& cause,
                                   ErrorCode otherwise) {
    return {ServiceCode(cause.code, otherwise), CryptDetail(step, cause)};
}

}  // namespace quilmark::platform::crypt
