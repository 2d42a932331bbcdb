#pragma once
// SM2 and SM3 as the software token needs them, on OpenSSL 3: key pairs, the signer's Z value
// of GM/T 0009, signatures over a given 32-octet digest, SM2 encryption in C1 C3 C2 order, and
// the conversions to and from the SKF blobs.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "service/platform/crypt/openssl_ptr.h"
#include "service/usbkey/skf_api.h"

namespace quilmark::skftoken {

using Coordinate = std::array<uint8_t, 32>;

struct Sm2Point {
    Coordinate x{}, y{};
};

struct Sm2Ciphertext {
    Sm2Point c1;
    Coordinate c3{};
    std::vector<uint8_t> c2;
};

platform::crypt::EvpPkeyPtr GenerateSm2Key();
// The key's public point; nullopt when the key is not an SM2 key.
std::optional<Sm2Point> PublicPoint(EVP_PKEY* key);
// An SM2 public key from its point; null when the point is not on the curve.
platform::crypt::EvpPkeyPtr PublicKeyFromPoint(const Sm2Point& point);
// An SM2 key pair from the 32-octet private scalar.
platform::crypt::EvpPkeyPtr KeyFromPrivate(std::span<const uint8_t> scalar);
std::optional<Coordinate> PrivateScalar(EVP_PKEY* key);
bool IsSm2Key(EVP_PKEY* key);

// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA); ID at most 8191 octets.
std::optional<Coordinate> SignerZ(const Sm2Point& publicPoint, std::span<const uint8_t> id);

// The SM2 signature (r, s) of the digest e as given (no hashing here).
bool SignDigest(EVP_PKEY* key, std::span<const uint8_t> digest, Coordinate* r, Coordinate* s);
bool VerifyDigest(EVP_PKEY* key, std::span<const uint8_t> digest, const Coordinate& r,
                  const Coordinate& s);

// GM/T 0003.4 encryption and decryption (KDF with SM3, counter from 1).
std::optional<Sm2Ciphertext> Sm2Encrypt(EVP_PKEY* publicKey, std::span<const uint8_t> message);
std::optional<std::vector<uint8_t>> Sm2Decrypt(EVP_PKEY* privateKey,
                                               const Sm2Ciphertext& ciphertext);

// Blob conversions: coordinates right-aligned in the 64-octet fields.
ECCPUBLICKEYBLOB ToPublicBlob(const Sm2Point& point);
// nullopt when BitLen is not 256 or the 32 leading octets of a field are not zero.
std::optional<Sm2Point> FromPublicBlob(const ECCPUBLICKEYBLOB& blob);
void ToSignatureBlob(const Coordinate& r, const Coordinate& s, ECCSIGNATUREBLOB* blob);
bool FromSignatureBlob(const ECCSIGNATUREBLOB& blob, Coordinate* r, Coordinate* s);
// Writes into a caller's blob with room for ciphertext.c2.size() cipher octets.
void ToCipherBlob(const Sm2Ciphertext& ciphertext, ECCCIPHERBLOB* blob);
// Reads a blob of CipherLen cipher octets (the caller vouches for the room; at most maxCipher).
std::optional<Sm2Ciphertext> FromCipherBlob(const ECCCIPHERBLOB& blob, size_t maxCipher);

// SM4 in ECB or CBC, whole blocks or PKCS #7 padding.
std::optional<std::vector<uint8_t>> Sm4Crypt(bool encrypt, bool cbc, bool pad,
                                             std::span<const uint8_t> key,
                                             std::span<const uint8_t> iv,
                                             std::span<const uint8_t> input);

}  // namespace quilmark::skftoken
