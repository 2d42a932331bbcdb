#pragma once
// The certificate list last shown to the page. A page names a certificate by its position in
// this list ("CertIndex"), so the list outlives the request that built it: it is process-wide
// and replaced by the next list request. The service serves one request at a time, which is
// what keeps the list, its count and its cache switch consistent without a lock.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/common/result.h"
#include "service/platform/crypt/cert_store.h"

namespace quilmark::certlist {

// The nine fields of one listed certificate, in list order.
enum CertListField : int {
    kIssuerBlob = 0,  // octets: the issuer Name DER as it stands in the certificate
    kCertDN = 1,
    kIssuerDN = 2,
    kValidBegin = 3,
    kValidEnd = 4,
    kCertSN = 5,
    kCertStore = 6,  // the store name as the page gave it, or "没有存储区"
    kKeyUsage = 7,   // "signature", "encryption" or "公钥证书"
    kCertType = 8,   // "SM2", "RSA" or "没有证书类型"
};
inline constexpr int kCertListFieldCount = 9;

// One listed certificate. The USB-key family appends records of the same layout.
struct CertListRecord {
    std::vector<uint8_t> issuerBLOB;
    // Fields 1 to 8, indexed by CertListField (entry 0 unused).
    std::array<std::u16string, kCertListFieldCount> texts;

    const std::u16string& text(CertListField field) const { return texts[field]; }
};

inline constexpr std::u16string_view kNoStoreText = u"没有存储区";
inline constexpr std::u16string_view kKeyUsageSignature = u"signature";
inline constexpr std::u16string_view kKeyUsageEncryption = u"encryption";
inline constexpr std::u16string_view kKeyUsagePublicOnly = u"公钥证书";
inline constexpr std::u16string_view kCertTypeRsa = u"RSA";
inline constexpr std::u16string_view kCertTypeSm2 = u"SM2";
inline constexpr std::u16string_view kCertTypeUnknown = u"没有证书类型";

// The kinds of GetCertField.
enum CertFieldKind : int {
    kFieldSubject = 1,
    kFieldIssuer = 2,
    kFieldValidBegin = 3,  // "2021-03-04 05:06:07GMT"
    kFieldValidEnd = 4,
    kFieldSerial = 5,     // "0123 4567 89AB", octets most significant first
    kFieldPublicKey = 6,  // "30 82 01 0A ", each octet of the key followed by a blank
};

// A field of a certificate as text: names in the X.500 form, dates, serial, public key.
// -20016 when a date cannot be written (or the kind is unknown).
Result<std::u16string> GetCertField(const platform::crypt::Certificate& cert, int kind);
// The same in the ANSI code page; -20081 when the text has no form in it.
Result<std::string> GetCertFieldAnsi(const platform::crypt::Certificate& cert, int kind);

// The record of `cert` as found in the store `storeName`; -20016 when a name or date of the
// certificate cannot be written as text.
Result<CertListRecord> MakeCertListRecord(const platform::crypt::Certificate& cert,
                                          std::u16string_view storeName);

class CertStoreList {
  public:
    // The process-wide list.
    static CertStoreList& Instance();

    // Whether a list exists (an empty one included).
    bool exists() const { return records_.has_value(); }
    // A new empty list in place of any old one (which is dropped without a log line).
    void Create();
    // Drops every record; the list no longer exists.
    void DestroyList();

    // Appends the record of `cert` (see MakeCertListRecord); nothing is appended on failure.
    // Creates the list when none exists.
    Status AddCertificate(const platform::crypt::Certificate& cert, std::u16string_view storeName);
    // Appends a ready record.
    void Append(CertListRecord record);

    // The text of `field` of the certificate at `index`; empty for an index or field past the
    // end (or field 0, which holds octets).
    std::u16string GetListText(int32_t index, int field) const;
    // The octets of `field` (only field 0 has any); empty past the end.
    std::vector<uint8_t> GetListOctets(int32_t index, int field) const;

    size_t size() const { return records_ ? records_->size() : 0; }
    const CertListRecord* record(int32_t index) const;

    // The list as a JSON array of objects with the members certDN, issuerDN, validBegin,
    // validEnd, certSN, CertStore, KeyUsage, CertType in that order, each value the UTF-8 text
    // as `encode` writes it (the caller's escaping); "[]" when empty or absent.
    using TextEncoder = std::function<std::string(std::string_view utf8)>;
    std::string ToJson(const TextEncoder& encode) const;

  private:
    std::optional<std::vector<CertListRecord>> records_;
};

// The number of certificates in the list; kept equal to its size (0 when there is none).
extern int32_t certListCount;
// 1 keeps the list across operations; 0 (the start value) lets an operation that used it
// drop it.
extern int32_t certListCached;

// Called by the operations that used the list, after they succeeded: with the cache switch
// off, drops the list and logs "CertStoreList DestroyList".
void ReleaseListIfNotCached();
// Drops an existing list and logs it, whatever the switch says.
void ReleaseList();

// The filters of a list request.
struct CertListFilter {
    std::vector<std::u16string> subjectPatterns;  // empty: every subject
    std::vector<std::u16string> issuerPatterns;   // empty: every issuer, and no serial filter
    std::u16string serial;                        // normalised; empty matches every serial
    std::optional<uint32_t> keySpec;              // 1 or 2
};

// Patterns of vertical-bar separated distinguished names: each piece with ", " after every
// comma, and for a piece of several components also the same components in reverse order.
std::vector<std::u16string> DistinguishedNamePatterns(std::u16string_view text);

// A serial text with its blanks removed and one blank after every fourth character except at
// the end ("0123 4567 89").
std::u16string NormaliseSerialText(std::u16string_view text);

// Whether the certificate of `record` passes the filters; `inMyStore` demands key-provider
// information.
bool PassesFilter(const platform::crypt::Certificate& cert, const CertListRecord& record,
                  const CertListFilter& filter, bool inMyStore);

// Replaces the list with the certificates of the comma-separated stores that pass the filter
// (a store that cannot be opened adds nothing). A failure leaves the part built so far.
Status BuildCertList(std::u16string_view storeNames, const CertListFilter& filter);

}  // namespace quilmark::certlist
