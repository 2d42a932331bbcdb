/*
 * Carries out the tool's certificate commands: importing a PKCS #12 file into MY with its key put
 * in a new key container, importing PEM or DER certificates and CRLs into a store, and listing,
 * exporting and deleting store entries. Each command opens the stores it needs itself, writes one
 * line per change to `out`, and on failure writes one line to `err` through Failed and returns 1.
 * Both imports check every certificate before writing anything. ImportPfx stores the key before
 * adding the certificate, and deletes the new container when a later step fails. Export and delete
 * pick a certificate by its list position, as ListStore numbers them.
 */
#include "tools/quilmark-certs/commands.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>

#include "service/common/ascii.h"
#include "service/platform/crypt/atomic_file.h"
#include "service/platform/crypt/cert_store.h"
#include "service/platform/crypt/cert_text.h"
#include "service/platform/crypt/key_container.h"
#include "service/platform/crypt/openssl_ptr.h"
#include "service/platform/crypt/provider_table.h"

namespace quilmark::certs {

namespace crypt = platform::crypt;

namespace {

using namespace quilmark::platform::crypt;
using crypt::Result;
using crypt::Status;

// The texts the service shows for a certificate's key usage and type.
const char* KeyUsageText(const Certificate& cert) {
    // A certificate with no key information, or with a key spec other than these two, gets the
    // third text.
    const auto& info = cert.keyProvInfo();
    if (info && info->keySpec == kAtSignature) return "signature";
    if (info && info->keySpec == kAtKeyExchange) return "encryption";
    return "公钥证书";
}

const char* CertTypeText(const Certificate& cert) {
    // An undecodable key type falls out of the switch to the last text.
    switch (CertKeyType(cert.x509())) {
        case KeyType::kSm2:
            return "SM2";
        case KeyType::kRsa:
            return "RSA";
        case KeyType::kUndecodable:
            break;
    }
    return "没有证书类型";
}

// The condition and, when the layer gave one, its detail: which file, and the system's reason.
int Failed(std::ostream& err, const std::string& what,
           const quilmark::Failure<CryptError>& failure) {
    // Prints "quilmark-certs: WHAT: TEXT (DETAIL)" as one line and returns 1, so callers can write
    // `return Failed(...)`.
    err << "quilmark-certs: " << what << ": " << ErrorText(failure.code);
    if (!failure.detail.empty()) err << " (" << failure.detail << ")";
    err << "\n";
    return 1;
}

int Failed(std::ostream& err, const std::string& what) {
    err << "quilmark-certs: " << what << "\n";
    // Drops OpenSSL's queued errors so they cannot show up with a later failure in the same
    // process.
    ERR_clear_error();
    return 1;
}

bool IsSelfSigned(X509* cert) {
    // With 0 as the last argument, OpenSSL compares the names and key identifiers but does not
    // verify the signature.
    return X509_self_signed(cert, 0) == 1;
}

std::string Subject(X509* cert) {
    return NameToUtf8(X509_get_subject_name(cert));
}

// The certificate at the list position `index` ("0", "1", ...).
Result<Certificate> ByIndex(const CertStore& store, const std::string& index) {
    // Only one to six decimal digits pass, so stoul cannot throw or overflow; "", "-1", " 1" and
    // "1234567" are all kNotFound, and "007" means position 7.
    if (index.empty() || index.size() > 6 ||
        index.find_first_not_of("0123456789") != std::string::npos) {
        return CryptError::kNotFound;
    }
    auto certs = store.Certificates();
    size_t position = std::stoul(index);
    // With three certificates, "3" is past the end and is kNotFound.
    if (position >= certs.size()) return CryptError::kNotFound;
    return certs[position];
}

// "cannot read FILE: reason" for a file ReadWholeFile could not read.
std::string CannotRead(const std::string& file, int error) {
    // When errno is still 0, EIO's text is used so the message always has a reason.
    return "cannot read " + file + ": " + std::strerror(error != 0 ? error : EIO);
}

// Reads `file`, or says why not.
std::optional<Bytes> ReadInput(const std::string& file, std::ostream& err) {
    // Cleared first, so an errno left over from an earlier call cannot pass as the reason.
    errno = 0;
    auto data = ReadWholeFile(file);
    // The empty optional goes back to the caller, which only needs to return 1.
    if (!data) Failed(err, CannotRead(file, errno));
    return data;
}

// Why the service could not show `cert` in a certificate list, or "" when it can.
std::string UnreadableFields(X509* cert) {
    // Either date failing to read refuses the certificate; both imports call this before they
    // change any store.
    if (!TimeText(X509_get0_notBefore(cert)) || !TimeText(X509_get0_notAfter(cert))) {
        return "its validity dates cannot be read";
    }
    return "";
}

// An RSA key whose certificate allows signatures only (digitalSignature or nonRepudiation,
// no keyEncipherment) is a signature key.
bool SignatureOnlyKeyUsage(X509* cert) {
    // Without a key usage extension this gives false, so such an RSA key defaults to key exchange.
    // digitalSignature with keyEncipherment also gives false.
    if ((X509_get_extension_flags(cert) & EXFLAG_KUSAGE) == 0) return false;
    const uint32_t usage = X509_get_key_usage(cert);
    return (usage & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) != 0 &&
           (usage & KU_KEY_ENCIPHERMENT) == 0;
}

// Whether a certificate of MY names the container.
bool ContainerInUse(const std::string& container) {
    auto my = CertStore::Open("MY");
    // Saying "in use" when MY cannot be opened makes callers keep the container instead of
    // deleting one that may still be named.
    if (!my.ok()) return true;  // when in doubt, keep it
    for (const auto& other : my->Certificates()) {
        if (other.keyProvInfo() && other.keyProvInfo()->container == container) return true;
    }
    return false;
}

// Wraps the X509 as a Certificate, opens the store by name, adds it and prints "STORE: subject";
// the chain of a PKCS #12 file goes in through this.
Status AddToStore(const char* storeName, X509* x509, std::ostream& out) {
    auto cert = Certificate::FromX509(x509);
    if (!cert.ok()) return cert.failure();
    auto store = CertStore::Open(storeName);
    if (!store.ok()) return store.failure();
    if (Status added = store->Add(*cert); !added.ok()) return added;
    out << storeName << ": " << Subject(x509) << "\n";
    return Ok();
}

}  // namespace

int ImportPfx(const PfxOptions& options, std::ostream& out, std::ostream& err) {
    auto data = ReadInput(options.file, err);
    if (!data) return 1;
    const unsigned char* p = data->data();
    // d2i moves `p` forward; a null result means the bytes are not DER PKCS #12.
    OpenSslPtr<PKCS12, PKCS12_free> pfx(d2i_PKCS12(nullptr, &p, static_cast<long>(data->size())));
    if (!pfx) return Failed(err, options.file + " is no PKCS #12 file");
    EVP_PKEY* rawKey = nullptr;
    X509* rawCert = nullptr;
    STACK_OF(X509)* rawChain = nullptr;
    // The password is passed as given; an empty one is tried as an empty string.
    if (PKCS12_parse(pfx.get(), options.password.c_str(), &rawKey, &rawCert, &rawChain) != 1) {
        return Failed(err, "cannot open " + options.file +
                               ": wrong password? Give it with --password-stdin or "
                               "--password-file PATH");
    }
    // Ownership is taken right after parsing, so every return below frees the key, the certificate
    // and the chain.
    EvpPkeyPtr key(rawKey);
    X509Ptr cert(rawCert);
    X509StackPtr chain(rawChain);
    if (!key || !cert) return Failed(err, options.file + " holds no certificate with its key");
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        return Failed(err, "the key in " + options.file + " does not belong to its certificate");
    }

    // i = -1 stands for the user's own certificate, then 0 to n-1 for the chain; any unreadable
    // one stops the import before anything is written.
    for (int i = -1; i < (chain ? sk_X509_num(chain.get()) : 0); ++i) {
        X509* member = i < 0 ? cert.get() : sk_X509_value(chain.get(), i);
        if (std::string why = UnreadableFields(member); !why.empty()) {
            return Failed(err, "refused " + Subject(member) + " from " + options.file + ": " + why);
        }
    }

    bool sm2 = IsSm2Key(key.get());
    if (!sm2 && !EVP_PKEY_is_a(key.get(), "RSA"))
        return Failed(err, "neither an RSA nor an SM2 key");
    // Without --provider the key's family chooses the provider; a named provider must be of the
    // key's family, as checked below.
    std::string_view providerName = options.provider.empty()
                                        ? (sm2 ? kSm2Provider : kEnhancedProvider)
                                        : std::string_view(options.provider);
    const ProviderInfo* provider = FindProviderByName(providerName);
    if (provider == nullptr) return Failed(err, "unknown provider " + std::string(providerName));
    if ((provider->family == KeyFamily::kSm2) != sm2) {
        return Failed(err, std::string(provider->name) + " cannot hold this key");
    }
    // An explicit key spec wins; otherwise SM2 keys and signature-only RSA certificates get
    // kAtSignature, and other RSA keys get kAtKeyExchange.
    uint32_t keySpec = options.keySpec.value_or(
        sm2 || SignatureOnlyKeyUsage(cert.get()) ? kAtSignature : kAtKeyExchange);

    // A second import of the same certificate changes nothing unless asked to replace it.
    auto user = Certificate::FromX509(cert.get());
    if (!user.ok()) return Failed(err, "cannot read the certificate", user.failure());
    std::optional<KeyProvInfo> previous;
    // When MY cannot be opened here the duplicate check is skipped; the second open below then
    // reports the failure.
    if (auto my = CertStore::Open("MY"); my.ok()) {
        if (auto present = my->Find(*user); present.ok()) {
            if (!options.replace) {
                return Failed(err, Subject(cert.get()) +
                                       " is already in MY; nothing changed (--replace replaces "
                                       "it and its key container)");
            }
            // The old container is only remembered here and removed once the new certificate is in
            // MY.
            previous = present->keyProvInfo();
        }
    }

    // A fresh container is made even on --replace, so a failure below leaves the old certificate's
    // key untouched.
    std::string containerName = NewContainerName();
    auto container = KeyContainer::Create(provider->family, containerName);
    if (!container.ok()) return Failed(err, "cannot create a key container", container.failure());
    // When storing fails, the container just created is deleted so no empty container is left.
    if (Status stored = container->StoreKey(keySpec, key.get()); !stored.ok()) {
        (void)KeyContainer::Delete(provider->family, containerName);  // best effort
        return Failed(err, "cannot store the key", stored.failure());
    }
    user->set_keyProvInfo(
        KeyProvInfo{containerName, std::string(provider->name), provider->type, keySpec});
    auto my = CertStore::Open("MY");
    // A failed open becomes a Status, so one branch handles both the open and the add failing.
    Status added = my.ok() ? my->Add(*user) : Status(my.failure());
    if (!added.ok()) {
        (void)KeyContainer::Delete(provider->family, containerName);  // best effort
        return Failed(err, "cannot add the certificate to MY", added.failure());
    }
    out << "MY: " << Subject(cert.get()) << "\n"
        << "    key container " << containerName << " (" << provider->name << ", type "
        << provider->type << ", key spec " << keySpec << ")\n";
    // The old container goes only when its name differs and no certificate of MY names it any
    // more; a failed delete is silent, and only success is printed.
    if (previous && previous->container != containerName && !ContainerInUse(previous->container)) {
        const ProviderInfo* old = FindProviderByName(previous->provider);
        if (old != nullptr && KeyContainer::Delete(old->family, previous->container).ok()) {
            out << "    replaced key container " << previous->container << "\n";
        }
    }
    // Self-signed chain members go to ROOT and the others to CA. A failure here returns 1 but
    // leaves the certificate and its key in MY.
    for (int i = 0; chain && i < sk_X509_num(chain.get()); ++i) {
        X509* member = sk_X509_value(chain.get(), i);
        if (Status chained = AddToStore(IsSelfSigned(member) ? "ROOT" : "CA", member, out);
            !chained.ok()) {
            return Failed(err, "cannot add " + Subject(member), chained.failure());
        }
    }
    return 0;
}

int ImportFile(const std::string& storeName, const std::string& file, std::ostream& out,
               std::ostream& err) {
    auto data = ReadInput(file, err);
    if (!data) return 1;
    auto store = CertStore::Open(storeName);
    if (!store.ok()) return Failed(err, "cannot open store " + storeName, store.failure());

    std::vector<Bytes> certs, crls;
    const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
    // Any "-----BEGIN " marker makes the whole file PEM; blocks are read until PEM_read_bio fails,
    // and kinds other than certificates and CRLs, such as keys, are skipped.
    if (text.find("-----BEGIN ") != std::string_view::npos) {
        BioPtr bio(BIO_new_mem_buf(data->data(), static_cast<int>(data->size())));
        for (;;) {
            char* name = nullptr;
            char* header = nullptr;
            unsigned char* body = nullptr;
            long size = 0;
            if (PEM_read_bio(bio.get(), &name, &header, &body, &size) != 1) break;
            std::string kind = name;
            Bytes der(body, body + size);
            OPENSSL_free(name);
            OPENSSL_free(header);
            OPENSSL_free(body);
            if (kind == "CERTIFICATE" || kind == "X509 CERTIFICATE" ||
                kind == "TRUSTED CERTIFICATE") {
                certs.push_back(std::move(der));
            } else if (kind == "X509 CRL") {
                crls.push_back(std::move(der));
            }
        }
        // Reaching the end of the PEM data leaves an error in OpenSSL's queue, which is dropped
        // here.
        ERR_clear_error();
    } else if (Certificate::FromDer(*data).ok()) {
        certs.push_back(*data);
    } else {
        crls.push_back(*data);
    }
    // Only a PEM file whose blocks are all of other kinds can reach this.
    if (certs.empty() && crls.empty()) return Failed(err, file + " holds no certificate or CRL");
    // Every certificate is checked before any goes in, so a refused file changes nothing.
    std::vector<Certificate> parsed;
    for (const auto& der : certs) {
        auto cert = Certificate::FromDer(der);
        if (!cert.ok()) return Failed(err, "a certificate in " + file, cert.failure());
        if (std::string why = UnreadableFields(cert->x509()); !why.empty()) {
            return Failed(err, "refused " + Subject(cert->x509()) + " from " + file + ": " + why);
        }
        parsed.push_back(std::move(cert).value());
    }
    // CRLs are parsed before the store is written, so a bad CRL refuses the whole file as well.
    for (const auto& der : crls) {
        const unsigned char* p = der.data();
        X509CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
        if (!crl) return Failed(err, file + " holds no certificate or CRL");
    }
    // One write of the store for the whole file.
    if (Status added = store->AddAll(parsed); !added.ok()) {
        return Failed(err, "cannot add to " + storeName, added.failure());
    }
    // Certificates are printed only after AddAll succeeds. CRLs are added one by one after them,
    // so a failing CRL leaves the certificates and earlier CRLs in place.
    for (const auto& cert : parsed) out << storeName << ": " << Subject(cert.x509()) << "\n";
    for (const auto& der : crls) {
        if (Status added = store->AddCrl(der); !added.ok()) {
            return Failed(err, "cannot add the CRL in " + file, added.failure());
        }
        const unsigned char* p = der.data();
        X509CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
        out << storeName << ": CRL of " << NameToUtf8(X509_CRL_get_issuer(crl.get())) << "\n";
    }
    return 0;
}

int ListStore(const std::string& storeName, std::ostream& out, std::ostream& err) {
    // Store names are compared without regard to ASCII letter case.
    bool exists = false;
    for (const auto& name : CertStore::ExistingStores()) {
        if (EqualsIgnoreAsciiCase(name, storeName)) exists = true;
    }
    if (!exists) {
        // The stores the service reads are there from the start, empty, as on Windows; another
        // name is more likely a slip than a store.
        for (const char* standard : {"MY", "CA", "ROOT", "AddressBook"}) {
            // A standard store that does not exist yet counts as empty: nothing is printed and the
            // exit code is 0, for "my" as well as "MY".
            if (EqualsIgnoreAsciiCase(storeName, standard)) return 0;
        }
        return Failed(err,
                      "there is no store " + storeName + " (`quilmark-certs stores` lists them)");
    }
    auto store = CertStore::Open(storeName);
    if (!store.ok()) return Failed(err, "cannot open store " + storeName, store.failure());
    auto certs = store->Certificates();
    // The bracketed number is the position that export and delete take as their index.
    for (size_t i = 0; i < certs.size(); ++i) {
        X509* x509 = certs[i].x509();
        out << "[" << i << "] " << Subject(x509) << "\n"
            << "    issuer:    " << NameToUtf8(X509_get_issuer_name(x509)) << "\n"
            << "    valid:     " << TimeText(X509_get0_notBefore(x509)).value_or("?") << " to "
            << TimeText(X509_get0_notAfter(x509)).value_or("?") << "\n"
            << "    serial:    " << SerialText(x509) << "\n"
            << "    key usage: " << KeyUsageText(certs[i]) << "\n"
            << "    type:      " << CertTypeText(certs[i]) << "\n";
        if (const auto& info = certs[i].keyProvInfo()) {
            out << "    container: " << info->container << " (" << info->provider << ", type "
                << info->providerType << ", key spec " << info->keySpec << ")\n";
        }
    }
    for (const auto& der : store->Crls()) {
        const unsigned char* p = der.data();
        X509CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
        out << "CRL of " << NameToUtf8(X509_CRL_get_issuer(crl.get())) << ", next update "
            << TimeText(X509_CRL_get0_nextUpdate(crl.get())).value_or("none") << "\n";
    }
    // Printed whenever there are no certificates, even when CRLs were listed above.
    if (certs.empty()) out << "(no certificates)\n";
    return 0;
}

int ListStores(std::ostream& out) {
    for (const auto& name : CertStore::ExistingStores()) out << name << "\n";
    return 0;
}

int ExportCertificate(const std::string& storeName, const std::string& index,
                      const std::string& file, bool pem, std::ostream& out, std::ostream& err) {
    auto store = CertStore::Open(storeName);
    if (!store.ok()) return Failed(err, "cannot open store " + storeName, store.failure());
    auto cert = ByIndex(*store, index);
    if (!cert.ok()) return Failed(err, "no certificate " + index + " in " + storeName);
    // DER by default; with `pem` the bytes are replaced by the PEM text taken from the memory BIO.
    Bytes data = cert->der();
    if (pem) {
        BioPtr bio(BIO_new(BIO_s_mem()));
        PEM_write_bio_X509(bio.get(), cert->x509());
        char* text = nullptr;
        long size = BIO_get_mem_data(bio.get(), &text);
        data.assign(text, text + size);
    }
    // The file is written atomically with mode 0600.
    if (!WriteFileAtomically(file, data, 0600)) return Failed(err, "cannot write " + file);
    out << "exported " << Subject(cert->x509()) << " to " << file << "\n";
    return 0;
}

int DeleteCertificate(const std::string& storeName, const std::string& index, bool withKey,
                      std::ostream& out, std::ostream& err) {
    auto store = CertStore::Open(storeName);
    if (!store.ok()) return Failed(err, "cannot open store " + storeName, store.failure());
    auto cert = ByIndex(*store, index);
    if (!cert.ok()) return Failed(err, "no certificate " + index + " in " + storeName);
    // The certificate is removed before its container is considered, so a failed container delete
    // returns 1 with the certificate already gone.
    if (Status removed = store->Remove(*cert); !removed.ok()) {
        return Failed(err, "cannot delete", removed.failure());
    }
    out << "deleted " << Subject(cert->x509()) << " from " << storeName << "\n";
    const auto& info = cert->keyProvInfo();
    if (!withKey || !info) return 0;
    // A container that another certificate of MY still names stays.
    if (ContainerInUse(info->container)) {
        out << "key container " << info->container << " kept: still in use\n";
        return 0;
    }
    const ProviderInfo* provider = FindProviderByName(info->provider);
    if (provider == nullptr) return Failed(err, "unknown provider " + info->provider);
    if (Status deleted = KeyContainer::Delete(provider->family, info->container); !deleted.ok()) {
        return Failed(err, "cannot delete key container " + info->container, deleted.failure());
    }
    out << "deleted key container " << info->container << "\n";
    return 0;
}

}  // namespace quilmark::certs
