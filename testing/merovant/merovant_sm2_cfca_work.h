#pragma once
// What the reference enrolment library's sm_csp_cfca_ functions do: SM2 keys in the key
// containers of the certificate layer's SM2 provider, over OpenSSL. Texts are UTF-8; every
// failure throws LibraryError with the text getEnrollError then gives.
//
// Formats (Base64, certificates and the certificate information lists as merovant_work.h says):
//   - Keys are SM2 keys (EC keys on the SM2 curve). A public key travels as the Base64 DER
//     SubjectPublicKeyInfo: id-ecPublicKey (1.2.840.10045.2.1) with the SM2 curve
//     1.2.156.10197.1.301 as its parameters.
//   - A container's signing key has key specification 2, its encryption key specification 1.
//     An empty container name means the SM2 family's current container (the one last created,
//     generated or used), kept apart from the RSA functions' one.
//   - PKCS #10 requests: the subject from the DN text (the syntax SplitDistinguishedName
//     reads), the signing key's SubjectPublicKeyInfo, signed SM2-with-SM3 (1.2.156.10197.1.501,
//     parameters absent) over SM3(Z || CertificationRequestInfo), Z with the default identity
//     "1234567812345678" (GM/T 0009).
//   - Every request comes with the public key of a fresh temporary SM2 key pair (the
//     encryption key pair's public key). The library keeps its private key for the container
//     until an encryption certificate is imported into it or the container is deleted.
//   - Signatures: the Base64 DER SEQUENCE { r INTEGER, s INTEGER } (minimal INTEGERs) over
//     SM3(Z || M), M the UTF-8 octets of the plain text, Z with the default identity.
//   - The encrypted private key of an encryption certificate is the Base64 DER of the GM/T 0009
//     SM2EnvelopedKey:
//         SEQUENCE { symAlgID AlgorithmIdentifier (SM4-ECB 1.2.156.10197.1.104.1, parameters
//                                absent or NULL),
//                    symEncryptedKey SM2Cipher (SEQUENCE { x INTEGER, y INTEGER, hash OCTET
//                                STRING, ciphertext OCTET STRING }) of the 16-octet SM4 key,
//                                encrypted to the container's temporary key pair, or to its
//                                signing key when it has none,
//                    sm2PublicKey BIT STRING (04 || X || Y of the encryption key pair),
//                    sm2EncryptedPrivateKey BIT STRING (SM4-ECB, no padding, of the 32-octet
//                                private scalar, most significant octet first) }
//   - The selected provider and the current container are kept in
//     <profile root>/merovant/sm2_cfca_state ("key=value" lines), the temporary key pairs in
//     <profile root>/merovant/sm2_cfca_encryption/<container>.pem (the name encoded as the
//     layer encodes container folder names).

#include <cstdint>
#include <string>
#include <vector>

namespace merovant::work::cfca {

// Selects an SM2 provider for the certificates imported from now on; other names are refused.
void SelectProvider(const std::string& provider);

// The certificates of MY bound to keys of an SM2 provider, in store order.
int32_t CountCertificates();
// Provider, container, DN, issuer, start date, end date, serial number, purpose.
std::vector<std::string> CertificateInfoAt(int32_t index);

// A new empty container, made the current one.
void CreateContainer(const std::string& container);
// Removes a container ("" the current one) with its keys and temporary key pair. A non-empty
// provider must be an SM2 provider.
void DeleteContainer(const std::string& provider, const std::string& container);
// A new empty container with a fresh name, made the current one; its name.
std::string NewContainer();

// A new container holding a new signing key: {container, PKCS #10 request, encryption public
// key}.
std::vector<std::string> NewContainerRequest(const std::string& dn);
// A new signing key in the container ("" the current one), replacing any former one:
// {PKCS #10 request, encryption public key}.
std::vector<std::string> NewRequest(const std::string& container, const std::string& dn);

// Binds the certificate to the container's signing key, which its public key must be, and
// puts it into MY.
void ImportSignCertificate(const std::string& container, const std::string& cert);
// Opens the SM2EnvelopedKey, checks that its key pair is the certificate's, stores it as the
// container's encryption key and binds the certificate to it in MY. Without an encrypted key
// the certificate is bound to the container's encryption key when that is its key.
void ImportEncryptionCertificate(const std::string& container, const std::string& cert,
                                 const std::string& encPrivateKey);

// The signature of the plain text with the container's signing key.
std::string Sign(const std::string& container, const std::string& plainText);

}  // namespace merovant::work::cfca
