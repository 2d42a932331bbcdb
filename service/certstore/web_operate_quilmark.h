#pragma once
// The operation class of family 0: signing, envelopes, files, encodings and service control over
// the certificates of the user's stores. The class only dispatches; each operation lives with
// the code of its concern.

#include <cstdint>
#include <span>
#include <string>

#include "service/common/error_code.h"
#include "service/http/web_server_base.h"

namespace quilmark {

class CWebOperateQuilmark : public CWebServerBase {
  public:
    CWebOperateQuilmark();

    // Runs the operation numbered operationIndex (its path's index in the family list) and
    // returns the reply. Numbers the family does not handle answer the empty member object.
    std::string Operate() override;

    // The folder into which form operations unpack the files they carry: the roaming
    // application-data folder followed by "/cache" (not created here).
    std::string cacheDir;
    // A grade-2 SignedData of at least this many octets is returned in gzip form.
    int32_t compressThreshold = 5242880;

    // The parameter `name`, or failure -20001 when it is empty or absent.
    std::string RequiredParam(const std::string& name) const;

    // The grade named by the text of "PortGrade": 1 or 2, else failure -20084.
    static int PortGrade(const std::string& text);

    // Runs `work`; an OperationFailure it raises becomes the "errorCode" member.
    template <typename Work>
    void Guarded(Work&& work) {
        try {
            work();
        } catch (const OperationFailure& failure) {
            SetReplyMember("errorCode", std::to_string(failure.code().value()));
        }
    }
};

// The bytes of a parameter's text exactly as the page sent them.
inline std::span<const uint8_t> AsOctets(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Set by "/QMSetCertEnrollShowErrMsg"; read by the enrolment bridge.
extern int32_t showEnrollErrorWindow;

}  // namespace quilmark
