// The one mapping from the certificate layer's conditions to the service's codes.
#include "service/certstore/crypt_error_code.h"

#include <gtest/gtest.h>

namespace quilmark::certstore {
namespace {

using crypt::CryptError;

TEST(CryptErrorCode, MessageConditionsHaveTheirOwnCodesAndTheRestTheStepsCode) {
    struct Case {
        CryptError error;
        ErrorCode signing;    // with -20020 for the rest
        ErrorCode verifying;  // with -20021 for the rest
    } cases[] = {
        {CryptError::kNoKeyProperty, err::kNoKeyProperty, err::kNoKeyProperty},
        {CryptError::kUndecodable, err::kPackageUnrecognised, err::kPackageUnrecognised},
        {CryptError::kBadSignature, err::kBadSignature, err::kBadSignature},
        {CryptError::kBadAlgorithm, err::kUnsupportedDigest, err::kUnsupportedDigest},
        {CryptError::kNoSignerCertificate, err::kNoSigner, err::kNoSigner},
        {CryptError::kOther, err::kSignMessageFailed, err::kVerifyFailed},
        {CryptError::kIo, err::kSignMessageFailed, err::kVerifyFailed},
        {CryptError::kNotFound, err::kSignMessageFailed, err::kVerifyFailed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ServiceCode(c.error, err::kSignMessageFailed), c.signing)
            << crypt::ErrorText(c.error);
        EXPECT_EQ(ServiceCode(c.error, err::kVerifyFailed), c.verifying)
            << crypt::ErrorText(c.error);
    }
}

TEST(CryptErrorCode, TheDetailNamesTheStepAndTheLayersReason) {
    Failure<ErrorCode> mapped =
        MapCryptFailure("verify message", {CryptError::kBadSignature, ""}, err::kVerifyFailed);
    EXPECT_EQ(mapped.code, err::kBadSignature);
    EXPECT_EQ(mapped.detail, "verify message: bad signature");

    Failure<ErrorCode> kept =
        AsServiceFailure(err::kStoreNotOpened, "store MY", {CryptError::kStoreCorrupt, "line 3"});
    EXPECT_EQ(kept.code, err::kStoreNotOpened);
    EXPECT_EQ(kept.detail, "store MY: the store file is damaged (line 3)");
}

}  // namespace
}  // namespace quilmark::certstore
