#pragma once
// What the reference enrolment library does for SM2 keys on USB keys: everything goes through
// GM/T 0016 SKF provider libraries. Texts are UTF-8; every failure throws LibraryError with the
// text getEnrollError then gives; a failure of a provider names the SKF function and its result
// code in hexadecimal ("SKF_VerifyPIN: SAR_PIN_INCORRECT (0x0A000024)"). A PIN never appears in
// an error text.
//
// Providers: the entries of the [skf] section of the service's library list (the list in force
// for the process, platform::LibraryListInForce), in file order, as written. A provider is named by
// such an entry (or a path to the same file) and loaded only through the allow list's decision; an
// unlisted library is never loaded. An empty provider name means the first listed one; an empty
// device the provider's first present device; an empty application the device's first one.
//
// Session: the selected provider, device and application (handles open), and whether the user
// PIN was verified through this library. useDevice / setDevice replace it; without a selection
// the first call that needs a key opens the default one (first provider, first device, first
// application). A selection that fails leaves no key selected: every call that needs one fails
// with the selection's reason until another selection succeeds or the session ends (it never
// falls back to another key). EndSession (releaseLibraryHandle) closes every handle (which ends the
// token's login) and unloads the provider; nothing of a session outlives its request.
//
// Current container: the one last created, generated or named in the selected application. It
// is kept in <profile>/merovant/skf_container together with the provider, device serial number
// and application it belongs to, so a later request (a new session) on the same key may leave
// the container name empty; on another key there is no current container.
//
// Formats (Base64 as the RSA functions: either alphabet, breaks and PEM armour accepted on
// input; standard alphabet, one line, on output):
//   - Certificates and PKCS #10: Base64 DER. Keys are SM2: SubjectPublicKeyInfo id-ecPublicKey
//     with the SM2 curve. A request is signed SM2-with-SM3 (1.2.156.10197.1.501, no parameters)
//     by the token (SKF_ECCSignData) over SM3(Z || tbs).
//   - Z uses the page's signer ID when useId is true and the ID is not empty, else the default
//     identity "1234567812345678"; this holds for requests, signData and verifySignData. IDs
//     are at most 8191 octets.
//   - signData: Base64 DER SEQUENCE { r INTEGER, s INTEGER } over SM3(Z || M), M the UTF-8
//     octets of the plain text, signed by the container's signing key on the token.
//   - getEnveloped: Base64 of the ENVELOPEDKEYBLOB octets in the GM/T 0016 layout (ULONGs as 4
//     octets little-endian, no padding: 372 octets, then the ECCCipherBlob's CipherLen cipher
//     octets): Version 1, ulSymmAlgID = algorithm (SGD_SM4_ECB 0x401; SGD_SM1_ECB is refused),
//     ulBits 256, cbEncryptedPriKey = the 32 octets of encPrivateKey (Base64 of the SM4-ECB
//     cipher of the 32-octet private scalar) right-aligned in the 64-octet field, PubKey = the
//     ECCPUBLICKEYBLOB of the certificate's public key, ECCCipherBlob = ukek (Base64 SM2Cipher
//     DER of the 16-octet SM4 key, encrypted to the container's signing public key).
//   - importEncX509Cert: that blob (its PubKey must be the certificate's key) goes to
//     SKF_ImportECCKeyPair, then the certificate to the encryption slot.
//   - encryptData: Base64 DER of
//       SEQUENCE { algorithm AlgorithmIdentifier { sm4-cbc 1.2.156.10197.1.104.2,
//                                                  iv OCTET STRING (16 octets) },
//                  encryptedKey SM2Cipher (a fresh 16-octet SM4 key, encrypted to the
//                                          container's encryption public key),
//                  encryptedContent OCTET STRING (SM4-CBC with PKCS #7 padding of the UTF-8
//                                                 plain text) }
//     decryptData opens it on the token: SKF_ImportSessionKey (the encryption private key never
//     leaves the key), then SKF_DecryptInit / SKF_Decrypt.
//   - The data object (writeData / readData) is the application file "MerovantData" holding
//     the UTF-8 text; reading and writing need the user PIN. Writing replaces the file; the
//     empty text deletes it; reading a missing file gives the empty text.
//   - getDeviceInfo: {serial number, label}. GetPinInfo: {maximum retries, remaining retries}
//     of the user PIN, in decimal.
//   - Certificate information (getCertInfo): provider, device, device serial number,
//     application, container, then the six fields of getX509CertInfo; the list holds every
//     certificate (signing, then encryption) of every container of every application of every
//     present device of every listed provider that loads, in that order.
//
// PIN rules: VerifyPin checks the selected application's user PIN. A wrong PIN answers no, the
// text saying how many tries are left (the token's counter goes down); an empty PIN answers no
// without asking the token, so a request without a PIN costs the user no try. VerifyPinOfCtrl
// answers whether the user PIN was verified in this session (no new check, no token call).
// delContainer with verifyPin true refuses unless that PIN was verified in this session for
// the application named; with false it leaves the decision to the token.

#include <cstdint>
#include <string>
#include <vector>

namespace merovant::skf {

// Ends the session (see above). Safe to call at any time.
void EndSession();

std::vector<std::string> Providers();
std::vector<std::string> Devices(const std::string& provider);
// {serial number, label}.
std::vector<std::string> DeviceInfo(const std::string& provider, const std::string& device);
std::vector<std::string> Applications(const std::string& provider, const std::string& device);

// Selections for the session.
void UseDevice(const std::string& provider, const std::string& serialOrName, bool bySerial);
void SetDevice(const std::string& provider, const std::string& device,
               const std::string& application);

bool VerifyPin(const std::string& pin);
bool PinVerified();
std::vector<std::string> PinInfo();

std::vector<std::string> Containers();
void CreateContainer(const std::string& container);
void DeleteContainer(const std::string& container);
void DeleteContainerAt(const std::string& provider, const std::string& device,
                       const std::string& application, const std::string& container,
                       bool verifyPin);
void WriteData(const std::string& data);
std::string ReadData();

// A new container with an SM2 signing key pair; its name.
std::string NewContainer();
// {container, PKCS #10} of a new container.
std::vector<std::string> NewContainerRequest(const std::string& dn, const std::string& signerId,
                                             bool useId);
// A new signing key pair in `container` and its PKCS #10.
std::string NewRequest(const std::string& container, const std::string& dn,
                       const std::string& signerId, bool useId);

std::string Envelope(const std::string& cert, int32_t algorithm, const std::string& encPrivateKey,
                     const std::string& ukek);
void ImportSignCertificate(const std::string& container, const std::string& cert);
void ImportEncCertificate(const std::string& container, const std::string& cert,
                          const std::string& envelope);
std::string ExportCertificate(const std::string& container, bool sign);

std::string Sign(const std::string& container, const std::string& plainText,
                 const std::string& signerId, bool useId);
bool Verify(const std::string& container, const std::string& plainText,
            const std::string& signature, const std::string& signerId, bool useId);
std::string Encrypt(const std::string& container, const std::string& plainText);
std::string Decrypt(const std::string& container, const std::string& cipherText);

int32_t CountCertificates();
std::vector<std::string> CertificateInfoAt(int32_t index);

}  // namespace merovant::skf
