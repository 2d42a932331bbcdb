#pragma once
// What the reference enrolment library does, over the certificate layer and OpenSSL. Texts are
// UTF-8; every failure throws LibraryError with the text getEnrollError then gives.
//
// Formats of this library:
//   - Certificates, PKCS #7, PKCS #10, PFX, signatures and cipher texts travel as Base64 of
//     their DER (either alphabet, line breaks and PEM armour accepted on input; standard
//     alphabet, one line, on output).
//   - Keys are RSA keys in containers of the layer's RSA providers; an empty container name
//     means the library's current container (the one last created, generated or used).
//   - Signatures are PKCS #1 v1.5 over the UTF-8 octets of the plain text, most significant
//     octet first; cipher texts are PKCS #1 v1.5 encryptions of those octets.
//   - rsa_csp_genEncKeyPair gives the Base64 SubjectPublicKeyInfo of a temporary RSA key pair.
//     An encryption certificate imported with an encrypted private key carries it as
//     EncPrikey = Base64(IV(16) || AES-CBC(PKCS #8 DER of the key)) under the AES key in
//     UKEK = Base64(RSA PKCS #1 v1.5 encryption of the 16, 24 or 32 key octets) for the
//     temporary key pair (or, without one, the container's signature key).
//   - Times for compareCertTime: "YYYY-MM-DD HH:MM:SS" (optionally followed by "GMT"),
//     "YYYYMMDDHHMMSSZ" or "YYMMDDHHMMSSZ"; the answer is -1, 0 or 1.
//   - The secure authorisation code is Base64(HMAC-SHA-256 keyed with the authorisation
//     code over the reference number followed by the DER of the PKCS #10 request).
//   - Certificate information lists hold: [provider, container,] DN, issuer, start date,
//     end date (both "YYYY-MM-DD HH:MM:SSGMT"), serial number (grouped hexadecimal), and the
//     purpose: "Signature", "Encryption" or "Signature,Encryption" from the key usage.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "service/platform/crypt/cert_store.h"
#include "service/platform/crypt/key_container.h"
#include "service/platform/crypt/openssl_ptr.h"
#include "service/platform/crypt/provider_table.h"
#include "testing/merovant/merovant_support.h"

namespace merovant::work {

// Shared with the SM2 functions.
// The octets of Base64 `text` (either alphabet, line breaks and PEM armour lines allowed);
// `what` names the input in the error text. Empty or bad Base64 fails.
std::vector<uint8_t> FromBase64(const std::string& text, const char* what);
// Standard alphabet, one line.
std::string ToBase64(std::span<const uint8_t> octets);
// The certificate of Base64 DER text.
quilmark::platform::crypt::Certificate CertificateFromBase64(const std::string& text);
// The X.509 name of a DN text in the syntax SplitDistinguishedName reads ("CN=a, O=b").
quilmark::platform::crypt::X509NamePtr BuildName(const std::string& dn);

// The names of the certificate layer's providers of `family`, in table order.
std::vector<std::string> ProviderNames(quilmark::platform::crypt::KeyFamily family);
// The provider of that name when it is of `family`; null otherwise.
const quilmark::platform::crypt::ProviderInfo* ProviderNamed(
    quilmark::platform::crypt::KeyFamily family, const std::string& name);
// A family's key containers as the library keeps them: the certificate layer's key family, the
// state file of its selected provider and current container, and the words of its failure
// texts.
struct ContainerFamily {
    quilmark::platform::crypt::KeyFamily family;
    const char* stateFile;      // below LibraryState::Folder()
    const char* familyName;     // "RSA", "SM2"
    const char* containerWord;  // "container", "SM2 container"

    LibraryState State() const { return LibraryState::Load(stateFile); }
    void SelectProvider(const std::string& name) const;
    void MakeCurrent(const std::string& container) const;
    // The container named, or the current one for "", made the current one.
    quilmark::platform::crypt::KeyContainer Use(const std::string& name) const;
    // A new container of that name, made the current one.
    void Create(const std::string& container) const;
    // A new container of a new name, made the current one; its name.
    std::string CreateNew() const;
    // Deletes the container named (`provider`, when given, must be of the family); its name.
    // An empty name fails.
    std::string Delete(const std::string& provider, const std::string& container) const;
};

// The certificates in MY bound to a container of a provider of `family`, in store order.
std::vector<quilmark::platform::crypt::Certificate> BoundCertificates(
    quilmark::platform::crypt::KeyFamily family);
// Provider, container and CertificateInfo of the one at `index` of those.
std::vector<std::string> BoundCertificateInfoAt(quilmark::platform::crypt::KeyFamily family,
                                                int32_t index);

// Table A utilities.
std::vector<std::pair<std::string, std::string>> SplitDistinguishedName(const std::string& dn);
int32_t CompareTimes(const std::string& first, const std::string& second);
std::string SecureAuthCode(const std::string& refNo, const std::string& authCode,
                           const std::string& p10);
std::vector<std::string> CertificateInfo(const std::string& cert);
std::string CertificateFromPkcs7(const std::string& p7);

// RSA key providers.
void SelectProvider(const std::string& provider);
int32_t CountCertificates();
std::vector<std::string> CertificateInfoAt(int32_t index);
void CreateContainer(const std::string& container);
void DeleteContainer(const std::string& provider, const std::string& container);
std::string NewContainer();
// New container and its PKCS #10: {container, request}.
std::vector<std::string> NewContainerRequest(bool sign, int32_t keySize, const std::string& dn,
                                             const std::string& digestOid,
                                             const std::string& publicKeyOid,
                                             const std::string& signatureOid);
std::string NewRequest(const std::string& container, bool sign, int32_t keySize,
                       const std::string& dn, const std::string& digestOid,
                       const std::string& publicKeyOid, const std::string& signatureOid);
std::string NewEncryptionKeyPair();
void DeleteEncryptionKeyPair();
void ImportToStore(const std::string& cert, bool root);
// The number of certificates removed (at least one).
int32_t DeleteFromStores(const std::string& issuer, const std::string& serial);
// Binds the certificate to the container's key that matches it.
void ImportCertificate(const std::string& container, const std::string& cert,
                       const std::string& encPrivateKey, const std::string& ukek);
void ImportPkcs7(const std::string& container, const std::string& p7,
                 const std::string& encPrivateKey, const std::string& ukek);
// keySpec 2 signature, 1 exchange.
std::string ExportCertificate(const std::string& container, uint32_t keySpec);
std::string ExportPfx(const std::string& issuer, const std::string& serial,
                      const std::string& password);
std::string ExportContainerPfx(const std::string& container, bool signCert,
                               const std::string& password);
std::string Sign(const std::string& container, const std::string& plainText,
                 const std::string& digestOid);
bool Verify(const std::string& container, const std::string& plainText,
            const std::string& digestOid, const std::string& signature);
std::string Encrypt(const std::string& container, const std::string& plainText);
std::string Decrypt(const std::string& container, const std::string& cipherText);

}  // namespace merovant::work
