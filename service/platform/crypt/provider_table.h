#pragma once
// The software providers the layer offers, by name and type, and the identifiers they share
// with the Windows crypto functions.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quilmark::platform::crypt {

inline constexpr uint32_t kProvRsaFull = 1;
inline constexpr uint32_t kProvRsaAes = 24;

// Key specifications of a container's two keys.
inline constexpr uint32_t kAtKeyExchange = 1;
inline constexpr uint32_t kAtSignature = 2;

// Hash algorithm identifiers.
inline constexpr uint32_t kCalgMd5 = 0x8003;
inline constexpr uint32_t kCalgSha1 = 0x8004;
inline constexpr uint32_t kCalgSha256 = 0x800C;
inline constexpr uint32_t kCalgSm3 = 0x800F;  // SM3 of the SM2 provider

inline constexpr std::string_view kEnhancedProvider =
    "Microsoft Enhanced Cryptographic Provider v1.0";
inline constexpr std::string_view kAesProvider =
    "Microsoft Enhanced RSA and AES Cryptographic Provider";
// Our own SM2 provider. It registers with type PROV_RSA_FULL, as the SM2 providers that
// certification authorities ship for Windows do, so that callers that acquire a key's
// provider with type 1 find it.
inline constexpr std::string_view kSm2Provider = "Orvex Quilmark SM2 Cryptographic Provider";

// Keys of RSA providers share one set of containers, SM2 keys have their own.
enum class KeyFamily { kRsa, kSm2 };

struct ProviderInfo {
    std::string_view name;
    uint32_t type;
    KeyFamily family;
};

// The provider of that name (compared without regard to case) and type; nullptr when there is
// none or the type is not the provider's.
const ProviderInfo* FindProvider(std::string_view name, uint32_t type);

// Every provider of the layer, in a fixed order.
std::span<const ProviderInfo> AllProviders();

// The provider of that name whatever its type; nullptr when unknown.
const ProviderInfo* FindProviderByName(std::string_view name);

// Whether the provider offers the hash algorithm: MD5 and SHA-1 in every RSA provider, SHA-256
// only in the RSA-and-AES ones (type 24), SM3 (0x800F) only in the SM2 provider.
bool ProviderHasHash(const ProviderInfo& provider, uint32_t algId);

// CertOIDToAlgId for the digests the service uses: MD5, SHA-1, SHA-256, SM3.
std::optional<uint32_t> DigestOidToAlgId(std::string_view oid);

}  // namespace quilmark::platform::crypt