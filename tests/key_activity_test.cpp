// The activity record's fields: who sent a request, and a line that stays one readable line
// whatever a certificate's name holds.
#include "service/operation/key_activity.h"

#include <gtest/gtest.h>

#include <string>

namespace quilmark {
namespace {

// A bare subclass of the server base, only so that a request object can be made; Operate() answers
// an empty reply because only the header fields are read here.
class Request : public operation::CWebServerBase {
  public:
    operation::HttpReply Operate() override { return {}; }
};

TEST(KeyActivity, OriginComesFromOriginThenRefererElseLocalProgram) {
    struct Case {
        const char* origin;
        const char* referer;
        const char* expected;
    } cases[] = {
        {"https://ebank.example.com", "https://other.example/x", "https://ebank.example.com"},
        {"", "https://ebank.example.com:8443/pay/form.html?x=1", "https://ebank.example.com:8443"},
        {"", "http://localhost:8080", "http://localhost:8080"},
        {"", "", "local program"},
    };
    for (const Case& c : cases) {
        Request request;
        request.originHeader = c.origin;
        request.refererHeader = c.referer;
        EXPECT_EQ(operation::RequestOrigin(request), c.expected) << c.origin << " " << c.referer;
    }
}

TEST(KeyActivity, FieldsThatCouldBreakTheLineAreEncoded) {
    // The subject holds the field separator '|', quotes, '%' and CR LF; each becomes a %XX escape,
    // while spaces and '=' stay.
    operation::KeyUse use{"CN=A|B 'x' 100%\r\nN=1", "0A1B 2C"};
    EXPECT_EQ(operation::KeyActivityMessage("local program", "/QMAttachedSign", use, "0"),
              "local program | /QMAttachedSign | CN=A%7CB %27x%27 100%25%0D%0AN=1 | 0A1B 2C | 0");
    // Empty fields are written as "-" so that every line keeps its five fields.
    EXPECT_EQ(operation::KeyActivityMessage("", "/QMSkfRawSign", {"", ""}, "-20201"),
              "- | /QMSkfRawSign | - | - | -20201");
}

}  // namespace
}  // namespace quilmark
