#include "service/common/object_identifiers.h"

#include <cstdint>
#include <limits>

namespace quilmark::oid {

std::vector<int> OidArcs(std::string_view dotted) {
    std::vector<int> arcs;
    int64_t arc = 0;
    bool digits = false;
    for (char c : dotted) {
        if (c == '.') {
            if (!digits) return {};
            arcs.push_back(static_cast<int>(arc));
            arc = 0;
            digits = false;
        } else if (c >= '0' && c <= '9') {
            arc = arc * 10 + (c - '0');
            if (arc > std::numeric_limits<int>::max()) return {};
            digits = true;
        } else {
            return {};
        }
    }
    if (!digits) return {};
    arcs.push_back(static_cast<int>(arc));
    return arcs;
}

std::string DottedOid(const std::vector<int>& arcs) {
    std::string text;
    for (int arc : arcs) {
        if (!text.empty()) text += '.';
        text += std::to_string(arc);
    }
    return text;
}

}  // namespace quilmark::oid
