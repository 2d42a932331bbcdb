// The detail a mapped failure carries: the step and the certificate layer's reason.
#include "service/platform/crypt/crypt_error_code.h"

#include <gtest/gtest.h>

namespace quilmark::certstore {

namespace crypt = platform::crypt;

namespace {

using crypt::CryptError;

// Which code each condition becomes is pinned by the pages' own tables (signing, verification,
// envelopes); what is left here is the text a failure carries to the log.
TEST(CryptErrorCode, TheDetailNamesTheStepAndTheLayersReason) {
    Failure<ErrorCode> mapped = crypt::MapCryptFailure(
        "verify message", {CryptError::kBadSignature, ""}, err::kVerifyFailed);
    EXPECT_EQ(mapped.code, err::kBadSignature);
    EXPECT_EQ(mapped.detail, "verify message: bad signature");

    Failure<ErrorCode> kept = crypt::AsServiceFailure(err::kStoreNotOpened, "store MY",
                                                      {CryptError::kStoreCorrupt, "line 3"});
    EXPECT_EQ(kept.code, err::kStoreNotOpened);
    EXPECT_EQ(kept.detail, "store MY: the store file is damaged (line 3)");
}

}  // namespace
}  // namespace quilmark::certstore
