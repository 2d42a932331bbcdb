#include "service/platform/crypt/provider_table.h"

#include <strings.h>

#include <string>

namespace quilmark::crypt {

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

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::span<const ProviderInfo> AllProviders() {
    return kProviders;
}

const ProviderInfo* FindProviderByName(std::string_view name) {
    for (const auto& provider : kProviders) {
        if (SameName(provider.name, name)) return &provider;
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
        {"1.2.840.113549.2.5", kCalgMd5},
        {"1.3.14.3.2.26", kCalgSha1},
        {"2.16.840.1.101.3.4.2.1", kCalgSha256},
        {"1.2.156.10197.1.401", kCalgSm3},
    };
    for (const auto& entry : kDigests) {
        if (entry.oid == oid) return entry.algId;
    }
    return std::nullopt;
}

}  // namespace quilmark::crypt
