// The USB-key family's domain code without a server: the name-list reader and the provider
// loader's library rules.

#include "service/usbkey/skf_provider.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "service/platform/library_allow_list.h"
#include "service/usbkey/multi_string.h"
#include "testing/run_program.h"
#include "testing/scoped_profile.h"

namespace {

using quilmark::usbkey::ReadMultiString;

struct MultiStringCase {
    const char* name;
    std::string buffer;
    size_t reported;
    std::vector<std::string> names;
};

// Prints as its name, so test listings are the same on every run.
void PrintTo(const MultiStringCase& c, std::ostream* os) {
    *os << c.name;
}

class MultiStringTest : public ::testing::TestWithParam<MultiStringCase> {};

TEST_P(MultiStringTest, ReadsNamesWithinTheReportedSizeAndTheBuffer) {
    const MultiStringCase& c = GetParam();
    // A heap copy of exactly the buffer, so that a sanitizer sees a read past its end.
    std::vector<uint8_t> buffer(c.buffer.begin(), c.buffer.end());
    EXPECT_EQ(c.names, ReadMultiString(buffer, c.reported));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, MultiStringTest,
    ::testing::Values(
        MultiStringCase{"WellFormed", std::string("DEV1\0DEV2\0\0", 11), 11, {"DEV1", "DEV2"}},
        MultiStringCase{"EmptyList", std::string("\0\0", 2), 2, {}},
        MultiStringCase{"SizeZero", std::string("DEV1\0\0", 6), 0, {}},
        MultiStringCase{"NoFinalEmptyName", std::string("DEV1\0DEV2\0", 10), 10, {"DEV1", "DEV2"}},
        MultiStringCase{"LastNameUnterminated", std::string("DEV1\0DEV2", 9), 9, {"DEV1", "DEV2"}},
        MultiStringCase{"SizeBeyondTheBuffer", std::string("DEV1\0DEV", 8), 260, {"DEV1", "DEV"}},
        MultiStringCase{"SizeCutsAName", std::string("DEV1\0DEV2\0\0", 11), 7, {"DEV1", "DE"}},
        MultiStringCase{"StopsAtTheEmptyName", std::string("A\0\0B\0\0", 6), 6, {"A"}}),
    [](const ::testing::TestParamInfo<MultiStringCase>& info) { return info.param.name; });

// The loader refuses what the list of allowed libraries does not name, before loading it.
TEST(SkfProviderTest, RefusesLibrariesNotOnTheList) {
    quilmark::testing::TemporaryFolder folder("skf-provider");
    const std::string list = folder.path() + "/OrvexQuilmarkLibraries.ini";
    quilmark::testing::WriteFileText(
        list, std::string("[skf]\n") + QUILMARK_SKF_TOKEN_DISCONNECT_SPELLING_LIBRARY + "\n");
    quilmark::platform::SetLibraryAllowList(std::make_shared<quilmark::platform::LibraryAllowList>(
        quilmark::platform::LibraryListSource{list}, std::vector<std::string>{}));
    auto& provider = quilmark::usbkey::SkfProvider::Instance();
    provider.Unload();

    EXPECT_EQ(-20084, quilmark::usbkey::selectProvider(QUILMARK_SKF_TOKEN_LIBRARY).value());
    EXPECT_FALSE(provider.loaded());
    EXPECT_EQ(-20001, quilmark::usbkey::selectProvider("").value());

    // A listed provider spelling SKF_DisconnectDev loads; calls go through its table.
    EXPECT_EQ(
        0,
        quilmark::usbkey::selectProvider(QUILMARK_SKF_TOKEN_DISCONNECT_SPELLING_LIBRARY).value());
    EXPECT_TRUE(provider.loaded());
    EXPECT_TRUE(provider.Has(quilmark::usbkey::SkfSlot::DisConnectDev));
    provider.Unload();
    EXPECT_EQ(quilmark::usbkey::ERR_PROVIDER_NOT_LOADED,
              provider.Call<quilmark::usbkey::skf::EnumDev>(TRUE, static_cast<LPSTR>(nullptr),
                                                            static_cast<ULONG*>(nullptr)));
    quilmark::platform::SetLibraryAllowList(nullptr);
}

}  // namespace
