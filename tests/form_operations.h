#pragma once
// Helpers for tests of the form-file operations against the real program: form request
// records, sealing a form into an envelope and the cache folder unpacked files land in.

#include <cstdio>
#include <string>

#include "tests/listed_operations.h"

namespace quilmark::test {

inline constexpr const char* kFormAes256 = "2.16.840.1.101.3.4.1.42";

// One record of a form request text: two digits of type, 31 of length, the content.
inline std::string FormRecord(int type, const std::string& content) {
    char header[34];
    std::snprintf(header, sizeof header, "%02d%031zu", type, content.size());
    return header + content;
}

class FormOperations : public ListedOperations {
  protected:
    static std::string CacheDir() {
        return service_->directory() + "/data/orvex-quilmark/Roaming/cache";
    }
    // "/QMFormFileEncryptedEnvelop" of the request text to the test user's exchange certificate.
    static std::string Seal(const std::string& requestText) {
        return Post("/QMFormFileEncryptedEnvelop",
                    {{"PlainText", requestText},
                     {"CertIndex", ListOne(Pki().userExchange.subject)},
                     {"SymmetryArithmetic", kFormAes256}});
    }
    static std::string Open(const std::string& envelope) {
        return Post("/QMFormFileDecryptedEnvelop", {{"envelopedMsg", envelope}});
    }
};

}  // namespace quilmark::test
