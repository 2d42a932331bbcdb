#pragma once
// The bridge to the enrolment library Merovant: one object per enrolment request loads the
// library, obtains a handle from it, tells it whether to show its own error windows, and offers
// one wrapper per library function, named after the function. A wrapper looks its function up
// at each call and never lets a failure escape: when the library is missing, its handle is 0,
// the function is not exported, or the call reports a failure the wrapper can see, it returns
// its failure value:
//
//   done     bool         true whenever the call was made, whatever the library did
//   text     std::string  the output in the ANSI code page; "" on failure or a null output
//   list     EnrollList   ok() false when the list came back with its failure mark (VT_EMPTY;
//                         VT_NULL for sm_csp_cfca_getCertInfo) or the call could not be made
//   count    int32_t      the output, 0 when the library did not write it; -1 on failure
//   import   bool         true when getEnrollError has no text afterwards; else the text is
//                         logged and the result is false
//   yes/no   bool         true only when the library answered VARIANT_TRUE
//
// Texts in are narrow texts in the ANSI code page, except the distinguished names marked
// UTF-8 below (they come from the page and go to the library converted straight from UTF-8;
// an invalid UTF-8 text is sent as the empty text).

#include <cstdint>
#include <string>
#include <vector>

#include "service/platform/dynamic_library.h"
#include "service/platform/oleaut/oleaut.h"

namespace quilmark::enroll {

// Where the library is: the file Merovant.so in the folder "x86" below the program's own
// directory. The host gives that directory at start-up, as an absolute path: a library found
// relative to the directory the service was started from could be planted by anyone who
// controls that directory. Until a directory is given no library is loaded.
void SetEnrollProgramDirectory(const std::string& programDirectory);
// The library's path; "" while no program directory was given.
std::string EnrollLibraryPath();

// A list the library returned, its entries in array order converted to the ANSI code page.
class EnrollList {
  public:
    EnrollList() = default;
    explicit EnrollList(std::vector<std::string> entries)
        : ok_(true), entries_(std::move(entries)) {}

    // False when the library marked the list as failed or could not be called; the list is
    // then empty.
    bool ok() const { return ok_; }
    const std::vector<std::string>& entries() const { return entries_; }
    std::vector<std::string>& entries() { return entries_; }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // The entry at `position`, or the empty text when the list is shorter: a library that
    // answers with fewer entries than a caller reads gives empty values, never a fault.
    std::string At(size_t position) const {
        return position < entries_.size() ? entries_[position] : std::string();
    }

  private:
    bool ok_ = false;
    std::vector<std::string> entries_;
};

class CCertEnrollCtrlBase {
  public:
    // Loads the library from EnrollLibraryPath() (or `libraryPath`), asks it for a handle and
    // calls isShowErrorWindow with `showErrorWindow`. Whatever fails here leaves a bridge whose
    // wrappers all return their failure values.
    explicit CCertEnrollCtrlBase(bool showErrorWindow);
    CCertEnrollCtrlBase(const std::string& libraryPath, bool showErrorWindow);
    // Calls releaseLibraryHandle when a handle was obtained, then unloads the library.
    virtual ~CCertEnrollCtrlBase();
    CCertEnrollCtrlBase(const CCertEnrollCtrlBase&) = delete;
    CCertEnrollCtrlBase& operator=(const CCertEnrollCtrlBase&) = delete;

    // The handle value the library gave for this bridge; 0 when none.
    int32_t libraryHandle() const { return libraryHandle_; }
    bool libraryLoaded() const { return libraryModule_.loaded(); }

    // Utility functions of the library.
    void isShowErrorWindow(bool show);
    // The text of the library's last failure; "" when there was none.
    std::string getEnrollError();
    // These three give "" also when the library's return value is not 0.
    std::string get_Version();
    std::string get_rsaCertStore();
    std::string get_smCFCACertStore();
    int32_t getDistinctNameKeyValuePairNumber(const std::string& dn);
    // Key and value of one pair.
    EnrollList getDistinctNameKeyValuePair(const std::string& dn, int32_t index);
    // The library's comparison number; -2 on failure or when the library did not write it.
    int32_t compareCertTime(const std::string& first, const std::string& second);
    std::string genSecureAuthCode(const std::string& refNo, const std::string& authCode,
                                  const std::string& p10);
    // DN, issuer, start date, end date, serial number, purpose.
    EnrollList getX509CertInfo(const std::string& cert);
    std::string getX509FromP7Cert(const std::string& p7);

  protected:
    // The result kinds. Each looks the exported function `name` (of type Fn) up, calls it with
    // the handle and `args`, and reads its output the kind's way. Defined in the bridge's
    // source file, the only place that uses them.
    template <class Fn, class... Args>
    bool Invoke(const char* name, int32_t& status, Args... args);
    template <class Fn, class... Args>
    bool CallDone(const char* name, Args... args);
    // The text output; with `needsZeroStatus` also "" when the return value is not 0.
    template <class Fn, class... Args>
    std::string CallText(const char* name, bool needsZeroStatus, Args... args);
    // The list output, the VARIANT holding an empty BSTR before the call when
    // `startsAsEmptyText`, else VT_EMPTY.
    template <class Fn, class... Args>
    EnrollList CallList(const char* name, bool startsAsEmptyText, VARTYPE failureMark,
                        Args... args);
    // The number output, holding `initial` before the call; `failure` when the call cannot be
    // made.
    template <class Fn, class... Args>
    int32_t CallNumber(const char* name, int32_t initial, int32_t failure, Args... args);
    template <class Fn, class... Args>
    bool CallImport(const char* name, Args... args);
    template <class Fn, class... Args>
    bool CallYesNo(const char* name, Args... args);

  private:
    platform::DynamicLibrary libraryModule_;
    int32_t libraryHandle_ = 0;
};

// The rsa_csp_ functions.
class CCertEnrollRSACSP : public CCertEnrollCtrlBase {
  public:
    using CCertEnrollCtrlBase::CCertEnrollCtrlBase;

    int32_t rsa_csp_getCountOfCert();
    // Provider, container, DN, issuer, start date, end date, serial number, purpose.
    EnrollList rsa_csp_getCertInfo(int32_t index);
    bool rsa_csp_delContainer(const std::string& provider, const std::string& container);
    void rsa_csp_setProvider(const std::string& provider);
    EnrollList rsa_csp_listProvider();
    bool rsa_csp_createContainer(const std::string& container);
    bool rsa_csp_deleteContainer(const std::string& container);
    std::string rsa_csp_genContainer();
    // `dnUtf8` in UTF-8. Container, PKCS #10.
    EnrollList rsa_csp_genContainerP10(bool sign, int32_t keySize, const std::string& dnUtf8,
                                       const std::string& digestOid,
                                       const std::string& publicKeyOid,
                                       const std::string& signatureOid, bool exportable,
                                       bool protect);
    std::string rsa_csp_genP10(const std::string& container, bool sign, int32_t keySize,
                               const std::string& dnUtf8, const std::string& digestOid,
                               const std::string& publicKeyOid, const std::string& signatureOid,
                               bool exportable, bool protect);
    std::string rsa_csp_genEncKeyPair();
    bool rsa_csp_delEncKeyPair();
    bool rsa_csp_importX509CertToStore(const std::string& cert, bool root);
    bool rsa_csp_delX509CertInStore(const std::string& issuer, const std::string& serial);
    bool rsa_csp_importSignX509Cert(const std::string& container, const std::string& cert);
    bool rsa_csp_importEncX509Cert(const std::string& container, const std::string& cert,
                                   const std::string& encPrivateKey, const std::string& ukek,
                                   bool exportable, bool protect);
    bool rsa_csp_importSignP7Cert(const std::string& container, const std::string& p7);
    bool rsa_csp_importEncP7Cert(const std::string& container, const std::string& p7,
                                 const std::string& encPrivateKey, const std::string& ukek,
                                 bool exportable, bool protect);
    std::string rsa_csp_exportSignX509Cert(const std::string& container);
    std::string rsa_csp_exportEncX509Cert(const std::string& container);
    std::string rsa_csp_exportPfxCert(const std::string& issuer, const std::string& serial,
                                      const std::string& password, bool saveAs);
    std::string rsa_csp_exportContainerPfxCert(const std::string& container, bool signCert,
                                               const std::string& password, bool saveAs);
    std::string rsa_csp_signData(const std::string& container, const std::string& plainText,
                                 const std::string& digestOid);
    bool rsa_csp_verifySignData(const std::string& container, const std::string& plainText,
                                const std::string& digestOid, const std::string& signature);
    std::string rsa_csp_encryptData(const std::string& container, const std::string& plainText);
    std::string rsa_csp_decryptData(const std::string& container, const std::string& cipherText);
};

// The sm_csp_cfca_ functions.
class CCertEnrollSM2CSPCFCA : public CCertEnrollCtrlBase {
  public:
    using CCertEnrollCtrlBase::CCertEnrollCtrlBase;

    int32_t sm_csp_cfca_getCountOfCert();
    // As rsa_csp_getCertInfo; its failure mark is VT_NULL.
    EnrollList sm_csp_cfca_getCertInfo(int32_t index);
    bool sm_csp_cfca_delContainer(const std::string& provider, const std::string& container);
    void sm_csp_cfca_setProvider(const std::string& provider);
    EnrollList sm_csp_cfca_listProvider();
    bool sm_csp_cfca_createContainer(const std::string& container);
    bool sm_csp_cfca_deleteContainer(const std::string& container);
    std::string sm_csp_cfca_genContainer();
    // Container, PKCS #10, encryption public key.
    EnrollList sm_csp_cfca_genContainerP10Encpubkey(const std::string& dnUtf8);
    // PKCS #10, encryption public key.
    EnrollList sm_csp_cfca_genP10Encpubkey(const std::string& container, const std::string& dnUtf8);
    bool sm_csp_cfca_importSignX509Cert(const std::string& container, const std::string& cert);
    bool sm_csp_cfca_importEncX509Cert(const std::string& container, const std::string& cert,
                                       const std::string& encPrivateKey);
    std::string sm_csp_cfca_signData(const std::string& container, const std::string& plainText);
};

// The sm_skf_ functions.
class CCertEnrollSM2SKF : public CCertEnrollCtrlBase {
  public:
    using CCertEnrollCtrlBase::CCertEnrollCtrlBase;

    int32_t sm_skf_getCountOfCert();
    // Provider, device, device serial number, application, container, DN, issuer, start date,
    // end date, serial number, purpose.
    EnrollList sm_skf_getCertInfo(int32_t index);
    bool sm_skf_delContainer(const std::string& provider, const std::string& device,
                             const std::string& application, const std::string& container,
                             bool verifyPin);
    EnrollList sm_skf_listProvider();
    EnrollList sm_skf_listDevice(const std::string& provider);
    // Serial number, label.
    EnrollList sm_skf_getDeviceInfo(const std::string& provider, const std::string& device);
    bool sm_skf_useDevice(const std::string& provider, const std::string& device,
                          bool bySerialNumber);
    EnrollList sm_skf_listApplication(const std::string& provider, const std::string& device);
    bool sm_skf_setDevice(const std::string& provider, const std::string& device,
                          const std::string& application);
    bool sm_skf_VerifyPin(const std::string& pin);
    bool sm_skf_VerifyPinOfCtrl();
    // Maximum retries, remaining retries.
    EnrollList sm_skf_GetPinInfo();
    EnrollList sm_skf_listContainer();
    bool sm_skf_createContainer(const std::string& container);
    bool sm_skf_deleteContainer(const std::string& container);
    bool sm_skf_writeData(const std::string& data);
    std::string sm_skf_readData();
    std::string sm_skf_genContainer();
    // Container, PKCS #10.
    EnrollList sm_skf_genContainerP10(const std::string& dnUtf8, const std::string& signerId,
                                      bool useId);
    std::string sm_skf_genP10(const std::string& container, const std::string& dnUtf8,
                              const std::string& signerId, bool useId);
    std::string sm_skf_getEnveloped(const std::string& cert, int32_t algorithm,
                                    const std::string& encPrivateKey, const std::string& ukek);
    bool sm_skf_importSignX509Cert(const std::string& container, const std::string& cert);
    bool sm_skf_importEncX509Cert(const std::string& container, const std::string& cert,
                                  const std::string& encPrivateKey);
    std::string sm_skf_exportSignX509Cert(const std::string& container);
    std::string sm_skf_exportEncX509Cert(const std::string& container);
    std::string sm_skf_signData(const std::string& container, const std::string& plainText,
                                const std::string& signerId, bool useId);
    bool sm_skf_verifySignData(const std::string& container, const std::string& plainText,
                               const std::string& signature, const std::string& signerId,
                               bool useId);
    std::string sm_skf_encryptData(const std::string& container, const std::string& plainText);
    std::string sm_skf_decryptData(const std::string& container, const std::string& cipherText);
};

}  // namespace quilmark::enroll