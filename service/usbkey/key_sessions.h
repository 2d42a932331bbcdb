#pragma once
// The certificates on the USB keys of the loaded provider, and the sessions through which the
// service signs with them. Key certificates are appended to the certificate list the page sees
// (CertStoreList); ContainList remembers, position for position, on which device, application
// and container each one lives. Both lists live from one rebuild to the next and are shared
// with the certificate-store family; the service serves one request at a time, which is what
// keeps them consistent without a lock.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/common/result.h"
#include "service/operation/web_server_base.h"
#include "service/usbkey/skf_api.h"
#include "service/usbkey/skf_provider.h"

namespace quilmark::usbkey {

// Where one listed key certificate lives, the names byte-exact as the provider reported them,
// and the certificate as exported.
struct ContainRecord {
    std::string device;
    std::string application;
    std::string container;
    std::vector<uint8_t> certificate;
};

class ContainList {
  public:
    static ContainList& Instance();

    bool exists() const { return records_.has_value(); }
    void Create() { records_.emplace(); }
    void Destroy() { records_.reset(); }
    void Append(ContainRecord record);
    // The record at `index`; null past the end or when there is no list.
    const ContainRecord* record(int64_t index) const;
    size_t size() const { return records_ ? records_->size() : 0; }

  private:
    std::optional<std::vector<ContainRecord>> records_;
};

// The names of one listed certificate's container.
struct KeyLocation {
    std::string device;
    std::string application;
    std::string container;
};

// An open device, application and container. Closes what it opened, container first, on every
// path; the provider's results of closing are not reported.
class KeySession {
  public:
    KeySession() = default;
    ~KeySession() { Close(); }
    KeySession(KeySession&& other) noexcept = default;
    KeySession& operator=(KeySession&& other) noexcept;
    KeySession(const KeySession&) = delete;
    KeySession& operator=(const KeySession&) = delete;

    // Each returns the provider's result (0 on success).
    uint32_t Connect(const std::string& device);
    uint32_t OpenApplication(const std::string& application);
    uint32_t OpenContainer(const std::string& container);
    // Closes the container, the application and the device, in this order; the first non-zero
    // result of these calls (0 when all succeed or nothing was open).
    uint32_t Close();

    DEVHANDLE device() const { return device_.get(); }
    HAPPLICATION application() const { return application_.get(); }
    HCONTAINER container() const { return container_.get(); }

  private:
    DeviceHandle device_;
    ApplicationHandle application_;
    ContainerHandle container_;
};

// Drops and re-creates both lists (logging each drop), then enumerates the keys.
ErrorCode rebuildKeyLists();
// Appends every certificate of every present key to both lists: devices, applications and
// containers in the provider's order, a container's signature certificate before its
// encryption certificate. A provider failure stops with its code, keeping what was listed.
ErrorCode enumerateKeyCertificates();

// The key certificate a request names, by "defultDN"/"DefaultDN" (which reloads the provider
// and rebuilds the lists) or by "CertIndex" in the lists of an earlier request.
Result<KeyLocation> selectKeyCertificate(const operation::CWebServerBase& request);

// Connects, opens the application and the container of `location`; the first failing call's
// provider code.
Result<KeySession> openKeySession(const KeyLocation& location);

// The PIN of the request's "UsbKeyPin" as the user PIN of `application`; -20201 when refused.
ErrorCode verifyUserPin(HAPPLICATION application, const std::string& pin);

// The signature certificate of `container` as exported; -20203 when it cannot be exported.
Result<std::vector<uint8_t>> exportSignCertificate(HCONTAINER container);

// The signature certificate of `location` exported in a session of its own, opened and closed
// here, before any PIN is charged: the first non-zero provider result of the seven calls
// (connect, open application and container, the two exports, the three closes) is the failure,
// so a container that is gone or holds no signature certificate answers the provider's code.
Result<std::vector<uint8_t>> exportSignCertificateInOwnSession(const KeyLocation& location);

// The signature public key of `container`; the provider's code on failure.
Result<ECCPUBLICKEYBLOB> exportSignPublicKey(HCONTAINER container);

// After a successful operation: drops both lists unless the page set the cache switch.
void releaseKeyLists();

// The provider path a request names: "DllFilePath", or "DllFilename" when that is empty.
std::string ProviderPathParam(const operation::CWebServerBase& request);

}  // namespace quilmark::usbkey
