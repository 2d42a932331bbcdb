// Every path of the endpoint table routes to its family and index; nothing else routes.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "service/http/web_server_type.h"

namespace quilmark {
namespace {

struct Endpoint {
    const char* path;
    int family;
    int32_t index;
};

// Prints as its path, so test listings are the same on every run.
void PrintTo(const Endpoint& e, std::ostream* os) {
    *os << e.path;
}

// The whole endpoint table, family by family in operation order.
const Endpoint kEndpoints[] = {
    {"/PortRight", 0, 0},
    {"/Exit", 0, 1},
    {"/GetVersion", 0, 2},
    {"/QMBase64Encode", 0, 3},
    {"/QMBase64Decode", 0, 4},
    {"/QMHashAndBase64Encode", 0, 5},
    {"/QMDetachedSign", 0, 6},
    {"/QMDetachedVerify", 0, 7},
    {"/QMAttachedSign", 0, 8},
    {"/QMAttachedVerify", 0, 9},
    {"/QMRawSign", 0, 10},
    {"/QMRawVerify", 0, 11},
    {"/QMEncryptedSignEnvelop", 0, 12},
    {"/QMDecryptSignEnvelop", 0, 13},
    {"/QMEncryptedEnvelop", 0, 14},
    {"/QMDecryptEnvelop", 0, 15},
    {"/QMAttachedSignDefaultDN", 0, 16},
    {"/QMDetachedSignDefaultDN", 0, 17},
    {"/QMRawSignDefaultDN", 0, 18},
    {"/QMRawVerifyDefaultDN", 0, 19},
    {"/QMEncryptedEnvelopDefaultDN", 0, 20},
    {"/QMEncryptedSignEnvelopDefaultDN", 0, 21},
    {"/QMFormFileSignDefaultDN", 0, 22},
    {"/QMFormFileEncryptedEnvelopDefaultDN", 0, 23},
    {"/QMFormFileEncryptedSignEnvelopDefaultDN", 0, 24},
    {"/QMFormFileGetFile", 0, 25},
    {"/QMFormFileSign", 0, 26},
    {"/QMFormFileVerify", 0, 27},
    {"/QMFormFileEncryptedEnvelop", 0, 28},
    {"/QMFormFileEncryptedSignEnvelop", 0, 29},
    {"/QMFormFileDecryptedEnvelop", 0, 30},
    {"/QMFormFileDecryptedSignEnvelop", 0, 31},
    {"/QMGetCertsListInfo", 0, 32},
    {"/QMSetCertsListInfoCache", 0, 33},
    {"/QMGetCertInfoForIndex", 0, 34},
    {"/QMGetCertPublicKeyInfoForIndex", 0, 35},
    {"/QMSetCertEnrollShowErrMsg", 0, 36},
    {"/QMBigFileDetachedSign", 0, 37},
    {"/QMBigFileDetachedSignDefaultDN", 0, 38},
    {"/QMBigFileDetachedVerify", 0, 39},
    {"/QMSignHash", 0, 40},
    {"/QMVerifyHash", 0, 41},
    {"/QMBigFileHash", 0, 42},
    {"/QMGetRsaCspListProvider", 1, 0},
    {"/QMGetRsaCspCountOfCert", 1, 1},
    {"/QMGetRsaCspCertInfo", 1, 2},
    {"/QMAdvRsaCspGenContainerP10", 1, 3},
    {"/QMRsaCspImportSignEncP7Cert", 1, 4},
    {"/QMRsaCspImportSignEncX509Cert", 1, 5},
    {"/QMRsaCspDelContainer", 1, 6},
    {"/QMRsaCspCreateContainer", 1, 7},
    {"/QMRsaCspDeleteContainer", 1, 8},
    {"/QMRsaCspGenContainer", 1, 9},
    {"/QMRsaCspGenContainerP10", 1, 10},
    {"/QMRsaCspGenP10", 1, 11},
    {"/QMRsaCspGenEncKeyPair", 1, 12},
    {"/QMRsaCspDelEncKeyPair", 1, 13},
    {"/QMRsaCspImportX509CertToStore", 1, 14},
    {"/QMRsaCspDelX509CertInStore", 1, 15},
    {"/QMRsaCspImportSignX509Cert", 1, 16},
    {"/QMRsaCspImportEncX509Cert", 1, 17},
    {"/QMRsaCspImportSignP7Cert", 1, 18},
    {"/QMRsaCspImportEncP7Cert", 1, 19},
    {"/QMRsaCspExportSignX509Cert", 1, 20},
    {"/QMRsaCspExportEncX509Cert", 1, 21},
    {"/QMRsaCspExportPfxCert", 1, 22},
    {"/QMRsaCspExportContainerPfxCert", 1, 23},
    {"/QMRsaCspSignData", 1, 24},
    {"/QMRsaCspVerifySignData", 1, 25},
    {"/QMRsaCspEncryptData", 1, 26},
    {"/QMRsaCspDecryptData", 1, 27},
    {"/QMSm2CfcaGetCountOfCert", 2, 0},
    {"/QMSm2CfcaGetCertInfo", 2, 1},
    {"/QMSm2CfcaSetProvider", 2, 2},
    {"/QMSm2CfcaGetProviderList", 2, 3},
    {"/QMSm2CfcaCreateContainer", 2, 4},
    {"/QMSm2CfcaDelContainer", 2, 5},
    {"/QMSm2CfcaDeleteContainer", 2, 6},
    {"/QMSm2CfcaGenContainer", 2, 7},
    {"/QMSm2CfcaGenContainerP10Encpubkey", 2, 8},
    {"/QMSm2CfcaGenP10Encpubkey", 2, 9},
    {"/QMSm2CfcaImportSignX509Cert", 2, 10},
    {"/QMSm2CfcaImportEncX509Cert", 2, 11},
    {"/QMSm2CfcaSignData", 2, 12},
    {"/QMSm2CfcaImportSignEncX509Cert", 2, 13},
    {"/QMSm2SkfGetCountOfCert", 3, 0},
    {"/QMSm2SkfGetCertInfo", 3, 1},
    {"/QMSm2SkfDelContainer", 3, 2},
    {"/QMSm2SkfGetProviderList", 3, 3},
    {"/QMSm2SkfGetDeviceList", 3, 4},
    {"/QMSm2SkfGetDeviceInfo", 3, 5},
    {"/QMSm2SkfUseDevice", 3, 6},
    {"/QMSm2SkfGetApplicationList", 3, 7},
    {"/QMSm2SkfSetDevice", 3, 8},
    {"/QMSm2SkfVerifyPin", 3, 9},
    {"/QMSm2SkfVerifyPinOfCtrl", 3, 10},
    {"/QMSm2SkfGetPinInfo", 3, 11},
    {"/QMSm2SkfGetContainerList", 3, 12},
    {"/QMSm2SkfCreateContainer", 3, 13},
    {"/QMSm2SkfDeleteContainer", 3, 14},
    {"/QMSm2SkfWriteData", 3, 15},
    {"/QMSm2SkfReadData", 3, 16},
    {"/QMSm2SkfGenContainer", 3, 17},
    {"/QMSm2SkfGenContainerP10", 3, 18},
    {"/QMSm2SkfGenP10", 3, 19},
    {"/QMSm2SkfGetEnveloped", 3, 20},
    {"/QMSm2SkfImportSignX509Cert", 3, 21},
    {"/QMSm2SkfImportEncX509Cert", 3, 22},
    {"/QMSm2SkfExportSignX509Cert", 3, 23},
    {"/QMSm2SkfExportEncX509Cert", 3, 24},
    {"/QMSm2SkfSignData", 3, 25},
    {"/QMSm2SkfVerifySignData", 3, 26},
    {"/QMSm2SkfEncryptData", 3, 27},
    {"/QMSm2SkfDecryptData", 3, 28},
    {"/QMSm2SkfImportSignEncX509Cert", 3, 29},
    {"/QMGetEVersion", 4, 0},
    {"/QMGetRsaCertStore", 4, 1},
    {"/QMGetSm2CFCACertStore", 4, 2},
    {"/QMGetDistinctNameKeyValuePairNumber", 4, 3},
    {"/QMGetDistinctNameKeyValuePair", 4, 4},
    {"/QMCompareCertTime", 4, 5},
    {"/QMGenSecureAuthCode", 4, 6},
    {"/QMGetX509CertInfo", 4, 7},
    {"/QMGetX509FromP7Cert", 4, 8},
    {"/QMSkfGetCertsListInfo", 5, 0},
    {"/QMSkfAttachedSign", 5, 1},
    {"/QMSkfAttachedVerify", 5, 2},
    {"/QMSkfDetachedSign", 5, 3},
    {"/QMSkfDetachedVerify", 5, 4},
    {"/QMSkfRawSign", 5, 5},
    {"/QMSkfRawVerify", 5, 6},
    {"/QMSkfEncryptedEnvelop", 5, 7},
    {"/QMSkfEncryptedSignEnvelop", 5, 8},
    {"/QMSkfGetCertInfoForIndex", 5, 9},
    {"/QMSkfGetCertPublicKeyInfoForIndex", 5, 10},
    {"/QMLoadExtendDLL", 6, 0},
    {"/QMFreeExtendDLL", 6, 1},
    {"/QMStdCallDLLFuncParameterZero", 6, 2},
    {"/QMStdCallDLLFuncParameterOutCPtrOne", 6, 3},
    {"/QMCallDLLFuncParameterZero", 6, 4},
    {"/QMCallDLLFuncParameterOutCPtrOne", 6, 5},
};

class EndpointTable : public ::testing::TestWithParam<Endpoint> {};

TEST_P(EndpointTable, RoutesToFamilyAndIndex) {
    const Endpoint& e = GetParam();
    CWebserverType router;
    RouteResult route = router.Route(e.path);
    EXPECT_TRUE(route.found);
    EXPECT_EQ(route.family, e.family);
    EXPECT_EQ(route.index, e.index);
    EXPECT_NE(CWebserverType::CreateOperation(route.family), nullptr);
}

INSTANTIATE_TEST_SUITE_P(AllPaths, EndpointTable, ::testing::ValuesIn(kEndpoints),
                         [](const auto& info) { return std::string(info.param.path + 1); });

TEST(EndpointTable, ListsHoldExactlyTheTable) {
    CWebserverType router;
    std::set<std::string> seen;
    for (const Endpoint& e : kEndpoints) {
        const auto& paths = router.Family(e.family).paths;
        ASSERT_LT(static_cast<size_t>(e.index), paths.size());
        EXPECT_EQ(paths[e.index], e.path);
        EXPECT_TRUE(seen.insert(e.path).second) << e.path;
    }
    size_t listed = 0;
    for (int family = 0; family < kFamilyCount; ++family)
        listed += router.Family(family).paths.size();
    EXPECT_EQ(listed, seen.size());
}

TEST(EndpointTable, UnlistedPathsAreNotFound) {
    CWebserverType router;
    for (const char* path : {"", "/", "/qmdetachedsign", "/QMDetachedSign/", "/QMDetachedSign ",
                             "QMDetachedSign", "/QMDetachedSig", "/portright"}) {
        EXPECT_FALSE(router.Route(path).found) << path;
    }
    EXPECT_EQ(CWebserverType::CreateOperation(-1), nullptr);
    EXPECT_EQ(CWebserverType::CreateOperation(kFamilyCount), nullptr);
}

}  // namespace
}  // namespace quilmark
