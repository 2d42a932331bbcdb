#pragma once
// What the enrolment tests share: the built reference library, its test switches set for the
// life of an object, its call trace, and the real program with or without the library.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "service/common/base64.h"
#include "testing/pki/test_pki.h"
#include "testing/run_program.h"
#include "testing/scoped_profile.h"
#include "testing/service_process.h"
#include "tests/cert_service_fixture.h"

namespace quilmark::enrolltest {

// The reference library of this build, where the service finds it beside the program.
inline std::string BuildDirectory() {
    return std::string(QUILMARK_BINARY_DIR) + "/";
}
inline std::string ReferenceLibrary() {
    return BuildDirectory() + "x86/Merovant.so";
}

// Sets an environment variable while the object lives.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// The lines of a MEROVANT_TRACE file.
inline std::vector<std::string> TraceLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream text(quilmark::testing::ReadFileText(path));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

using test::Params;

// Octets held in a string, to Base64 and back; text that is not Base64 fails the test.
inline std::string Base64Of(const std::string& octets) {
    return certstore::Base64Encode(std::vector<uint8_t>(octets.begin(), octets.end()));
}
inline std::string OctetsOf(const std::string& base64) {
    auto octets = certstore::Base64Decode(base64);
    EXPECT_TRUE(octets.ok());
    if (!octets.ok()) return {};
    return std::string(octets.value().begin(), octets.value().end());
}

// A test of the reference library through its bridge, in a profile of its own, with the test
// PKI and the openssl command line at hand.
class LibraryTest : public ::testing::Test {
  protected:
    static const testing::TestPki& pki() { return testing::TestPki::Shared(); }
    std::string Path(const std::string& leaf) const { return profile_.folder() + "/" + leaf; }

    // Runs openssl; the test fails when it does.
    std::string Openssl(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), "openssl");
        auto run = testing::RunProgram(args, input);
        EXPECT_EQ(run.exitCode, 0) << args[1] << ": " << run.err;
        return run.out;
    }
    // The DER of a PEM certificate.
    std::string DerOfPem(const std::string& pem) {
        testing::WriteFileText(Path("in.pem"), pem);
        Openssl({"x509", "-in", Path("in.pem"), "-outform", "DER", "-out", Path("out.der")});
        return testing::ReadFileText(Path("out.der"));
    }

    testing::ScopedProfile profile_;
};

// Builds the service for this build's program, with the reference library beside it or not.
inline std::unique_ptr<testing::ServiceProcess> MakeService(bool withLibrary) {
    testing::ServiceOptions options;
    options.program = QUILMARK_PROGRAM;
    options.sourceDir = QUILMARK_SOURCE_DIR;
    options.withEnrollLibrary = withLibrary;
    return std::make_unique<testing::ServiceProcess>(options);
}

// Starts `service`; nullptr (and a test failure) when it does not start.
inline std::unique_ptr<testing::ServiceProcess> Started(
    std::unique_ptr<testing::ServiceProcess> service) {
    if (!service->Start()) {
        ADD_FAILURE() << "the service did not start: " << service->LogText();
        return nullptr;
    }
    return service;
}

inline std::unique_ptr<testing::ServiceProcess> StartService(bool withLibrary) {
    return Started(MakeService(withLibrary));
}

// A path's reply when no library is beside the program.
struct MissingCase {
    const char* name;
    const char* path;
    Params params;
    const char* reply;
};

// Prints as its name, so test listings are the same on every run.
inline void PrintTo(const MissingCase& c, std::ostream* out) {
    *out << c.name;
}

// POSTs the pairs form-encoded and returns the body without the writer's closing line break.
inline std::string Post(const testing::ServiceProcess& service, const std::string& path,
                        const Params& params) {
    std::string reply = test::FormPost(service, path, params);
    if (!reply.empty() && reply.back() == '\n') reply.pop_back();
    return reply;
}

// A table of MissingCase against the real program without the library, one service for the
// suite.
class WithoutLibrary : public ::testing::TestWithParam<MissingCase> {
  protected:
    static void SetUpTestSuite() { service_ = StartService(false); }
    static void TearDownTestSuite() { service_.reset(); }
    // The case's path answers the case's reply.
    static void ExpectReply(const MissingCase& c) {
        ASSERT_NE(service_, nullptr);
        EXPECT_EQ(Post(*service_, c.path, c.params), c.reply);
    }
    static inline std::unique_ptr<testing::ServiceProcess> service_;
};

}  // namespace quilmark::enrolltest
