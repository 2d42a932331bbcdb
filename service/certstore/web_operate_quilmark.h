#pragma once
// The operation class of family 0: signing, envelopes, files, encodings and service control over
// the certificates of the user's stores. The class only dispatches; each operation lives with
// the code of its concern.

#include <cstdint>
#include <span>
#include <string>

#include "service/common/error_code.h"
#include "service/operation/family_table.h"
#include "service/operation/web_server_base.h"

namespace quilmark::certstore {

class CWebOperateQuilmark : public operation::CWebServerBase {
  public:
    CWebOperateQuilmark();

    // The family's endpoints; a path's position is its operation number.
    static operation::FamilyTable<CWebOperateQuilmark> Table();

    // Runs the operation numbered operationIndex (its path's position in Table()) and returns
    // the reply.
    operation::HttpReply Operate() override;

    // The folder into which form operations unpack the files they carry: the roaming
    // application-data folder followed by "/cache" (not created here).
    std::string cacheDir;
    // A grade-2 SignedData of at least this many octets is returned in gzip form.
    int32_t compressThreshold = 5242880;
};

// The bytes of a parameter's text exactly as the page sent them.
inline std::span<const uint8_t> AsOctets(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace quilmark::certstore
