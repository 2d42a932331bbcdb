#include "control/resources.h"

#include "control/identifiers.h"

namespace quilmark::control {

namespace {

struct StringResource {
    uint32_t id;
    const char16_t* text;
};

constexpr StringResource kStrings[] = {
    {kProjectNameResource, u"OrvexDravikPComPort"},
    {kVersionResource, u"Version : OrvexDravikPComPort 1.0.2.1 Build 20200828"},
};

}  // namespace

const char16_t* LoadStringResource(uint32_t id) {
    for (const StringResource& entry : kStrings) {
        if (entry.id == id) return entry.text;
    }
    return nullptr;
}

}  // namespace quilmark::control
