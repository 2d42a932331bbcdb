#pragma once
// Message functions over the user's stores, as CryptSignMessage, CryptVerifyMessageSignature,
// CryptVerifyDetachedMessageSignature, CryptHashMessage, CryptEncryptMessage,
// CryptDecryptMessage and CryptDecryptAndVerifyMessageSignature offer them to the service.
// Messages are DER-encoded PKCS #7 / CMS ContentInfo structures. Signing and enveloping take
// RSA certificates; an SM2 signer or recipient is refused as kBadAlgorithm (the service builds
// its SM2 messages itself).

#include <span>
#include <string_view>
#include <vector>

#include "service/platform/crypt/cert_store.h"
#include "service/platform/crypt/crypt_result.h"

namespace quilmark::platform::crypt {

// A SignedData with one signer and no authenticated attributes, the signer's certificate
// included, the content inside or (detached) left out. The key is the certificate's, found
// through its key-provider information (kNoKeyProperty without one); the digest is named by
// its object identifier (MD5, SHA-1, SHA-256; kBadAlgorithm for any other).
Result<Bytes> SignMessage(const Certificate& signer, std::string_view digestOid,
                          std::span<const uint8_t> content, bool detached);

struct VerifiedMessage {
    Certificate signer;  // taken from the message
    Bytes content;       // the carried content (attached), or the detached content
    // Every certificate the message carries (the signer's among them), as candidates for the
    // issuers of the signer's chain.
    std::vector<Certificate> certificates;
};

// Verifies the first signer of a SignedData that carries its content. The signer certificate
// must be in the message (kNoSignerCertificate); its chain is not checked here.
Result<VerifiedMessage> VerifyAttachedMessage(std::span<const uint8_t> message);
// The same for a detached SignedData and its content.
Result<VerifiedMessage> VerifyDetachedMessage(std::span<const uint8_t> message,
                                              std::span<const uint8_t> content);

// The digest of `content` under the digest named by its object identifier (MD5, SHA-1,
// SHA-256, SM3); kBadAlgorithm for any other.
Result<Bytes> HashMessage(std::string_view digestOid, std::span<const uint8_t> content);

// An EnvelopedData for one recipient certificate, the content encrypted with the cipher named
// by its object identifier: 3DES 1.2.840.113549.3.7, DES 1.3.14.3.2.7, RC2 1.2.840.113549.3.2
// (128-bit key), AES-128/192/256-CBC 2.16.840.1.101.3.4.1.2/.22/.42; kBadAlgorithm for any
// other.
Result<Bytes> EncryptMessage(const Certificate& recipient, std::string_view cipherOid,
                             std::span<const uint8_t> content);

struct DecryptedMessage {
    Bytes content;
    Certificate recipient;  // the store's certificate whose key opened the envelope
};

// Opens an EnvelopedData with the key of a certificate of `store` that matches a recipient
// (kNoDecryptionCertificate when none has a usable key).
Result<DecryptedMessage> DecryptMessage(std::span<const uint8_t> envelope, const CertStore& store);
// The same with the user's MY store.
Result<DecryptedMessage> DecryptMessage(std::span<const uint8_t> envelope);

struct DecryptedVerifiedMessage {
    Bytes content;
    Certificate recipient;
    Certificate signer;
};

// Opens an envelope through MY and verifies the attached SignedData inside it.
Result<DecryptedVerifiedMessage> DecryptAndVerifyMessage(std::span<const uint8_t> envelope);

// The object identifier of a cipher the layer knows by name ("3DES", "AES-256-CBC", ...).
std::string_view CipherOidByName(std::string_view name);

}  // namespace quilmark::platform::crypt