#pragma once
// One real service per test suite with the shared test PKI installed in its profile, and a
// form POST helper. Tests of one suite share the service and therefore its certificate list:
// each test asks for the list it needs.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/pki/test_pki.h"
#include "testing/service_process.h"

namespace quilmark::test {

using Params = std::vector<std::pair<std::string, std::string>>;

// POSTs the pairs to `service` form-encoded (every byte but letters and digits as %XX, so
// blanks stay blanks) and returns the body.
inline std::string FormPost(const testing::ServiceProcess& service, const std::string& path,
                            const Params& params) {
    std::string body;
    for (const auto& [name, value] : params) {
        if (!body.empty()) body += '&';
        body += name + "=";
        for (unsigned char c : value) {
            if (std::isalnum(c)) {
                body += static_cast<char>(c);
            } else {
                char escaped[4];
                std::snprintf(escaped, sizeof escaped, "%%%02X", c);
                body += escaped;
            }
        }
    }
    std::string file = service.directory() + "/request-body";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << body;
    return service
        .Curl({"-H", "Expect:", "-H", "Content-Type: application/x-www-form-urlencoded",
               "--data-binary", "@" + file, service.Url(path)})
        .out;
}

class CertServiceFixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        StartSharedService([] {});
    }

    // Starts the suite's service. Its folder is written first; the PKI, then whatever `prepare`
    // adds, go into the service's own profile before it starts. `extraPortIni` is appended to
    // its port file.
    template <class Prepare>
    static void StartSharedService(Prepare prepare, const std::string& extraPortIni = "") {
        testing::ServiceOptions options;
        options.program = QUILMARK_PROGRAM;
        options.sourceDir = QUILMARK_SOURCE_DIR;
        options.extraPortIni = extraPortIni;
        service_ = std::make_unique<testing::ServiceProcess>(options);
        ASSERT_TRUE(service_->Prepare());
        InstallIntoServiceProfile();
        prepare();
        ASSERT_TRUE(service_->Start()) << service_->LogText();
    }
    static void TearDownTestSuite() { service_.reset(); }

    static const testing::TestPki& Pki() { return testing::TestPki::Shared(); }

    // Runs `change` with this process's profile variables pointing at the service's profile.
    template <class Change>
    static void InServiceProfile(Change change) {
        std::optional<std::string> oldHome, oldData;
        if (const char* v = std::getenv("HOME")) oldHome = v;
        if (const char* v = std::getenv("XDG_DATA_HOME")) oldData = v;
        setenv("HOME", service_->directory().c_str(), 1);
        setenv("XDG_DATA_HOME", (service_->directory() + "/data").c_str(), 1);
        change();
        if (oldHome)
            setenv("HOME", oldHome->c_str(), 1);
        else
            unsetenv("HOME");
        if (oldData)
            setenv("XDG_DATA_HOME", oldData->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

    static void InstallIntoServiceProfile() {
        const testing::TestPki& pki = Pki();
        InServiceProfile([&] { pki.Install(); });
    }

    // POSTs the pairs form-encoded to the suite's service and returns the body.
    static std::string Post(const std::string& path, const Params& params) {
        return FormPost(*service_, path, params);
    }

    static inline std::unique_ptr<testing::ServiceProcess> service_;
};

}  // namespace quilmark::test
