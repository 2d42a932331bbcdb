// The SM2 enrolment endpoints of families 2 (CFCA key provider) and 3 (USB keys) against the real
// program. The reference library's exports answer as each case's switches say (MEROVANT_ANSWER,
// MEROVANT_FAIL) and record every call with its arguments (MEROVANT_TRACE), so a case checks
// both the reply and what the service asked the library, in order: the selection steps, the PIN
// check, the endpoint's own calls. The switches are read from the service's environment, so
// each case starts its own service with them. The service's ANSI code page is GBK, which shows
// every conversion between the page's UTF-8 and the library's texts. Without the library every
// path still answers, on its failure path.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/common/error_code.h"
#include "service/common/text_codec.h"
#include "service/enroll/enroll_endpoint.h"
#include "service/enroll/web_operate_net_enroll_sm2_cfca.h"
#include "service/enroll/web_operate_net_enroll_sm2_skf.h"
#include "testing/case_name.h"
#include "testing/service_process.h"
#include "tests/enroll_test_support.h"

namespace quilmark {
namespace {

using enrolltest::MissingCase;
using enrolltest::Params;
using testing::ServiceProcess;

// A trace line: the function and its arguments (flags -1 or 0), tab-separated.
std::string Called(std::initializer_list<std::string> parts) {
    std::string line;
    for (const std::string& part : parts) line += (line.empty() ? "" : "\t") + part;
    return line;
}

// A one-object reply of these members, in the order given (the writer's order: byte order).
std::string Object(std::initializer_list<std::pair<std::string, std::string>> members) {
    std::string body = "[{";
    for (const auto& [name, value] : members) {
        if (body.size() > 2) body += ',';
        body += "\"" + name + "\":\"" + value + "\"";
    }
    return body + "}]";
}

const std::string kZero = R"([{"errorCode":"0"}])";
const std::string kMinusOne = R"([{"errorCode":"-1"}])";
const std::string kBadIndex = R"([{"errorCode":"-20084"}])";
const std::string kEmptyMemberList = "[{}]";

std::string Code(const std::string& text) {
    return Object({{"errorCode", text}});
}

const std::string kZhang = "\xE5\xBC\xA0\xE4\xB8\x89";  // two Chinese characters
const std::string kChinese = "\xE4\xB8\xAD\xE6\x96\x87";

// ---- A service whose library answers as told ----

// One setting per function, for MEROVANT_ANSWER ("<function>:<entry>|<entry>") or
// MEROVANT_FAIL ("<function>:<text>").
struct Switches {
    std::vector<std::string> answers;
    std::vector<std::string> failures;
};

std::string Lines(const std::vector<std::string>& settings) {
    std::string joined;
    for (const std::string& setting : settings) joined += (joined.empty() ? "" : "\n") + setting;
    return joined;
}

class SwitchedLibrary {
  public:
    explicit SwitchedLibrary(const Switches& switches) {
        std::unique_ptr<ServiceProcess> service = enrolltest::MakeService(true);
        tracePath_ = service->directory() + "/merovant-trace";
        // The service takes the switches with its environment when it starts.
        enrolltest::ScopedEnv trace("MEROVANT_TRACE", tracePath_);
        enrolltest::ScopedEnv answer("MEROVANT_ANSWER", Lines(switches.answers));
        enrolltest::ScopedEnv fail("MEROVANT_FAIL", Lines(switches.failures));
        enrolltest::ScopedEnv codePage("QUILMARK_ANSI_CHARSET", "GBK");
        service_ = enrolltest::Started(std::move(service));
    }
    bool started() const { return service_ != nullptr; }
    const ServiceProcess& service() const { return *service_; }

    std::string Post(const std::string& path, const Params& params) {
        testing::WriteFileText(tracePath_, "");
        return enrolltest::Post(*service_, path, params);
    }
    // The library calls of the last request, without the bridge's own (handle, error-window
    // flag, release), which every request makes.
    std::vector<std::string> Calls() const {
        std::vector<std::string> calls;
        for (const std::string& line : enrolltest::TraceLines(tracePath_)) {
            if (line.rfind("getLibraryHandle", 0) == 0 || line.rfind("isShowErrorWindow", 0) == 0 ||
                line.rfind("releaseLibraryHandle", 0) == 0) {
                continue;
            }
            calls.push_back(line);
        }
        return calls;
    }

  private:
    std::string tracePath_;
    std::unique_ptr<ServiceProcess> service_;
};

// One request against a library switched as the case says: its reply, and every library call
// the request made, in order.
struct LibraryCase {
    const char* name;
    const char* path;
    Params params;
    Switches switches;
    std::string reply;
    std::vector<std::string> calls;
};

void PrintTo(const LibraryCase& c, std::ostream* out) {
    *out << c.name;
}

class Sm2WithLibrary : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(Sm2WithLibrary, ReplyAndLibraryCalls) {
    const LibraryCase& c = GetParam();
    SwitchedLibrary library(c.switches);
    ASSERT_TRUE(library.started());
    EXPECT_EQ(library.Post(c.path, c.params), c.reply);
    EXPECT_EQ(library.Calls(), c.calls);
}

// ---- Family 2: the CFCA key provider ----

const std::vector<std::string> kCfcaCertInfo = {
    "CFCA SM2 CSP", "c1",         "CN=" + kZhang + ",O=Orvex",
    "CN=Test CA",   "2026-01-01", "2027-01-01",
    "0A1B",         "Signature"};

std::string Entries(const std::vector<std::string>& entries, size_t count) {
    std::string joined;
    for (size_t i = 0; i < count; ++i) joined += (i == 0 ? "" : "|") + entries[i];
    return joined;
}

const LibraryCase kCfcaCases[] = {
    {"CountOfCert",
     "/QMSm2CfcaGetCountOfCert",
     {},
     {{"sm_csp_cfca_getCountOfCert:3"}, {}},
     R"([{"CertCount":"3"}])",
     {"sm_csp_cfca_getCountOfCert"}},
    // A failing library leaves the count unwritten, which reads as 0 (-1 is for a library
    // that cannot be called).
    {"CountOfCertFailing",
     "/QMSm2CfcaGetCountOfCert",
     {},
     {{}, {"sm_csp_cfca_getCountOfCert:no provider"}},
     R"([{"CertCount":"0"}])",
     {"sm_csp_cfca_getCountOfCert"}},
    // Every entry from the ANSI code page to UTF-8, then percent-encoded twice.
    {"CertInfo",
     "/QMSm2CfcaGetCertInfo",
     {{"CertIndex", "1"}},
     {{"sm_csp_cfca_getCountOfCert:2",
       "sm_csp_cfca_getCertInfo:" + Entries(kCfcaCertInfo, kCfcaCertInfo.size())},
      {}},
     Object({{"CertPurpose", "Signature"},
             {"CertSN", "0A1B"},
             {"Container", "c1"},
             {"DN", PercentEncodeTwice(kCfcaCertInfo[2])},
             {"EndDate", "2027-01-01"},
             {"Issuer", "CN%253DTest%2520CA"},
             {"Provider", "CFCA%2520SM2%2520CSP"},
             {"StartDate", "2026-01-01"},
             {"errorCode", "0"}}),
     {"sm_csp_cfca_getCountOfCert", Called({"sm_csp_cfca_getCertInfo", "1"})}},
    {"CertInfoIndexAtCount",
     "/QMSm2CfcaGetCertInfo",
     {{"CertIndex", "2"}},
     {{"sm_csp_cfca_getCountOfCert:2"}, {}},
     kBadIndex,
     {"sm_csp_cfca_getCountOfCert"}},
    {"CertInfoListFailing",
     "/QMSm2CfcaGetCertInfo",
     {{"CertIndex", "abc"}},
     {{"sm_csp_cfca_getCountOfCert:1"}, {"sm_csp_cfca_getCertInfo:no such certificate"}},
     Code("no such certificate"),
     {"sm_csp_cfca_getCountOfCert", Called({"sm_csp_cfca_getCertInfo", "0"})}},
    // Fewer entries than the members read: a failure of the library call, not empty members.
    {"CertInfoShortList",
     "/QMSm2CfcaGetCertInfo",
     {{"CertIndex", "0"}},
     {{"sm_csp_cfca_getCountOfCert:1", "sm_csp_cfca_getCertInfo:" + Entries(kCfcaCertInfo, 7)}, {}},
     kMinusOne,
     {"sm_csp_cfca_getCountOfCert", Called({"sm_csp_cfca_getCertInfo", "0"})}},
    {"SetProvider",
     "/QMSm2CfcaSetProvider",
     {{"CspName", "CFCA SM2 CSP"}},
     {{"sm_csp_cfca_setProvider:"}, {}},
     kEmptyMemberList,
     {Called({"sm_csp_cfca_setProvider", "CFCA SM2 CSP"})}},
    {"SetProviderRefused",
     "/QMSm2CfcaSetProvider",
     {{"CspName", "No Such CSP"}},
     {{}, {"sm_csp_cfca_setProvider:unknown provider"}},
     kEmptyMemberList,
     {Called({"sm_csp_cfca_setProvider", "No Such CSP"})}},
    // An empty "CspName" selects nothing: the library keeps its default provider.
    {"SetProviderWithoutName", "/QMSm2CfcaSetProvider", {}, {}, kEmptyMemberList, {}},
    // Names as the library returned them, neither encoded nor converted.
    {"ProviderList",
     "/QMSm2CfcaGetProviderList",
     {},
     {{"sm_csp_cfca_listProvider:CFCA SM2 CSP|Other CSP"}, {}},
     R"([{"Provider":"CFCA SM2 CSP"},{"Provider":"Other CSP"}])",
     {"sm_csp_cfca_listProvider"}},
    {"ProviderListEmpty",
     "/QMSm2CfcaGetProviderList",
     {},
     {{"sm_csp_cfca_listProvider:"}, {}},
     "[]",
     {"sm_csp_cfca_listProvider"}},
    {"ProviderListFailing",
     "/QMSm2CfcaGetProviderList",
     {},
     {{}, {"sm_csp_cfca_listProvider:no providers"}},
     "[]",
     {"sm_csp_cfca_listProvider"}},
    // The container reaches the library in the ANSI code page.
    {"CreateContainer",
     "/QMSm2CfcaCreateContainer",
     {{"Container", kZhang}},
     {{"sm_csp_cfca_createContainer:"}, {}},
     kZero,
     {Called({"sm_csp_cfca_createContainer", kZhang})}},
    // The wrapper cannot see that the library refused the name.
    {"CreateContainerRefused",
     "/QMSm2CfcaCreateContainer",
     {{"Container", "c1"}},
     {{}, {"sm_csp_cfca_createContainer:name taken"}},
     kZero,
     {Called({"sm_csp_cfca_createContainer", "c1"})}},
    {"DelContainer",
     "/QMSm2CfcaDelContainer",
     {{"CspNamedel", "CFCA SM2 CSP"}, {"Container", "c1"}},
     {{"sm_csp_cfca_delContainer:"}, {}},
     kZero,
     {Called({"sm_csp_cfca_delContainer", "CFCA SM2 CSP", "c1"})}},
    {"DeleteContainer",
     "/QMSm2CfcaDeleteContainer",
     {{"Container", "c1"}},
     {{"sm_csp_cfca_deleteContainer:"}, {}},
     kZero,
     {Called({"sm_csp_cfca_deleteContainer", "c1"})}},
    // The provider of "CspName" is selected before the endpoint's own call.
    {"GenContainerWithProvider",
     "/QMSm2CfcaGenContainer",
     {{"CspName", "CFCA SM2 CSP"}},
     {{"sm_csp_cfca_setProvider:\nsm_csp_cfca_genContainer:new-container"}, {}},
     R"([{"Container":"new-container","errorCode":"0"}])",
     {Called({"sm_csp_cfca_setProvider", "CFCA SM2 CSP"}), "sm_csp_cfca_genContainer"}},
    // Text results are not tested.
    {"GenContainerFailing",
     "/QMSm2CfcaGenContainer",
     {},
     {{}, {"sm_csp_cfca_genContainer:out of slots"}},
     R"([{"Container":"","errorCode":"0"}])",
     {"sm_csp_cfca_genContainer"}},
    // The DN goes to the library as the page sent it, UTF-8 not taken through the code page.
    {"GenContainerP10Encpubkey",
     "/QMSm2CfcaGenContainerP10Encpubkey",
     {{"DN", "CN=" + kZhang}},
     {{"sm_csp_cfca_genContainerP10Encpubkey:c2|UDEw|UHVi"}, {}},
     R"([{"Container":"c2","P10":"UDEw","Pubkey":"UHVi","errorCode":"0"}])",
     {Called({"sm_csp_cfca_genContainerP10Encpubkey", "CN=" + kZhang})}},
    {"GenContainerP10EncpubkeyFailing",
     "/QMSm2CfcaGenContainerP10Encpubkey",
     {{"DN", "CN=x"}},
     {{}, {"sm_csp_cfca_genContainerP10Encpubkey:bad DN"}},
     Code("bad DN"),
     {Called({"sm_csp_cfca_genContainerP10Encpubkey", "CN=x"})}},
    {"GenContainerP10EncpubkeyShortList",
     "/QMSm2CfcaGenContainerP10Encpubkey",
     {{"DN", "CN=x"}},
     {{"sm_csp_cfca_genContainerP10Encpubkey:c2|UDEw"}, {}},
     kMinusOne,
     {Called({"sm_csp_cfca_genContainerP10Encpubkey", "CN=x"})}},
    {"GenP10Encpubkey",
     "/QMSm2CfcaGenP10Encpubkey",
     {{"Container", "c1"}, {"DN", "CN=x"}},
     {{"sm_csp_cfca_genP10Encpubkey:UDEw|UHVi"}, {}},
     R"([{"P10":"UDEw","Pubkey":"UHVi","errorCode":"0"}])",
     {Called({"sm_csp_cfca_genP10Encpubkey", "c1", "CN=x"})}},
    {"GenP10EncpubkeyShortList",
     "/QMSm2CfcaGenP10Encpubkey",
     {{"Container", "c1"}, {"DN", "CN=x"}},
     {{"sm_csp_cfca_genP10Encpubkey:UDEw"}, {}},
     kMinusOne,
     {Called({"sm_csp_cfca_genP10Encpubkey", "c1", "CN=x"})}},
    {"ImportSignX509Cert",
     "/QMSm2CfcaImportSignX509Cert",
     {{"Container", "c1"}, {"X509Cert", "Q0VSVA=="}},
     {{"sm_csp_cfca_importSignX509Cert:"}, {}},
     kZero,
     {Called({"sm_csp_cfca_importSignX509Cert", "c1", "Q0VSVA=="})}},
    {"ImportSignX509CertRejected",
     "/QMSm2CfcaImportSignX509Cert",
     {{"Container", "c1"}, {"X509Cert", "x"}},
     {{}, {"sm_csp_cfca_importSignX509Cert:the certificate cannot be decoded"}},
     Code("the certificate cannot be decoded"),
     {Called({"sm_csp_cfca_importSignX509Cert", "c1", "x"})}},
    {"ImportEncX509Cert",
     "/QMSm2CfcaImportEncX509Cert",
     {{"Container", "c1"}, {"X509Cert", "RU5D"}, {"EncPrikey", "S0VZ"}},
     {{"sm_csp_cfca_importEncX509Cert:"}, {}},
     kZero,
     {Called({"sm_csp_cfca_importEncX509Cert", "c1", "RU5D", "S0VZ"})}},
    {"ImportEncX509CertRejected",
     "/QMSm2CfcaImportEncX509Cert",
     {{"Container", "c1"}, {"X509Cert", "RU5D"}, {"EncPrikey", "S0VZ"}},
     {{}, {"sm_csp_cfca_importEncX509Cert:the key does not match"}},
     Code("the key does not match"),
     {Called({"sm_csp_cfca_importEncX509Cert", "c1", "RU5D", "S0VZ"})}},
    {"SignData",
     "/QMSm2CfcaSignData",
     {{"Container", "c1"}, {"PlantText", "pay 100"}},
     {{"sm_csp_cfca_signData:U0lH"}, {}},
     R"([{"Data":"U0lH","errorCode":"0"}])",
     {Called({"sm_csp_cfca_signData", "c1", "pay 100"})}},
    // The combined import goes to the library's current container (the empty name).
    {"ImportSignEncX509Cert",
     "/QMSm2CfcaImportSignEncX509Cert",
     {{"Container", "ignored"},
      {"SignCert", "U0lHTg=="},
      {"EncCert", "RU5D"},
      {"EncPrikey", "S0VZ"}},
     {{"sm_csp_cfca_importSignX509Cert:\nsm_csp_cfca_importEncX509Cert:"}, {}},
     kZero,
     {Called({"sm_csp_cfca_importSignX509Cert", "", "U0lHTg=="}),
      Called({"sm_csp_cfca_importEncX509Cert", "", "RU5D", "S0VZ"})}},
    {"ImportSignEncWithoutEncKey",
     "/QMSm2CfcaImportSignEncX509Cert",
     {{"SignCert", "U0lHTg=="}, {"EncCert", "RU5D"}},
     {{"sm_csp_cfca_importSignX509Cert:"}, {}},
     kZero,
     {Called({"sm_csp_cfca_importSignX509Cert", "", "U0lHTg=="})}},
    // Only "SignCert" and "EncPrikey" decide: an empty encryption certificate is still sent.
    {"ImportSignEncWithoutEncCert",
     "/QMSm2CfcaImportSignEncX509Cert",
     {{"SignCert", "U0lHTg=="}, {"EncPrikey", "S0VZ"}},
     {{"sm_csp_cfca_importSignX509Cert:"}, {"sm_csp_cfca_importEncX509Cert:no certificate"}},
     kMinusOne,
     {Called({"sm_csp_cfca_importSignX509Cert", "", "U0lHTg=="}),
      Called({"sm_csp_cfca_importEncX509Cert", "", "", "S0VZ"})}},
    // The fixed rule: the library's text goes to the log only.
    {"ImportSignEncSignRejected",
     "/QMSm2CfcaImportSignEncX509Cert",
     {{"SignCert", "x"}, {"EncCert", "RU5D"}, {"EncPrikey", "S0VZ"}},
     {{}, {"sm_csp_cfca_importSignX509Cert:the certificate cannot be decoded"}},
     kMinusOne,
     {Called({"sm_csp_cfca_importSignX509Cert", "", "x"})}},
};

INSTANTIATE_TEST_SUITE_P(Cfca, Sm2WithLibrary, ::testing::ValuesIn(kCfcaCases),
                         testing::CaseName());

// ---- Family 3: USB keys ----

const std::string kPinYes = "sm_skf_VerifyPin:yes";
// The library traces a PIN as "***".
const std::string kPin1234 = Called({"sm_skf_VerifyPin", "***"});

const std::vector<std::string> kSkfCertInfo = {
    "Key Maker SKF", "dev 1",      "SN-0042",    "app 1", "c1",       "CN=" + kZhang,
    "CN=Test CA",    "2026-01-01", "2027-01-01", "0A1B",  "Signature"};

// A PIN-guarded endpoint's success: the PIN verified first, then its one call answering `answer`.
LibraryCase BehindPin(const char* name, const char* path, Params params, const std::string& answer,
                      const std::string& reply, const std::string& call) {
    params.push_back({"PIN", "1234"});
    return {name, path, std::move(params), {{kPinYes, answer}, {}}, reply, {kPin1234, call}};
}

const LibraryCase kSkfCases[] = {
    {"CountOfCert",
     "/QMSm2SkfGetCountOfCert",
     {},
     {{"sm_skf_getCountOfCert:1"}, {}},
     R"([{"CertCount":"1"}])",
     {"sm_skf_getCountOfCert"}},
    // A failing library leaves the count unwritten, which reads as 0 (-1 is for a library
    // that cannot be called).
    {"CountOfCertFailing",
     "/QMSm2SkfGetCountOfCert",
     {},
     {{}, {"sm_skf_getCountOfCert:no key"}},
     R"([{"CertCount":"0"}])",
     {"sm_skf_getCountOfCert"}},
    // Eleven members, "application" with a lower-case initial.
    {"CertInfo",
     "/QMSm2SkfGetCertInfo",
     {{"CertIndex", "0"}},
     {{"sm_skf_getCountOfCert:1",
       "sm_skf_getCertInfo:" + Entries(kSkfCertInfo, kSkfCertInfo.size())},
      {}},
     Object({{"CertPurpose", "Signature"},
             {"CertSN", "0A1B"},
             {"Container", "c1"},
             {"DN", PercentEncodeTwice("CN=" + kZhang)},
             {"Device", "dev%25201"},
             {"DeviceSN", "SN-0042"},
             {"EndDate", "2027-01-01"},
             {"Issuer", "CN%253DTest%2520CA"},
             {"Provider", "Key%2520Maker%2520SKF"},
             {"StartDate", "2026-01-01"},
             {"application", "app%25201"},
             {"errorCode", "0"}}),
     {"sm_skf_getCountOfCert", Called({"sm_skf_getCertInfo", "0"})}},
    {"CertInfoShortList",
     "/QMSm2SkfGetCertInfo",
     {{"CertIndex", "0"}},
     {{"sm_skf_getCountOfCert:1", "sm_skf_getCertInfo:" + Entries(kSkfCertInfo, 10)}, {}},
     kMinusOne,
     {"sm_skf_getCountOfCert", Called({"sm_skf_getCertInfo", "0"})}},
    {"CertInfoNegativeIndex",
     "/QMSm2SkfGetCertInfo",
     {{"CertIndex", "-1"}},
     {{"sm_skf_getCountOfCert:1"}, {}},
     kBadIndex,
     {"sm_skf_getCountOfCert"}},
    // A failing count reads as 0, so every index is out of range.
    {"CertInfoCountFailing",
     "/QMSm2SkfGetCertInfo",
     {{"CertIndex", "0"}},
     {{}, {"sm_skf_getCountOfCert:no key"}},
     kBadIndex,
     {"sm_skf_getCountOfCert"}},
    {"CertInfoListFailing",
     "/QMSm2SkfGetCertInfo",
     {{"CertIndex", "0"}},
     {{"sm_skf_getCountOfCert:1"}, {"sm_skf_getCertInfo:the key was removed"}},
     Code("the key was removed"),
     {"sm_skf_getCountOfCert", Called({"sm_skf_getCertInfo", "0"})}},
    {"DelContainer",
     "/QMSm2SkfDelContainer",
     {{"Providerdel", "Key Maker SKF"},
      {"Devicedel", "dev 1"},
      {"Applicationdel", "app 1"},
      {"Containerdel", "c1"},
      {"bVerifyPin", "true"}},
     {{"sm_skf_delContainer:"}, {}},
     kZero,
     {Called({"sm_skf_delContainer", "Key Maker SKF", "dev 1", "app 1", "c1", "-1"})}},
    // A flag other than "true" or "false" fails before any library call.
    {"DelContainerBadFlag",
     "/QMSm2SkfDelContainer",
     {{"Containerdel", "c1"}, {"bVerifyPin", "TRUE"}},
     {{"sm_skf_delContainer:"}, {}},
     kMinusOne,
     {}},
    // List bodies: names percent-encoded twice, a blank as %2520.
    {"ProviderList",
     "/QMSm2SkfGetProviderList",
     {},
     {{"sm_skf_listProvider:Key Maker SKF|Other"}, {}},
     R"([{"Provider":"Key%2520Maker%2520SKF"},{"Provider":"Other"}])",
     {"sm_skf_listProvider"}},
    {"ProviderListFailing",
     "/QMSm2SkfGetProviderList",
     {},
     {{}, {"sm_skf_listProvider:no providers"}},
     "[]",
     {"sm_skf_listProvider"}},
    {"DeviceList",
     "/QMSm2SkfGetDeviceList",
     {{"Provider", "Key Maker SKF"}},
     {{"sm_skf_listDevice:dev 1|dev/2"}, {}},
     R"([{"Device":"dev%25201"},{"Device":"dev%252F2"}])",
     {Called({"sm_skf_listDevice", "Key Maker SKF"})}},
    {"DeviceListEmpty",
     "/QMSm2SkfGetDeviceList",
     {{"Provider", "Key Maker SKF"}},
     {{"sm_skf_listDevice:"}, {}},
     "[]",
     {Called({"sm_skf_listDevice", "Key Maker SKF"})}},
    // The two values unconverted and unencoded.
    {"DeviceInfo",
     "/QMSm2SkfGetDeviceInfo",
     {{"Provider", "Key Maker SKF"}, {"Device", "dev 1"}},
     {{"sm_skf_getDeviceInfo:SN-0042|My Key"}, {}},
     R"([{"Lable":"My Key","SN":"SN-0042","errorCode":"0"}])",
     {Called({"sm_skf_getDeviceInfo", "Key Maker SKF", "dev 1"})}},
    // Exactly two entries: three are a failure, not a reply with the first two.
    {"DeviceInfoThreeEntries",
     "/QMSm2SkfGetDeviceInfo",
     {{"Provider", "P"}, {"Device", "D"}},
     {{"sm_skf_getDeviceInfo:SN-0042|My Key|extra"}, {}},
     kMinusOne,
     {Called({"sm_skf_getDeviceInfo", "P", "D"})}},
    {"DeviceInfoFailing",
     "/QMSm2SkfGetDeviceInfo",
     {{"Provider", "P"}, {"Device", "D"}},
     {{}, {"sm_skf_getDeviceInfo:no such device"}},
     Code("no such device"),
     {Called({"sm_skf_getDeviceInfo", "P", "D"})}},
    {"UseDevice",
     "/QMSm2SkfUseDevice",
     {{"Provider", "P"}, {"DevSN2Name", "SN-0042"}, {"bDevSN", "true"}},
     {{"sm_skf_useDevice:"}, {}},
     kZero,
     {Called({"sm_skf_useDevice", "P", "SN-0042", "-1"})}},
    // The endpoint's own "bDevSN" is strict, unlike the dispatcher's: no selection by the
    // dispatcher either, as "SkfDeviceType" is absent.
    {"UseDeviceBadFlag",
     "/QMSm2SkfUseDevice",
     {{"Provider", "P"}, {"DevSN2Name", "SN-0042"}, {"bDevSN", "yes"}},
     {{"sm_skf_useDevice:"}, {}},
     kMinusOne,
     {}},
    // With the selection of type 1 failing, the flag failure reports the library's last text.
    {"UseDeviceBadFlagAfterFailedSelection",
     "/QMSm2SkfUseDevice",
     {{"SkfDeviceType", "1"}, {"Provider", "P"}, {"DevSN2Name", "SN-0042"}, {"bDevSN", "yes"}},
     {{}, {"sm_skf_useDevice:no key with that name"}},
     Code("no key with that name"),
     {Called({"sm_skf_useDevice", "P", "SN-0042", "0"})}},
    {"ApplicationList",
     "/QMSm2SkfGetApplicationList",
     {{"Provider", "P"}, {"Device", "dev 1"}},
     {{"sm_skf_listApplication:app 1"}, {}},
     R"([{"Application":"app%25201"}])",
     {Called({"sm_skf_listApplication", "P", "dev 1"})}},
    // The dispatcher's selection does the work; the reply is the empty member list whatever
    // the library answers.
    {"SetDevice",
     "/QMSm2SkfSetDevice",
     {{"SkfDeviceType", "2"}, {"Provider", "P"}, {"Device", "dev 1"}, {"Application", "app 1"}},
     {{"sm_skf_setDevice:"}, {}},
     kEmptyMemberList,
     {Called({"sm_skf_setDevice", "P", "dev 1", "app 1"})}},
    {"SetDeviceRefused",
     "/QMSm2SkfSetDevice",
     {{"SkfDeviceType", "2"}, {"Provider", "P"}, {"Device", "D"}, {"Application", "A"}},
     {{}, {"sm_skf_setDevice:no such application"}},
     kEmptyMemberList,
     {Called({"sm_skf_setDevice", "P", "D", "A"})}},
    {"SetDeviceByName",
     "/QMSm2SkfSetDevice",
     {{"SkfDeviceType", "1"}, {"Provider", "P"}, {"DevSN2Name", "My Key"}},
     {{"sm_skf_useDevice:"}, {}},
     kEmptyMemberList,
     {Called({"sm_skf_useDevice", "P", "My Key", "0"})}},
    // The dispatcher's "bDevSN" is lax: anything but "true" selects by name.
    {"SetDeviceLaxFlag",
     "/QMSm2SkfSetDevice",
     {{"SkfDeviceType", "1"}, {"Provider", "P"}, {"DevSN2Name", "SN-0042"}, {"bDevSN", "yes"}},
     {{"sm_skf_useDevice:"}, {}},
     kEmptyMemberList,
     {Called({"sm_skf_useDevice", "P", "SN-0042", "0"})}},
    {"SetDeviceBySerialNumber",
     "/QMSm2SkfSetDevice",
     {{"SkfDeviceType", "1"}, {"Provider", "P"}, {"DevSN2Name", "SN-0042"}, {"bDevSN", "true"}},
     {{"sm_skf_useDevice:"}, {}},
     kEmptyMemberList,
     {Called({"sm_skf_useDevice", "P", "SN-0042", "-1"})}},
    {"SetDeviceOtherType",
     "/QMSm2SkfSetDevice",
     {{"SkfDeviceType", "3"}, {"Provider", "P"}, {"Device", "D"}, {"Application", "A"}},
     {},
     kEmptyMemberList,
     {}},
    {"VerifyPin", "/QMSm2SkfVerifyPin", {{"PIN", "1234"}}, {{kPinYes}, {}}, kZero, {kPin1234}},
    {"VerifyPinNo",
     "/QMSm2SkfVerifyPin",
     {{"PIN", "1234"}},
     {{"sm_skf_VerifyPin:no"}, {}},
     kMinusOne,
     {kPin1234}},
    {"VerifyPinRefused",
     "/QMSm2SkfVerifyPin",
     {{"PIN", "1234"}},
     {{}, {"sm_skf_VerifyPin:PIN incorrect, 5 tries left"}},
     Code("PIN incorrect, 5 tries left"),
     {kPin1234}},
    {"VerifyPinOfCtrl",
     "/QMSm2SkfVerifyPinOfCtrl",
     {},
     {{"sm_skf_VerifyPinOfCtrl:yes"}, {}},
     kZero,
     {"sm_skf_VerifyPinOfCtrl"}},
    {"VerifyPinOfCtrlNo",
     "/QMSm2SkfVerifyPinOfCtrl",
     {},
     {{"sm_skf_VerifyPinOfCtrl:no"}, {}},
     kMinusOne,
     {"sm_skf_VerifyPinOfCtrl"}},
    {"PinInfo",
     "/QMSm2SkfGetPinInfo",
     {},
     {{"sm_skf_GetPinInfo:10|7"}, {}},
     R"([{"MaxNum":"10","NowSurplusNum":"7","errorCode":"0"}])",
     {"sm_skf_GetPinInfo"}},
    {"PinInfoOneEntry",
     "/QMSm2SkfGetPinInfo",
     {},
     {{"sm_skf_GetPinInfo:10"}, {}},
     kMinusOne,
     {"sm_skf_GetPinInfo"}},
    {"PinInfoFailing",
     "/QMSm2SkfGetPinInfo",
     {},
     {{}, {"sm_skf_GetPinInfo:the key is locked"}},
     Code("the key is locked"),
     {"sm_skf_GetPinInfo"}},
    {"ContainerList",
     "/QMSm2SkfGetContainerList",
     {},
     {{"sm_skf_listContainer:c 1|c2"}, {}},
     R"([{"Container":"c%25201"},{"Container":"c2"}])",
     {"sm_skf_listContainer"}},
    // ---- The endpoints behind the PIN check ----
    BehindPin("CreateContainer", "/QMSm2SkfCreateContainer", {{"Container", kZhang}},
              "sm_skf_createContainer:", kZero, Called({"sm_skf_createContainer", kZhang})),
    BehindPin("DeleteContainer", "/QMSm2SkfDeleteContainer", {{"Container", "c1"}},
              "sm_skf_deleteContainer:", kZero, Called({"sm_skf_deleteContainer", "c1"})),
    // "Data" goes through the ANSI code page, and back in UTF-8, percent-encoded twice.
    BehindPin("WriteData", "/QMSm2SkfWriteData", {{"Data", kChinese + " data"}},
              "sm_skf_writeData:", kZero, Called({"sm_skf_writeData", kChinese + " data"})),
    BehindPin("ReadData", "/QMSm2SkfReadData", {}, "sm_skf_readData:" + kChinese + " data",
              Object({{"Data", PercentEncodeTwice(kChinese) + "%2520data"}, {"errorCode", "0"}}),
              "sm_skf_readData"),
    BehindPin("GenContainer", "/QMSm2SkfGenContainer", {}, "sm_skf_genContainer:c9",
              R"([{"Container":"c9","errorCode":"0"}])", "sm_skf_genContainer"),
    BehindPin("GenContainerP10", "/QMSm2SkfGenContainerP10",
              {{"DN", "CN=" + kZhang}, {"ID", "1234567812345678"}, {"bID", "true"}},
              "sm_skf_genContainerP10:c9|UDEw",
              R"([{"Container":"c9","P10":"UDEw","errorCode":"0"}])",
              Called({"sm_skf_genContainerP10", "CN=" + kZhang, "1234567812345678", "-1"})),
    BehindPin("GenContainerP10ShortList", "/QMSm2SkfGenContainerP10",
              {{"DN", "CN=x"}, {"ID", ""}, {"bID", "false"}}, "sm_skf_genContainerP10:c9",
              kMinusOne, Called({"sm_skf_genContainerP10", "CN=x", "", "0"})),
    BehindPin("GenP10", "/QMSm2SkfGenP10",
              {{"Container", "c1"}, {"DN", "CN=x"}, {"ID", "id"}, {"bID", "false"}},
              "sm_skf_genP10:UDEw", R"([{"Data":"UDEw","errorCode":"0"}])",
              Called({"sm_skf_genP10", "c1", "CN=x", "id", "0"})),
    BehindPin("ImportSignX509Cert", "/QMSm2SkfImportSignX509Cert",
              {{"Container", "c1"}, {"X509Cert", "U0lHTg=="}}, "sm_skf_importSignX509Cert:", kZero,
              Called({"sm_skf_importSignX509Cert", "c1", "U0lHTg=="})),
    BehindPin("ImportEncX509Cert", "/QMSm2SkfImportEncX509Cert",
              {{"Container", "c1"}, {"X509Cert", "RU5D"}, {"EncPrikey", "S0VZ"}},
              "sm_skf_importEncX509Cert:", kZero,
              Called({"sm_skf_importEncX509Cert", "c1", "RU5D", "S0VZ"})),
    BehindPin("ExportSignX509Cert", "/QMSm2SkfExportSignX509Cert", {{"Container", "c1"}},
              "sm_skf_exportSignX509Cert:U0lHTg==", R"([{"Data":"U0lHTg==","errorCode":"0"}])",
              Called({"sm_skf_exportSignX509Cert", "c1"})),
    BehindPin("ExportEncX509Cert", "/QMSm2SkfExportEncX509Cert", {{"Container", "c1"}},
              "sm_skf_exportEncX509Cert:RU5D", R"([{"Data":"RU5D","errorCode":"0"}])",
              Called({"sm_skf_exportEncX509Cert", "c1"})),
    BehindPin("SignData", "/QMSm2SkfSignData",
              {{"Container", "c1"}, {"PlantText", "pay 100"}, {"ID", "id"}, {"bID", "true"}},
              "sm_skf_signData:U0lH", R"([{"Data":"U0lH","errorCode":"0"}])",
              Called({"sm_skf_signData", "c1", "pay 100", "id", "-1"})),
    BehindPin("VerifySignData", "/QMSm2SkfVerifySignData",
              {{"Container", "c1"},
               {"PlantText", "pay 100"},
               {"SignData", "U0lH"},
               {"ID", "id"},
               {"bID", "false"}},
              "sm_skf_verifySignData:yes", kZero,
              Called({"sm_skf_verifySignData", "c1", "pay 100", "U0lH", "id", "0"})),
    BehindPin("VerifySignDataNo", "/QMSm2SkfVerifySignData",
              {{"Container", "c1"}, {"PlantText", "x"}, {"SignData", "U0lH"}, {"bID", "false"}},
              "sm_skf_verifySignData:no", kMinusOne,
              Called({"sm_skf_verifySignData", "c1", "x", "U0lH", "", "0"})),
    // Unlike family 1, the plain text goes unconverted and the result comes back unconverted.
    BehindPin("EncryptData", "/QMSm2SkfEncryptData", {{"Container", "c1"}, {"PlantText", "abc"}},
              "sm_skf_encryptData:Q0lQ", R"([{"Data":"Q0lQ","errorCode":"0"}])",
              Called({"sm_skf_encryptData", "c1", "abc"})),
    BehindPin("DecryptData", "/QMSm2SkfDecryptData", {{"Container", "c1"}, {"EncryptText", "Q0lQ"}},
              "sm_skf_decryptData:abc", R"([{"Data":"abc","errorCode":"0"}])",
              Called({"sm_skf_decryptData", "c1", "Q0lQ"})),
    // A flag is checked after the PIN (the dispatcher's step) and before the endpoint's call.
    {"GenP10BadFlag",
     "/QMSm2SkfGenP10",
     {{"Container", "c1"}, {"DN", "CN=x"}, {"bID", "1"}, {"PIN", "1234"}},
     {{kPinYes, "sm_skf_genP10:UDEw"}, {}},
     kMinusOne,
     {kPin1234}},
    // ---- The PIN check refusing ----
    {"CreateContainerPinRefused",
     "/QMSm2SkfCreateContainer",
     {{"Container", "c1"}, {"PIN", "0000"}},
     {{"sm_skf_createContainer:"}, {"sm_skf_VerifyPin:PIN incorrect, 4 tries left"}},
     Code("PIN incorrect, 4 tries left"),
     {Called({"sm_skf_VerifyPin", "***"})}},
    // Without "PIN" the library is asked about the empty PIN; its "no" without a text is "-1".
    {"CreateContainerWithoutPin",
     "/QMSm2SkfCreateContainer",
     {{"Container", "c1"}},
     {{"sm_skf_VerifyPin:no", "sm_skf_createContainer:"}, {}},
     kMinusOne,
     {Called({"sm_skf_VerifyPin", ""})}},
    {"SignDataPinRefused",
     "/QMSm2SkfSignData",
     {{"Container", "c1"}, {"PlantText", "x"}, {"bID", "false"}, {"PIN", "0000"}},
     {{"sm_skf_VerifyPin:no", "sm_skf_signData:U0lH"}, {}},
     kMinusOne,
     {Called({"sm_skf_VerifyPin", "***"})}},
    // ---- The dispatcher: selection, then the PIN, then the endpoint ----
    {"SelectionThenPinThenEndpoint",
     "/QMSm2SkfExportSignX509Cert",
     {{"SkfDeviceType", "2"},
      {"Provider", "P"},
      {"Device", "dev 1"},
      {"Application", "app 1"},
      {"PIN", "1234"},
      {"Container", "c1"}},
     {{"sm_skf_setDevice:", kPinYes, "sm_skf_exportSignX509Cert:U0lHTg=="}, {}},
     R"([{"Data":"U0lHTg==","errorCode":"0"}])",
     {Called({"sm_skf_setDevice", "P", "dev 1", "app 1"}), kPin1234,
      Called({"sm_skf_exportSignX509Cert", "c1"})}},
    // A selection the library refuses is not looked at.
    {"RefusedSelectionIsNotLookedAt",
     "/QMSm2SkfGetContainerList",
     {{"SkfDeviceType", "1"}, {"Provider", "P"}, {"DevSN2Name", "SN-0042"}, {"bDevSN", "true"}},
     {{"sm_skf_listContainer:c1"}, {"sm_skf_useDevice:no such key"}},
     R"([{"Container":"c1"}])",
     {Called({"sm_skf_useDevice", "P", "SN-0042", "-1"}), "sm_skf_listContainer"}},
    // ---- The envelope: no selection, no PIN ----
    {"GetEnvelopedSm1",
     "/QMSm2SkfGetEnveloped",
     {{"X509Cert", "Q0VSVA=="}, {"SGDSMECB", "SM1"}, {"EncPrikey", "S0VZ"}, {"UKEK", "VUtFSw=="}},
     {{"sm_skf_getEnveloped:RU5W"}, {}},
     R"([{"Data":"RU5W","errorCode":"0"}])",
     {Called({"sm_skf_getEnveloped", "Q0VSVA==", "257", "S0VZ", "VUtFSw=="})}},
    {"GetEnvelopedSm4IgnoresSelectionAndPin",
     "/QMSm2SkfGetEnveloped",
     {{"SkfDeviceType", "2"},
      {"Provider", "P"},
      {"Device", "D"},
      {"Application", "A"},
      {"PIN", "1234"},
      {"X509Cert", "Q0VSVA=="},
      {"SGDSMECB", "SM4"},
      {"EncPrikey", "S0VZ"},
      {"UKEK", "VUtFSw=="}},
     {{"sm_skf_getEnveloped:RU5W", "sm_skf_setDevice:", kPinYes}, {}},
     R"([{"Data":"RU5W","errorCode":"0"}])",
     {Called({"sm_skf_getEnveloped", "Q0VSVA==", "1025", "S0VZ", "VUtFSw=="})}},
    // The algorithm name is compared case-sensitively; another fails before the library call.
    {"GetEnvelopedLowerCaseName",
     "/QMSm2SkfGetEnveloped",
     {{"X509Cert", "Q0VSVA=="}, {"SGDSMECB", "sm4"}},
     {{"sm_skf_getEnveloped:RU5W"}, {}},
     kMinusOne,
     {}},
    // A failure the library reports is the page's failure, not an empty "Data" with "0".
    {"GetEnvelopedFailureReported",
     "/QMSm2SkfGetEnveloped",
     {{"X509Cert", "x"}, {"SGDSMECB", "SM4"}},
     {{}, {"sm_skf_getEnveloped:bad certificate"}},
     Code("bad certificate"),
     {Called({"sm_skf_getEnveloped", "x", "1025", "", ""})}},
    // ---- The combined import: the PIN first (a key takes no certificate without a login),
    // then the signing and the encryption certificate ----
    {"ImportSignEncX509Cert",
     "/QMSm2SkfImportSignEncX509Cert",
     {{"SignCert", "U0lHTg=="}, {"EncCert", "RU5D"}, {"EncPrikey", "S0VZ"}, {"PIN", "1234"}},
     {{"sm_skf_importSignX509Cert:", kPinYes, "sm_skf_importEncX509Cert:"}, {}},
     kZero,
     {kPin1234, Called({"sm_skf_importSignX509Cert", "", "U0lHTg=="}),
      Called({"sm_skf_importEncX509Cert", "", "RU5D", "S0VZ"})}},
    {"ImportSignEncWithoutEncKeyImportsSignOnly",
     "/QMSm2SkfImportSignEncX509Cert",
     {{"SignCert", "U0lHTg=="}, {"EncCert", "RU5D"}, {"PIN", "1234"}},
     {{"sm_skf_importSignX509Cert:", kPinYes}, {}},
     kZero,
     {kPin1234, Called({"sm_skf_importSignX509Cert", "", "U0lHTg=="})}},
    // A refused PIN reports the library's text, although the rule is fixed, and imports nothing.
    {"ImportSignEncPinRefused",
     "/QMSm2SkfImportSignEncX509Cert",
     {{"SignCert", "U0lHTg=="}, {"EncCert", "RU5D"}, {"EncPrikey", "S0VZ"}, {"PIN", "0000"}},
     {{"sm_skf_importSignX509Cert:", "sm_skf_importEncX509Cert:"},
      {"sm_skf_VerifyPin:PIN incorrect"}},
     Code("PIN incorrect"),
     {Called({"sm_skf_VerifyPin", "***"})}},
    {"ImportSignEncPinNo",
     "/QMSm2SkfImportSignEncX509Cert",
     {{"SignCert", "U0lHTg=="}, {"EncCert", "RU5D"}, {"EncPrikey", "S0VZ"}},
     {{"sm_skf_importSignX509Cert:", "sm_skf_VerifyPin:no", "sm_skf_importEncX509Cert:"}, {}},
     kMinusOne,
     {Called({"sm_skf_VerifyPin", ""})}},
    {"ImportSignEncSignRejected",
     "/QMSm2SkfImportSignEncX509Cert",
     {{"SignCert", "x"}, {"EncCert", "RU5D"}, {"EncPrikey", "S0VZ"}, {"PIN", "1234"}},
     {{kPinYes}, {"sm_skf_importSignX509Cert:the certificate cannot be decoded"}},
     kMinusOne,
     {kPin1234, Called({"sm_skf_importSignX509Cert", "", "x"})}},
    {"ImportSignEncEncRejected",
     "/QMSm2SkfImportSignEncX509Cert",
     {{"SignCert", "U0lHTg=="}, {"EncCert", "RU5D"}, {"EncPrikey", "S0VZ"}, {"PIN", "1234"}},
     {{"sm_skf_importSignX509Cert:", kPinYes}, {"sm_skf_importEncX509Cert:the key does not match"}},
     kMinusOne,
     {kPin1234, Called({"sm_skf_importSignX509Cert", "", "U0lHTg=="}),
      Called({"sm_skf_importEncX509Cert", "", "RU5D", "S0VZ"})}},
    // Library-text endpoints report the text of a rejected import.
    {"ImportSignX509CertRejected",
     "/QMSm2SkfImportSignX509Cert",
     {{"Container", "c1"}, {"X509Cert", "x"}, {"PIN", "1234"}},
     {{kPinYes}, {"sm_skf_importSignX509Cert:the certificate cannot be decoded"}},
     Code("the certificate cannot be decoded"),
     {kPin1234, Called({"sm_skf_importSignX509Cert", "c1", "x"})}},
};

INSTANTIATE_TEST_SUITE_P(Skf, Sm2WithLibrary, ::testing::ValuesIn(kSkfCases), testing::CaseName());

// A fixed-rule failure keeps the library's text from the page but writes it to the log.
TEST(Sm2EnrollLog, RejectedCombinedImportIsLogged) {
    // The library's text comes in the ANSI code page (GBK here); the log has it in UTF-8.
    const std::string text = "the certificate cannot be decoded \xE8\xAF\x81\xE4\xB9\xA6";  // 证书
    SwitchedLibrary library({{}, {"sm_csp_cfca_importSignX509Cert:" + text}});
    ASSERT_TRUE(library.started());
    EXPECT_EQ(library.Post("/QMSm2CfcaImportSignEncX509Cert", {{"SignCert", "x"}}), kMinusOne);
    EXPECT_NE(library.service().LogText().find(text), std::string::npos)
        << library.service().LogText();
}

// The provider is selected for the one request: the next one selects again or not at all.
TEST(Sm2EnrollProvider, SelectionLastsForOneRequest) {
    SwitchedLibrary library({{"sm_csp_cfca_setProvider:\nsm_csp_cfca_genContainer:c1"}, {}});
    ASSERT_TRUE(library.started());
    EXPECT_EQ(library.Post("/QMSm2CfcaSetProvider", {{"CspName", "CFCA SM2 CSP"}}),
              kEmptyMemberList);
    EXPECT_EQ(library.Post("/QMSm2CfcaGenContainer", {}),
              R"([{"Container":"c1","errorCode":"0"}])");
    EXPECT_EQ(library.Calls(), std::vector<std::string>{"sm_csp_cfca_genContainer"});
}

// ---- The dispatcher's last resort ----

class BareRequest : public operation::CWebServerBase {
  public:
    operation::HttpReply Operate() override { return {}; }
};

// A failure escaping the key steps or an endpoint gives the family's "-20201", but never replaces
// an "errorCode" set before it, such as a refused PIN's.
TEST(Sm2EnrollDispatcher, EscapingFailureGivesItsCodeUnlessOneIsSet) {
    BareRequest escaped;
    enroll::CodeOnEscape(escaped, err::kPinRefused,
                         [] { throw std::runtime_error("the key went away"); });
    EXPECT_EQ(escaped.GetReplyMember("errorCode"), "-20201");
    EXPECT_EQ(escaped.failureDetail, "the key went away");

    BareRequest settled;
    enroll::CodeOnEscape(settled, err::kPinRefused, [&] {
        settled.SetReplyMember("errorCode", "PIN incorrect");
        throw 42;
    });
    EXPECT_EQ(settled.GetReplyMember("errorCode"), "PIN incorrect");

    BareRequest calm;
    enroll::CodeOnEscape(calm, err::kPinRefused, [&] { calm.SetReplyMember("Data", "x"); });
    EXPECT_EQ(calm.GetReplyMember("errorCode"), "");
}

// ---- Without the library ----

// Every path of families 2 and 3 with no library beside the program. Counts are -1, lists "[]",
// text results empty with "0"; a call that cannot be made fails by the endpoint's rule, and in
// family 3 the PIN check fails first.
const MissingCase kMissingCases[] = {
    {"CfcaCountOfCert", "/QMSm2CfcaGetCountOfCert", {}, R"([{"CertCount":"-1"}])"},
    {"CfcaCertInfo", "/QMSm2CfcaGetCertInfo", {{"CertIndex", "0"}}, R"([{"errorCode":"-20084"}])"},
    {"CfcaSetProvider", "/QMSm2CfcaSetProvider", {{"CspName", "CFCA SM2 CSP"}}, "[{}]"},
    {"CfcaProviderList", "/QMSm2CfcaGetProviderList", {}, "[]"},
    {"CfcaCreateContainer",
     "/QMSm2CfcaCreateContainer",
     {{"Container", "c"}},
     R"([{"errorCode":"-1"}])"},
    {"CfcaDelContainer", "/QMSm2CfcaDelContainer", {{"Container", "c"}}, R"([{"errorCode":"-1"}])"},
    {"CfcaDeleteContainer",
     "/QMSm2CfcaDeleteContainer",
     {{"Container", "c"}},
     R"([{"errorCode":"-1"}])"},
    {"CfcaGenContainer", "/QMSm2CfcaGenContainer", {}, R"([{"Container":"","errorCode":"0"}])"},
    {"CfcaGenContainerP10Encpubkey",
     "/QMSm2CfcaGenContainerP10Encpubkey",
     {{"DN", "CN=x"}},
     R"([{"errorCode":"-1"}])"},
    {"CfcaGenP10Encpubkey",
     "/QMSm2CfcaGenP10Encpubkey",
     {{"DN", "CN=x"}},
     R"([{"errorCode":"-1"}])"},
    {"CfcaImportSignX509Cert", "/QMSm2CfcaImportSignX509Cert", {}, R"([{"errorCode":"-1"}])"},
    {"CfcaImportEncX509Cert", "/QMSm2CfcaImportEncX509Cert", {}, R"([{"errorCode":"-1"}])"},
    {"CfcaSignData",
     "/QMSm2CfcaSignData",
     {{"PlantText", "x"}},
     R"([{"Data":"","errorCode":"0"}])"},
    {"CfcaImportSignEncX509Cert",
     "/QMSm2CfcaImportSignEncX509Cert",
     {{"SignCert", "x"}, {"EncCert", "y"}, {"EncPrikey", "z"}},
     R"([{"errorCode":"-1"}])"},
    {"SkfCountOfCert", "/QMSm2SkfGetCountOfCert", {}, R"([{"CertCount":"-1"}])"},
    {"SkfCertInfo", "/QMSm2SkfGetCertInfo", {{"CertIndex", "0"}}, R"([{"errorCode":"-20084"}])"},
    {"SkfDelContainer",
     "/QMSm2SkfDelContainer",
     {{"Containerdel", "c"}, {"bVerifyPin", "false"}},
     R"([{"errorCode":"-1"}])"},
    {"SkfProviderList", "/QMSm2SkfGetProviderList", {}, "[]"},
    {"SkfDeviceList", "/QMSm2SkfGetDeviceList", {{"Provider", "P"}}, "[]"},
    {"SkfDeviceInfo", "/QMSm2SkfGetDeviceInfo", {}, R"([{"errorCode":"-1"}])"},
    {"SkfUseDevice",
     "/QMSm2SkfUseDevice",
     {{"Provider", "P"}, {"DevSN2Name", "N"}, {"bDevSN", "false"}},
     R"([{"errorCode":"-1"}])"},
    {"SkfApplicationList", "/QMSm2SkfGetApplicationList", {}, "[]"},
    {"SkfSetDevice", "/QMSm2SkfSetDevice", {{"SkfDeviceType", "2"}}, "[{}]"},
    {"SkfVerifyPin", "/QMSm2SkfVerifyPin", {{"PIN", "1234"}}, R"([{"errorCode":"-1"}])"},
    {"SkfVerifyPinOfCtrl", "/QMSm2SkfVerifyPinOfCtrl", {}, R"([{"errorCode":"-1"}])"},
    {"SkfPinInfo", "/QMSm2SkfGetPinInfo", {}, R"([{"errorCode":"-1"}])"},
    {"SkfContainerList", "/QMSm2SkfGetContainerList", {}, "[]"},
    {"SkfCreateContainer",
     "/QMSm2SkfCreateContainer",
     {{"PIN", "1234"}, {"Container", "c"}},
     R"([{"errorCode":"-1"}])"},
    {"SkfDeleteContainer",
     "/QMSm2SkfDeleteContainer",
     {{"PIN", "1234"}},
     R"([{"errorCode":"-1"}])"},
    {"SkfWriteData", "/QMSm2SkfWriteData", {{"PIN", "1234"}}, R"([{"errorCode":"-1"}])"},
    {"SkfReadData", "/QMSm2SkfReadData", {{"PIN", "1234"}}, R"([{"errorCode":"-1"}])"},
    {"SkfGenContainer", "/QMSm2SkfGenContainer", {{"PIN", "1234"}}, R"([{"errorCode":"-1"}])"},
    {"SkfGenContainerP10",
     "/QMSm2SkfGenContainerP10",
     {{"PIN", "1234"}, {"bID", "false"}},
     R"([{"errorCode":"-1"}])"},
    {"SkfGenP10",
     "/QMSm2SkfGenP10",
     {{"PIN", "1234"}, {"bID", "false"}},
     R"([{"errorCode":"-1"}])"},
    // No PIN check here: the text result is not tested.
    {"SkfGetEnveloped",
     "/QMSm2SkfGetEnveloped",
     {{"SGDSMECB", "SM4"}},
     R"([{"Data":"","errorCode":"0"}])"},
    {"SkfImportSignX509Cert",
     "/QMSm2SkfImportSignX509Cert",
     {{"PIN", "1234"}},
     R"([{"errorCode":"-1"}])"},
    {"SkfImportEncX509Cert",
     "/QMSm2SkfImportEncX509Cert",
     {{"PIN", "1234"}},
     R"([{"errorCode":"-1"}])"},
    {"SkfExportSignX509Cert",
     "/QMSm2SkfExportSignX509Cert",
     {{"PIN", "1234"}},
     R"([{"errorCode":"-1"}])"},
    {"SkfExportEncX509Cert",
     "/QMSm2SkfExportEncX509Cert",
     {{"PIN", "1234"}},
     R"([{"errorCode":"-1"}])"},
    {"SkfSignData",
     "/QMSm2SkfSignData",
     {{"PIN", "1234"}, {"bID", "false"}},
     R"([{"errorCode":"-1"}])"},
    {"SkfVerifySignData",
     "/QMSm2SkfVerifySignData",
     {{"PIN", "1234"}, {"bID", "false"}},
     R"([{"errorCode":"-1"}])"},
    {"SkfEncryptData", "/QMSm2SkfEncryptData", {{"PIN", "1234"}}, R"([{"errorCode":"-1"}])"},
    {"SkfDecryptData", "/QMSm2SkfDecryptData", {{"PIN", "1234"}}, R"([{"errorCode":"-1"}])"},
    {"SkfImportSignEncX509Cert",
     "/QMSm2SkfImportSignEncX509Cert",
     {{"SignCert", "x"}, {"EncCert", "y"}, {"EncPrikey", "z"}, {"PIN", "1234"}},
     R"([{"errorCode":"-1"}])"},
};

class Sm2WithoutLibrary : public enrolltest::WithoutLibrary {};

TEST_P(Sm2WithoutLibrary, EveryPathTakesItsFailurePath) {
    ExpectReply(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Paths, Sm2WithoutLibrary, ::testing::ValuesIn(kMissingCases),
                         testing::CaseName());

// The table above holds every path of both families once.
TEST(Sm2WithoutLibraryTable, CoversEveryPath) {
    std::vector<std::string> listed, covered;
    for (const auto& endpoint : enroll::CWebOperateNetEnrollSM2CFCA::Table()) {
        listed.emplace_back(endpoint.path);
    }
    for (const auto& endpoint : enroll::CWebOperateNetEnrollSM2SKF::Table()) {
        listed.emplace_back(endpoint.path);
    }
    for (const MissingCase& c : kMissingCases) covered.push_back(c.path);
    std::sort(listed.begin(), listed.end());
    std::sort(covered.begin(), covered.end());
    EXPECT_EQ(covered, listed);
    EXPECT_EQ(listed.size(), 44u);
}

}  // namespace
}  // namespace quilmark
