#include "service/platform/crypt/provider_table.h"

#include <string>

#include "service/common/ascii.h"
#include "service/common/object_identifiers.h"

namespace quilmark::platform::crypt {

namespace {

constexpr ProviderInfo kProviders[] = {
    {"Microsoft Base Cryptographic Provider v1.0", kProvRsaFull, KeyFamily::kRsa},
    {kEnhancedProvider, kProvRsaFull, KeyFamily::kRsa},
    {"Microsoft Strong Cryptographic Provider", kProvRsaFull, KeyFamily::kRsa},
    {kAesProvider, kProvRsaAes, KeyFamily::kRsa},
    {"Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)", kProvRsaAes,
     KeyFamily::kRsa},
    {kSm2Provider, kProvRsaFull, KeyFamily::kSm2},
};

}  // namespace

std::span<const ProviderInfo> AllProviders() {
    return kProviders;
}

const ProviderInfo* FindProviderByName(std::string_view name) {
    for (const auto& provider : kProviders) {
        if (EqualsIgnoreAsciiCase(provider.name, name)) return &provider;
    }
    return nullptr;
}

const ProviderInfo* FindProvider(std::string_view name, uint32_t type) {
    const ProviderInfo* provider = FindProviderByName(name);
    return provider != nullptr && provider->type == type ? provider : nullptr;
}

bool ProviderHasHash(const ProviderInfo& provider, uint32_t algId) {
    if (provider.family == KeyFamily::kSm2) return algId == kCalgSm3;
    switch (algId) {
        case kCalgMd5:
        case kCalgSha1:
            return true;
        case kCalgSha256:
            return provider.type == kProvRsaAes;
        default:
            return false;
    }
}

std::optional<uint32_t> DigestOidToAlgId(std::string_view oid) {
    struct Entry {
        std::string_view oid;
        uint32_t algId;
    };
    static constexpr Entry kDigests[] = {
        {oid::kMd5, kCalgMd5},
        {oid::kSha1, kCalgSha1},
        {oid::kSha256, kCalgSha256},
        {oid::kSm3, kCalgSm3},
    };
    for (const auto& entry : kDigests) {
        if (entry.oid == oid) return entry.algId;
    }
    return std::nullopt;
}

}  // namespace quilmark::platform::crypt