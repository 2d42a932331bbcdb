/*
 * Walks SKF devices, applications and containers to build the certificate lists, and opens, uses
 * and closes keys for later operations. enumerateKeyCertificates lists device names,
 * EnumerateDevice connects each and lists applications, EnumerateApplication opens each and lists
 * containers, and ListCertificate exports the signature and encryption certificates into
 * CertStoreList and ContainList together, so one index names the same certificate in both.
 * selectKeyCertificate picks that index by DN or "CertIndex", openKeySession opens the three
 * handles in order, and KeySession::Close releases them in reverse. rebuildKeyLists and
 * releaseKeyLists destroy both lists together.
 */
#include "service/usbkey/key_sessions.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "service/certlist/cert_list.h"
#include "service/common/log_sink.h"
#include "service/common/secret_octets.h"
#include "service/common/text_codec.h"
#include "service/operation/key_activity.h"
#include "service/operation/request_params.h"
#include "service/platform/code_page.h"
#include "service/platform/crypt/cert_store.h"
#include "service/usbkey/multi_string.h"
#include "service/usbkey/skf_provider.h"

namespace quilmark::usbkey {

namespace crypt = platform::crypt;

namespace {

using certlist::CertStoreList;

// No name list of a real key comes near this; a provider reporting more is not believed.
constexpr ULONG kNameListLimit = 1u << 20;

// Every provider call in this file goes through this one instance.
SkfProvider& Provider() {
    return SkfProvider::Instance();
}

// A name as the provider takes it: zero-terminated, writable (the prototypes take LPSTR).
std::vector<char> CName(const std::string& name) {
    // A copy, since the provider's name parameters are writable char pointers; the extra '\0'
    // terminates it.
    std::vector<char> text(name.begin(), name.end());
    text.push_back('\0');
    return text;
}

// The names a provider lists through `list(buffer, &size)`: the size first, then the names.
template <typename ListFn>
Result<std::vector<std::string>> ListNames(ListFn list) {
    ULONG size = 0;
    // The first call passes no buffer and only learns the size in octets; a nonzero provider code
    // is passed on as the error.
    if (uint32_t rv = list(nullptr, &size); rv != 0) return ProviderCode(rv);
    if (size == 0) return std::vector<std::string>{};
    // Example: a reported size of 2^21 is cut to 2^20 = 1048576 octets.
    if (size > kNameListLimit) size = kNameListLimit;
    // One spare zero octet beyond size, so the buffer always ends in a zero whatever the provider
    // writes.
    std::vector<uint8_t> buffer(size + 1, 0);
    ULONG returned = size;
    if (uint32_t rv = list(reinterpret_cast<LPSTR>(buffer.data()), &returned); rv != 0)
        return ProviderCode(rv);
    // Only the first size octets are handed on, together with the count the provider returned.
    return ReadMultiString(std::span<const uint8_t>(buffer).first(size), returned);
}

// The certificate of `container` (signature or encryption), or nothing when the provider has
// none or it is no certificate.
std::optional<std::vector<uint8_t>> ExportCertificate(HCONTAINER container, BOOL sign) {
    ULONG length = 0;
    // A provider error, an empty certificate or one longer than 2^20 octets all count as no
    // certificate.
    if (Provider().Call<skf::ExportCertificate>(container, sign, static_cast<BYTE*>(nullptr),
                                                &length) != 0 ||
        length == 0 || length > kNameListLimit)
        return std::nullopt;
    std::vector<uint8_t> der(length, 0);
    ULONG written = length;
    // written starts at the buffer length so the provider knows the room it has; a larger reported
    // count is refused.
    if (Provider().Call<skf::ExportCertificate>(container, sign, der.data(), &written) != 0 ||
        written > length)
        return std::nullopt;
    der.resize(written);
    return der;
}

void ListCertificate(const std::string& device, const std::string& application,
                     const std::string& container, HCONTAINER handle, BOOL sign) {
    std::optional<std::vector<uint8_t>> der = ExportCertificate(handle, sign);
    // Each of the three returns below drops the certificate from both lists, keeping them aligned.
    if (!der) return;
    auto cert = crypt::Certificate::FromDer(*der);
    if (!cert.ok()) return;
    auto record = certlist::MakeCertListRecord(*cert, certlist::kNoStoreText);
    if (!record.ok()) return;
    // The usage text marks which of the container's two certificates this is; selectKeyCertificate
    // reads it when Keyspec is 2.
    record->texts[certlist::kKeyUsage] =
        sign ? certlist::kKeyUsageSignature : certlist::kKeyUsageEncryption;
    // Both lists grow together here, after every check has passed, so the record's index in
    // ContainList matches its index in CertStoreList.
    ContainList::Instance().Append({device, application, container, std::move(*der)});
    CertStoreList::Instance().Append(std::move(record).value());
}

ErrorCode EnumerateApplication(const std::string& device, DEVHANDLE hDev,
                               const std::string& application) {
    ApplicationHandle hApp;
    std::vector<char> appName = CName(application);
    if (uint32_t rv = Provider().Call<skf::OpenApplication>(hDev, appName.data(), hApp.Out());
        rv != 0) {
        // A failing provider may leave a value in the out handle; Disown drops it so it is never
        // closed as a real handle.
        hApp.Disown();
        return ProviderCode(rv);
    }
    auto containers = ListNames([&](LPSTR buffer, ULONG* size) {
        return Provider().Call<skf::EnumContainer>(hApp.get(), buffer, size);
    });
    ErrorCode result = err::kOk;
    if (!containers.ok()) result = containers.code();
    // result.ok() is tested first, so a failed listing never dereferences containers.
    for (size_t i = 0; result.ok() && i < containers->size(); ++i) {
        const std::string& container = (*containers)[i];
        ContainerHandle hCon;
        std::vector<char> conName = CName(container);
        if (uint32_t rv =
                Provider().Call<skf::OpenContainer>(hApp.get(), conName.data(), hCon.Out());
            rv != 0) {
            hCon.Disown();
            result = ProviderCode(rv);
            // The first container that cannot be opened stops the walk for this application and
            // its code is returned.
            break;
        }
        // Both certificates are tried; a missing or unreadable one is skipped without an error.
        ListCertificate(device, application, container, hCon.get(), TRUE);
        ListCertificate(device, application, container, hCon.get(), FALSE);
    }
    return result;
}

ErrorCode EnumerateDevice(const std::string& device) {
    DeviceHandle hDev;
    std::vector<char> devName = CName(device);
    if (uint32_t rv = Provider().Call<skf::ConnectDev>(devName.data(), hDev.Out()); rv != 0) {
        hDev.Disown();
        return ProviderCode(rv);
    }
    auto applications = ListNames([&](LPSTR buffer, ULONG* size) {
        return Provider().Call<skf::EnumApplication>(hDev.get(), buffer, size);
    });
    // A device whose applications cannot be listed is closed below with the listing's code
    // returned.
    ErrorCode result = applications.ok() ? err::kOk : applications.code();
    if (result.ok()) {
        for (const std::string& application : *applications) {
            result = EnumerateApplication(device, hDev.get(), application);
            if (!result.ok()) break;
        }
    }
    uint32_t rv = hDev.Close();
    // A close failure is reported only when everything before it succeeded; an earlier error takes
    // precedence.
    if (result.ok() && rv != 0) result = ProviderCode(rv);
    return result;
}

}  // namespace

ContainList& ContainList::Instance() {
    static ContainList list;
    return list;
}

void ContainList::Append(ContainRecord record) {
    // The record vector is created on first append if Create was not called.
    if (!records_) records_.emplace();
    records_->push_back(std::move(record));
}

const ContainRecord* ContainList::record(int64_t index) const {
    // Negative, too large, or no vector at all: each gives null rather than an index error.
    if (!records_ || index < 0 || static_cast<size_t>(index) >= records_->size()) return nullptr;
    return &(*records_)[static_cast<size_t>(index)];
}

KeySession& KeySession::operator=(KeySession&& other) noexcept {
    if (this != &other) {
        // The handles this session already holds are released before the other's are moved in, so
        // none leaks.
        Close();  // in the order Close gives, before anything is taken over
        device_ = std::move(other.device_);
        application_ = std::move(other.application_);
        container_ = std::move(other.container_);
    }
    return *this;
}

uint32_t KeySession::Connect(const std::string& device) {
    std::vector<char> name = CName(device);
    uint32_t rv = Provider().Call<skf::ConnectDev>(name.data(), device_.Out());
    // The provider's code is returned unchanged for the caller to map.
    if (rv != 0) device_.Disown();  // whatever a failing provider left there is no handle
    return rv;
}

uint32_t KeySession::OpenApplication(const std::string& application) {
    std::vector<char> name = CName(application);
    uint32_t rv =
        Provider().Call<skf::OpenApplication>(device_.get(), name.data(), application_.Out());
    if (rv != 0) application_.Disown();
    return rv;
}

uint32_t KeySession::OpenContainer(const std::string& container) {
    std::vector<char> name = CName(container);
    uint32_t rv =
        Provider().Call<skf::OpenContainer>(application_.get(), name.data(), container_.Out());
    if (rv != 0) container_.Disown();
    return rv;
}

// All three handles are closed even if one fails, innermost first; the first nonzero code is
// returned. Example: container 0, application 0x0A000005, device 0x0A000006 returns 0x0A000005.
uint32_t KeySession::Close() {
    uint32_t first = container_.Close();
    if (uint32_t rv = application_.Close(); first == 0) first = rv;
    if (uint32_t rv = device_.Close(); first == 0) first = rv;
    return first;
}

ErrorCode rebuildKeyLists() {
    CertStoreList& certs = CertStoreList::Instance();
    // Old lists are destroyed before fresh ones are made, so no record from an earlier listing
    // survives into the new indexes.
    if (certs.exists()) {
        certs.DestroyList();
        LogToSink(kServiceLogSource, "CertStoreList DestroyList", 0);
    }
    certs.Create();
    ContainList& contain = ContainList::Instance();
    if (contain.exists()) {
        contain.Destroy();
        LogToSink(kServiceLogSource, "ContainList DestroyList", 0);
    }
    contain.Create();
    // The lists stay created even when enumeration fails, holding whatever was appended before the
    // failure.
    return enumerateKeyCertificates();
}

ErrorCode enumerateKeyCertificates() {
    auto devices = ListNames([](LPSTR buffer, ULONG* size) {
        // TRUE is passed as the first EnumDev argument on every listing.
        return Provider().Call<skf::EnumDev>(TRUE, buffer, size);
    });
    if (!devices.ok()) return devices.code();
    for (const std::string& device : *devices) {
        ErrorCode result = EnumerateDevice(device);
        // The first device that fails ends the walk; devices after it are not listed.
        if (!result.ok()) return result;
    }
    return err::kOk;
}

std::string ProviderPathParam(const operation::CWebServerBase& request) {
    std::string path = request.GetParam("DllFilePath");
    // "DllFilePath" takes precedence; "DllFilename" is read only when the path is empty.
    return path.empty() ? request.GetParam("DllFilename") : path;
}

Result<KeyLocation> selectKeyCertificate(const operation::CWebServerBase& request) {
    // "defultDN" is read first, as spelled; "DefaultDN" is the fallback.
    std::string dn = request.GetParam("defultDN");
    if (dn.empty()) dn = request.GetParam("DefaultDN");
    const std::string certIndex = request.GetParam("CertIndex");
    const int64_t keySpec = operation::DecimalParam(request, "Keyspec");
    // A DN that fails conversion becomes empty and so falls through to the "CertIndex" path.
    const std::u16string wideDn = platform::Utf8ToWide(dn).value_or({});
    int64_t index = -1;
    CertStoreList& certs = CertStoreList::Instance();
    if (!wideDn.empty()) {
        if (ErrorCode rv = selectProvider(ProviderPathParam(request)); !rv.ok())
            return Result<KeyLocation>(rv, "provider not selected");
        const std::vector<std::u16string> patterns = certlist::DistinguishedNamePatterns(wideDn);
        // Each listed subject is tested against every pattern as a substring; with Keyspec 2 only
        // signature certificates can match.
        for (int32_t k = 0; k < certlist::certListCount; ++k) {
            const std::u16string subject = certs.GetListText(k, certlist::kCertDN);
            bool matches = std::any_of(patterns.begin(), patterns.end(), [&](const auto& p) {
                return subject.find(p) != std::u16string::npos;
            });
            if (matches && keySpec == 2)
                matches = certs.GetListText(k, certlist::kKeyUsage) == certlist::kKeyUsageSignature;
            if (!matches) continue;
            // Example: matches at 0 and then 3 end the search at 3 with kSelectionNotUnique; no
            // match at all gives the same code with "no certificate".
            if (index >= 0)
                return Result<KeyLocation>(err::kSelectionNotUnique, "several certificates");
            index = k;
        }
        if (index < 0) return Result<KeyLocation>(err::kSelectionNotUnique, "no certificate");
    } else {
        // Without a DN, "CertIndex" is required, and a negative value is refused.
        if (certIndex.empty()) return Result<KeyLocation>(err::kBadIndex, "no CertIndex");
        index = ReadDecimal(certIndex);
        if (index < 0) return Result<KeyLocation>(err::kBadIndex, "negative CertIndex");
    }
    if (!certs.exists()) return Result<KeyLocation>(err::kBadIndex, "no certificate list");
    // The INT32_MAX test keeps the narrowing cast below from wrapping; only SM2 certificates may
    // be used.
    if (index > INT32_MAX || certs.GetListText(static_cast<int32_t>(index), certlist::kCertType) !=
                                 certlist::kCertTypeSm2)
        return Result<KeyLocation>(err::kNotSm2Certificate, "not an SM2 certificate");
    // The same index reads ContainList, which ListCertificate kept aligned with the certificate
    // list.
    const ContainRecord* record = ContainList::Instance().record(index);
    if (record == nullptr || record->device.empty() || record->application.empty() ||
        record->container.empty())
        return Result<KeyLocation>(err::kCertNotOpenedForSigning, "no key location");
    // For the activity record of the operation that uses this key.
    std::string subject =
        platform::WideToUtf8(certs.GetListText(static_cast<int32_t>(index), certlist::kCertDN))
            .value_or({});
    std::string serial =
        platform::WideToUtf8(certs.GetListText(static_cast<int32_t>(index), certlist::kCertSN))
            .value_or({});
    // The subject and serial are noted only once the key location is known to be complete.
    operation::NoteKeyUse(std::move(subject), std::move(serial));
    return KeyLocation{record->device, record->application, record->container};
}

Result<KeySession> openKeySession(const KeyLocation& location) {
    KeySession session;
    // Each step that fails returns its provider code with the SKF call's name, and later steps are
    // not tried.
    if (uint32_t rv = session.Connect(location.device); rv != 0)
        return Result<KeySession>(ProviderCode(rv), "SKF_ConnectDev");
    if (uint32_t rv = session.OpenApplication(location.application); rv != 0)
        return Result<KeySession>(ProviderCode(rv), "SKF_OpenApplication");
    if (uint32_t rv = session.OpenContainer(location.container); rv != 0)
        return Result<KeySession>(ProviderCode(rv), "SKF_OpenContainer");
    return session;
}

ErrorCode verifyUserPin(HAPPLICATION application, const std::string& pin) {
    std::vector<char> text = CName(pin);
    ULONG retries = 0;
    // The PIN's terminating zero is included in the copy that is wiped after the call.
    uint32_t rv = Provider().Call<skf::VerifyPIN>(application, USER_TYPE, text.data(), &retries);
    WipeBytes(text.data(), text.size());
    // Any nonzero provider code becomes kPinRefused; the provider's own code is not passed on.
    return rv == 0 ? err::kOk : err::kPinRefused;
}

Result<std::vector<uint8_t>> exportSignCertificate(HCONTAINER container) {
    std::optional<std::vector<uint8_t>> der = ExportCertificate(container, TRUE);
    // A missing, empty, oversized or unreadable certificate all map to kSignCertNotExported.
    if (!der)
        return Result<std::vector<uint8_t>>(err::kSignCertNotExported, "certificate not exported");
    return std::move(*der);
}

Result<std::vector<uint8_t>> exportSignCertificateInOwnSession(const KeyLocation& location) {
    using R = Result<std::vector<uint8_t>>;
    auto session = openKeySession(location);
    // A failure to connect or open carries its own code and step name out unchanged.
    if (!session.ok()) return session.failure();
    ULONG length = 0;
    if (uint32_t rv = Provider().Call<skf::ExportCertificate>(session->container(), TRUE,
                                                              static_cast<BYTE*>(nullptr), &length);
        rv != 0)
        return R(ProviderCode(rv), "SKF_ExportCertificate");
    // The same 2^20 octet cap as ExportCertificate.
    if (length == 0 || length > kNameListLimit)
        return R(err::kSignCertNotExported, "no certificate length");
    std::vector<uint8_t> der(length + 1, 0);
    ULONG written = length;
    if (uint32_t rv = Provider().Call<skf::ExportCertificate>(session->container(), TRUE,
                                                              der.data(), &written);
        rv != 0)
        return R(ProviderCode(rv), "SKF_ExportCertificate");
    // A provider reporting more than it announced is refused rather than trusted for the resize.
    if (written > length) return R(err::kSignCertNotExported, "certificate longer than announced");
    der.resize(written);
    // The session is closed explicitly so a close failure can be reported; the certificate is
    // withheld in that case.
    if (uint32_t rv = session->Close(); rv != 0) return R(ProviderCode(rv), "closing the session");
    return der;
}

Result<ECCPUBLICKEYBLOB> exportSignPublicKey(HCONTAINER container) {
    // The standard's blob, in a buffer as large as providers are told to expect.
    alignas(ECCPUBLICKEYBLOB) uint8_t buffer[2048] = {};
    // size tells the provider the 2048 octets it may write.
    ULONG size = sizeof buffer;
    if (uint32_t rv = Provider().Call<skf::ExportPublicKey>(container, TRUE, buffer, &size);
        rv != 0)
        return Result<ECCPUBLICKEYBLOB>(ProviderCode(rv), "SKF_ExportPublicKey");
    ECCPUBLICKEYBLOB blob;
    // Only the first sizeof(ECCPUBLICKEYBLOB) octets are copied; the aligned buffer lets them be
    // read as one blob.
    std::memcpy(&blob, buffer, sizeof blob);
    return blob;
}

void releaseKeyLists() {
    // While the cache switch is set, both lists stay for later operations.
    if (certlist::certListCached != 0) return;
    CertStoreList& certs = CertStoreList::Instance();
    // Each list is destroyed only if it exists, and each destruction is logged.
    if (certs.exists()) {
        certs.DestroyList();
        LogToSink(kServiceLogSource, "CertStoreList DestroyList", 0);
    }
    ContainList& contain = ContainList::Instance();
    if (contain.exists()) {
        contain.Destroy();
        LogToSink(kServiceLogSource, "ContainList DestroyList", 0);
    }
}

}  // namespace quilmark::usbkey
