#include "service/certlist/cert_list.h"

#include "service/common/ascii.h"
#include "service/common/hex.h"
#include "service/common/log_sink.h"
#include "service/common/text_codec.h"
#include "service/platform/code_page.h"
#include "service/platform/crypt/cert_text.h"
#include "service/platform/crypt/provider_table.h"

namespace quilmark::certlist {

namespace crypt = platform::crypt;

int32_t certListCount = 0;
int32_t certListCached = 0;

namespace {

std::u16string Ascii16(std::string_view text) {
    return std::u16string(text.begin(), text.end());
}

bool IsMyStore(std::u16string_view name) {
    // Store names compare without regard to case, so "my" is the same store as "MY".
    return EqualsIgnoreAsciiCase(name, u"MY");
}

bool ContainsAny(const std::u16string& text, const std::vector<std::u16string>& patterns) {
    for (const auto& pattern : patterns) {
        if (text.find(pattern) != std::u16string::npos) return true;
    }
    return false;
}

// Pieces of `text` between separators, empty ones dropped.
std::vector<std::u16string_view> SplitNonEmpty(std::u16string_view text, char16_t separator) {
    std::vector<std::u16string_view> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::u16string_view::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

}  // namespace

Result<std::u16string> GetCertField(const crypt::Certificate& cert, int kind) {
    const X509* x509 = cert.x509();
    switch (kind) {
        case kFieldSubject:
            return crypt::NameToString(X509_get_subject_name(x509));
        case kFieldIssuer:
            return crypt::NameToString(X509_get_issuer_name(x509));
        case kFieldValidBegin:
        case kFieldValidEnd: {
            auto time = crypt::TimeText(kind == kFieldValidBegin ? X509_get0_notBefore(x509)
                                                                 : X509_get0_notAfter(x509));
            if (!time) return {err::kCertTextFailed, "a validity date cannot be read"};
            return Ascii16(*time);
        }
        case kFieldSerial:
            return Ascii16(crypt::SerialText(x509));
        case kFieldPublicKey: {
            std::string text;
            for (uint8_t octet : crypt::PublicKeyOctets(x509)) {
                AppendHexOctet(text, octet);
                text.push_back(' ');
            }
            return Ascii16(text);
        }
        default:
            return {err::kCertTextFailed, "unknown field kind " + std::to_string(kind)};
    }
}

Result<std::string> GetCertFieldAnsi(const crypt::Certificate& cert, int kind) {
    auto wide = GetCertField(cert, kind);
    if (!wide.ok()) return wide.failure();
    platform::Converted<std::string> text = platform::Utf8ToAnsi(crypt::Utf16ToUtf8(*wide));
    if (!text.ok()) {
        return {err::kTextConversionFailed, "the field has no form in the ANSI code page"};
    }
    return std::move(text).value();
}

Result<CertListRecord> MakeCertListRecord(const crypt::Certificate& cert,
                                          std::u16string_view storeName) {
    const X509* x509 = cert.x509();
    CertListRecord record;
    record.issuerBLOB = cert.IssuerDer();
    if (record.issuerBLOB.empty()) {
        // Not a Name encoding, so it can never match a certificate's issuer.
        static constexpr char kPlaceholder[] = "NoIssuerBlob";
        record.issuerBLOB.assign(kPlaceholder, kPlaceholder + 12);
    }
    for (auto [field, kind] : {std::pair{kCertDN, kFieldSubject},
                               {kIssuerDN, kFieldIssuer},
                               {kValidBegin, kFieldValidBegin},
                               {kValidEnd, kFieldValidEnd},
                               {kCertSN, kFieldSerial}}) {
        auto text = GetCertField(cert, kind);
        if (!text.ok()) return text.failure();
        record.texts[field] = std::move(text).value();
    }
    record.texts[kCertStore] =
        storeName.empty() ? std::u16string(kNoStoreText) : std::u16string(storeName);
    std::u16string_view usage = kKeyUsagePublicOnly;
    if (const auto& info = cert.keyProvInfo()) {
        if (info->keySpec == crypt::kAtSignature) usage = kKeyUsageSignature;
        if (info->keySpec == crypt::kAtKeyExchange) usage = kKeyUsageEncryption;
    }
    record.texts[kKeyUsage] = usage;
    switch (crypt::CertKeyType(x509)) {
        case crypt::KeyType::kSm2:
            record.texts[kCertType] = kCertTypeSm2;
            break;
        case crypt::KeyType::kRsa:
            record.texts[kCertType] = kCertTypeRsa;
            break;
        case crypt::KeyType::kUndecodable:
            record.texts[kCertType] = kCertTypeUnknown;
            break;
    }
    return record;
}

CertStoreList& CertStoreList::Instance() {
    static CertStoreList list;
    return list;
}

void CertStoreList::Create() {
    records_.emplace();
    certListCount = 0;
}

void CertStoreList::DestroyList() {
    records_.reset();
    certListCount = 0;
}

Status CertStoreList::AddCertificate(const crypt::Certificate& cert,
                                     std::u16string_view storeName) {
    // The record is complete before it goes in, so a failure never leaves a partial record
    // that would shift the positions of the records after it.
    auto record = MakeCertListRecord(cert, storeName);
    if (!record.ok()) return record.failure();
    Append(std::move(record).value());
    return Ok();
}

void CertStoreList::Append(CertListRecord record) {
    if (!records_) records_.emplace();
    records_->push_back(std::move(record));
    certListCount = static_cast<int32_t>(records_->size());
}

const CertListRecord* CertStoreList::record(int32_t index) const {
    if (!records_ || index < 0 || static_cast<size_t>(index) >= records_->size()) return nullptr;
    return &(*records_)[static_cast<size_t>(index)];
}

std::u16string CertStoreList::GetListText(int32_t index, int field) const {
    const CertListRecord* found = record(index);
    if (!found || field <= kIssuerBlob || field >= kCertListFieldCount) return {};
    return found->texts[static_cast<size_t>(field)];
}

std::vector<uint8_t> CertStoreList::GetListOctets(int32_t index, int field) const {
    const CertListRecord* found = record(index);
    if (!found || field != kIssuerBlob) return {};
    return found->issuerBLOB;
}

std::string CertStoreList::ToJson(const TextEncoder& encode) const {
    static constexpr std::pair<const char*, CertListField> kMembers[] = {
        {"certDN", kCertDN},     {"issuerDN", kIssuerDN}, {"validBegin", kValidBegin},
        {"validEnd", kValidEnd}, {"certSN", kCertSN},     {"CertStore", kCertStore},
        {"KeyUsage", kKeyUsage}, {"CertType", kCertType},
    };
    std::string json = "[";
    if (records_) {
        bool firstRecord = true;
        for (const auto& record : *records_) {
            if (!firstRecord) json += ",";
            firstRecord = false;
            json += "{";
            bool firstMember = true;
            for (const auto& [name, field] : kMembers) {
                if (!firstMember) json += ",";
                firstMember = false;
                json += "\"";
                json += name;
                json += "\":\"";
                json += encode(crypt::Utf16ToUtf8(record.text(field)));
                json += "\"";
            }
            json += "}";
        }
    }
    json += "]";
    return json;
}

void ReleaseList() {
    CertStoreList& list = CertStoreList::Instance();
    if (!list.exists()) return;
    list.DestroyList();
    LogToSink(kServiceLogSource, "CertStoreList DestroyList", 0);
}

void ReleaseListIfNotCached() {
    if (certListCached == 0) ReleaseList();
}

std::vector<std::u16string> DistinguishedNamePatterns(std::u16string_view text) {
    std::vector<std::u16string> patterns;
    for (std::u16string_view piece : SplitNonEmpty(text, u'|')) {
        std::u16string normalised;
        std::vector<std::u16string_view> components;
        size_t componentStart = 0;
        for (size_t i = 0; i < piece.size(); ++i) {
            normalised.push_back(piece[i]);
            if (piece[i] != u',') continue;
            components.push_back(piece.substr(componentStart, i - componentStart));
            componentStart = i + 1;
            if (i + 1 < piece.size() && piece[i + 1] == u' ') {
                ++componentStart;  // the blank after a comma belongs to neither component
            } else {
                normalised.push_back(u' ');
            }
        }
        patterns.push_back(normalised);
        if (components.empty()) continue;
        components.push_back(piece.substr(componentStart));
        std::u16string reversed;
        for (auto it = components.rbegin(); it != components.rend(); ++it) {
            if (it != components.rbegin()) reversed += u", ";
            reversed += *it;
        }
        patterns.push_back(reversed);
    }
    return patterns;
}

std::u16string NormaliseSerialText(std::u16string_view text) {
    std::u16string digits;
    for (char16_t c : text) {
        if (c != u' ') digits.push_back(c);
    }
    std::u16string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && i % 4 == 0) grouped.push_back(u' ');
        grouped.push_back(digits[i]);
    }
    return grouped;
}

namespace {

// Whether `cert` passes the filters, with the texts the filters compare made only when a
// filter needs them (names and serial; dates never). A text that cannot be made fails the
// filter that needs it.
template <typename TextOf>
bool PassesFilterLazily(const crypt::Certificate& cert, const CertListFilter& filter,
                        bool inMyStore, TextOf textOf) {
    const auto& info = cert.keyProvInfo();
    if (inMyStore && !info) return false;
    if (filter.keySpec && (!info || info->keySpec != *filter.keySpec)) return false;
    if (!filter.subjectPatterns.empty()) {
        auto subject = textOf(kCertDN);
        if (!subject.ok() || !ContainsAny(*subject, filter.subjectPatterns)) return false;
    }
    if (!filter.issuerPatterns.empty()) {
        auto issuer = textOf(kIssuerDN);
        if (!issuer.ok() || !ContainsAny(*issuer, filter.issuerPatterns)) return false;
        auto serial = textOf(kCertSN);
        if (!serial.ok() || serial->find(filter.serial) == std::u16string::npos) return false;
    }
    return true;
}

Result<std::u16string> FilterText(const crypt::Certificate& cert, CertListField field) {
    switch (field) {
        case kCertDN:
            return GetCertField(cert, kFieldSubject);
        case kIssuerDN:
            return GetCertField(cert, kFieldIssuer);
        default:
            return GetCertField(cert, kFieldSerial);
    }
}

}  // namespace

bool PassesFilter(const crypt::Certificate& cert, const CertListRecord& record,
                  const CertListFilter& filter, bool inMyStore) {
    return PassesFilterLazily(cert, filter, inMyStore, [&record](CertListField field) {
        return Result<std::u16string>(record.text(field));
    });
}

Status BuildCertList(std::u16string_view storeNames, const CertListFilter& filter) {
    ReleaseList();
    CertStoreList& list = CertStoreList::Instance();
    list.Create();
    for (std::u16string_view storeName : SplitNonEmpty(storeNames, u',')) {
        auto store = crypt::CertStore::Open(crypt::Utf16ToUtf8(storeName));
        if (!store.ok()) continue;
        bool inMyStore = IsMyStore(storeName);
        // In MY only certificates with a key are listed: that is decided before any is decoded.
        for (const crypt::Certificate& cert :
             inMyStore ? store->CertificatesWithKeyProvInfo() : store->Certificates()) {
            // Filtered first: the texts of a certificate the page did not select are never
            // made, so one unreadable certificate cannot spoil a list it is not part of.
            if (!PassesFilterLazily(cert, filter, inMyStore, [&cert](CertListField field) {
                    return FilterText(cert, field);
                })) {
                continue;
            }
            auto record = MakeCertListRecord(cert, storeName);
            if (!record.ok()) {
                // Left out rather than failing the whole list; the log says why.
                LogToSink(kServiceLogSource,
                          "certificate left out of the list: " + record.detail() + " (store " +
                              crypt::Utf16ToUtf8(storeName) + ")",
                          record.code().value());
                continue;
            }
            list.Append(std::move(record).value());
        }
    }
    return Ok();
}

}  // namespace quilmark::certlist
