#pragma once
// Helpers for tests that run list-based operations against the real program: reading members
// of a one-object reply, listing chosen certificates of the test PKI, and Base64 in and out.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "service/common/base64.h"
#include "service/common/text_codec.h"
#include "tests/cert_service_fixture.h"

namespace quilmark::test {

// The value of a text member of a one-object reply, or "" when it is absent.
inline std::string Member(const std::string& body, const std::string& name) {
    std::string key = "\"" + name + "\":\"";
    size_t at = body.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    return body.substr(at, body.find('"', at) - at);
}

// The octets of a web-safe or standard Base64 text.
inline std::vector<uint8_t> FromBase64(std::string text) {
    FromWebSafeBase64(text);
    auto octets = Base64Decode(text);
    EXPECT_TRUE(octets.ok()) << text;
    return octets.ok() ? std::move(octets).value() : std::vector<uint8_t>();
}

inline std::string AsText(const std::vector<uint8_t>& octets) {
    return std::string(octets.begin(), octets.end());
}

class ListedOperations : public CertServiceFixture {
  protected:
    void SetUp() override { SetCache(true); }

    static void SetCache(bool on) {
        ASSERT_EQ(Post("/QMSetCertsListInfoCache", {{"IsStore", on ? "true" : "false"}}),
                  R"([{"errorCode":"0"}])");
    }

    // Lists the certificates of `store` whose subjects are `subjects` and returns each one's
    // position as text, by subject.
    static std::map<std::string, std::string> List(const std::string& store,
                                                   const std::vector<std::string>& subjects) {
        std::string patterns;
        for (const auto& subject : subjects) patterns += (patterns.empty() ? "" : "|") + subject;
        std::string list =
            Post("/QMGetCertsListInfo", {{"CertStore", store}, {"defultDN", patterns}});
        std::map<std::string, std::string> positions;
        for (const auto& subject : subjects) {
            size_t at = list.find("{\"certDN\":\"" + PercentEncodeTwice(subject) + "\"");
            EXPECT_NE(at, std::string::npos) << subject << " not in " << list;
            if (at == std::string::npos) continue;
            positions[subject] =
                std::to_string(std::count(list.begin(), list.begin() + static_cast<long>(at), '{'));
        }
        return positions;
    }

    // Lists the one certificate and returns its position.
    static std::string ListOne(const std::string& subject, const std::string& store = "MY") {
        return List(store, {subject})[subject];
    }

    // A file in the user's home with these octets, where a page may name it; returns its path.
    static std::string WriteFile(const std::string& name, const std::string& octets) {
        std::string path = service_->home() + "/" + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << octets;
        return path;
    }
};

}  // namespace quilmark::test
