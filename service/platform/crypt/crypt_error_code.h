#pragma once
// The one boundary where a condition of the certificate layer becomes a code of the service.
// Steps that have a code of their own (a provider context, a hash object, a store) keep it and
// only take the layer's reason as detail; the message functions' conditions are mapped here.

#include <string>
#include <string_view>

#include "service/common/error_code.h"
#include "service/common/result.h"
#include "service/platform/crypt/crypt_result.h"

namespace quilmark::platform::crypt {

// kNoKeyProperty -20015, kUndecodable -20007, kBadSignature -20010, kBadAlgorithm -20033,
// kNoSignerCertificate -20009; any other condition is `otherwise` (the step's general code,
// e.g. -20020 for signing, -20021 for verifying).
ErrorCode ServiceCode(platform::crypt::CryptError error, ErrorCode otherwise);

// "<step>: <the layer's ErrorText>", and the layer's own detail after it when it gave one.
std::string CryptDetail(std::string_view step, const Failure<platform::crypt::CryptError>& cause);

// `cause` reported with the service's `code`.
Failure<ErrorCode> AsServiceFailure(ErrorCode code, std::string_view step,
                                    const Failure<platform::crypt::CryptError>& cause);

// `cause` reported with the code ServiceCode chooses.
Failure<ErrorCode> MapCryptFailure(std::string_view step,
                                   const Failure<platform::crypt::CryptError>& cause,
                                   ErrorCode otherwise);

}  // namespace quilmark::platform::crypt
