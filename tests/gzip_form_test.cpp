#include "service/common/gzip_form.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "service/cms/pkcs7_verification.h"
#include "service/common/base64.h"
#include "testing/octets.h"

namespace quilmark::certstore {
namespace {

using quilmark::testing::ToHex;

// Mixed material: text that compresses well with random stretches in it.
std::vector<uint8_t> Material(size_t size, unsigned seed) {
    std::vector<uint8_t> out(size);
    std::mt19937 random(seed);
    for (size_t i = 0; i < size; ++i) {
        out[i] = (i / 4096) % 3 == 0 ? static_cast<uint8_t>(random()) : "SignedData "[i % 11];
    }
    return out;
}

class GzipFormTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "gzip_form_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    static void Write(const std::string& path, std::span<const uint8_t> octets) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(octets.data()),
                  static_cast<std::streamsize>(octets.size()));
    }
    static std::vector<uint8_t> Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path dir_;
};

TEST_F(GzipFormTest, MemberHasTheFixedHeaderAndTrailer) {
    const std::vector<uint8_t> input = Material(100000, 1);
    GzipResult member = GzipCompress(input);
    ASSERT_TRUE(member.ok()) << member.code();
    const std::vector<uint8_t>& gz = *member;
    ASSERT_GT(gz.size(), 18u);
    EXPECT_EQ(ToHex(std::span(gz).first(10)), "1F8B080000000000000B");
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, input.data(), static_cast<uInt>(input.size())));
    const uint8_t* trailer = gz.data() + gz.size() - 8;
    EXPECT_EQ(trailer[0] | trailer[1] << 8 | trailer[2] << 16 | uint32_t{trailer[3]} << 24, crc);
    EXPECT_EQ(trailer[4] | trailer[5] << 8 | trailer[6] << 16 | uint32_t{trailer[7]} << 24,
              input.size());
    GzipResult back = GzipUncompress(gz);
    ASSERT_TRUE(back.ok()) << back.code();
    EXPECT_EQ(*back, input);
}

TEST_F(GzipFormTest, SystemGzipExpandsOurMembers) {
    for (size_t size : {size_t{1}, size_t{5000}, size_t{6} << 20}) {
        const std::vector<uint8_t> input = Material(size, static_cast<unsigned>(size));
        GzipResult gz = GzipCompress(input);
        ASSERT_TRUE(gz.ok()) << gz.code();
        Write(Path("ours.gz"), *gz);
        ASSERT_EQ(std::system(("gzip -t " + Path("ours.gz") + " && gzip -dc " + Path("ours.gz") +
                               " > " + Path("ours.out"))
                                  .c_str()),
                  0);
        EXPECT_EQ(Read(Path("ours.out")), input) << size;
    }
}

TEST_F(GzipFormTest, ExpandsSystemGzipOutput) {
    // gzip stores the file name (FNAME) when it compresses a named file; -n leaves it out.
    for (std::string options : {"-c", "-c -n -9", "-c -1"}) {
        const std::vector<uint8_t> input = Material(300000, 5);
        Write(Path("plain.bin"), input);
        ASSERT_EQ(
            std::system(
                ("gzip " + options + " " + Path("plain.bin") + " > " + Path("plain.gz")).c_str()),
            0);
        GzipResult out = GzipUncompress(Read(Path("plain.gz")));
        ASSERT_TRUE(out.ok()) << options << ": " << out.code();
        EXPECT_EQ(*out, input) << options;
    }
}

TEST_F(GzipFormTest, SkipsEveryOptionalHeaderField) {
    const std::vector<uint8_t> input = Material(20000, 9);
    GzipResult ours = GzipCompress(input);
    ASSERT_TRUE(ours.ok()) << ours.code();
    // The same deflate stream behind a header with FHCRC, FEXTRA, FNAME and FCOMMENT.
    std::vector<uint8_t> gz{0x1F, 0x8B, 0x08, 0x1E, 0, 0, 0, 0, 0, 0x03};
    gz.insert(gz.end(), {0x04, 0x00, 'A', 'B', 0x02, 0x00});
    for (char c : std::string("name.bin")) gz.push_back(static_cast<uint8_t>(c));
    gz.push_back(0);
    for (char c : std::string("a comment")) gz.push_back(static_cast<uint8_t>(c));
    gz.push_back(0);
    const uint32_t headerCrc =
        static_cast<uint32_t>(crc32(0, gz.data(), static_cast<uInt>(gz.size())));
    gz.push_back(static_cast<uint8_t>(headerCrc));
    gz.push_back(static_cast<uint8_t>(headerCrc >> 8));
    gz.insert(gz.end(), ours->begin() + 10, ours->end());
    GzipResult out = GzipUncompress(gz);
    ASSERT_TRUE(out.ok()) << out.code();
    EXPECT_EQ(*out, input);
    // The system's gzip reads the same member.
    Write(Path("fields.gz"), gz);
    ASSERT_EQ(std::system(("gzip -dc " + Path("fields.gz") + " > " + Path("fields.out")).c_str()),
              0);
    EXPECT_EQ(Read(Path("fields.out")), input);
}

TEST_F(GzipFormTest, InputThatIsNotAMember) {
    struct Case {
        const char* why;
        std::vector<uint8_t> input;
        int result;
        bool unchanged;
    };
    // A 40-octet input: head, then fill up to the end.
    auto input = [](std::initializer_list<uint8_t> head, uint8_t fill) {
        std::vector<uint8_t> out(40, fill);
        std::copy(head.begin(), head.end(), out.begin());
        return out;
    };
    std::vector<uint8_t> der(40, 0x30);
    std::vector<uint8_t> reservedFlag = input({0x1F, 0x8B, 0x08, 0x20}, 0);
    std::vector<uint8_t> otherMethod = input({0x1F, 0x8B, 0x07, 0x00}, 0);
    std::vector<uint8_t> nameCutOff = input({0x1F, 0x8B, 0x08, 0x08}, 'n');
    std::vector<uint8_t> extraCutOff =
        input({0x1F, 0x8B, 0x08, 0x04, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, 0);
    const Case cases[] = {
        {"18 octets", std::vector<uint8_t>(18, 0x1F), kGzipNoInput, false},
        {"a DER structure", der, kGzipOk, true},
        {"reserved flag bit", reservedFlag, kGzipOk, true},
        {"method other than deflate", otherMethod, kGzipOk, true},
        {"name running past the end", nameCutOff, kGzipOk, true},
        {"extra field running past the end", extraCutOff, kGzipOk, true},
    };
    for (const Case& c : cases) {
        GzipResult out = GzipUncompress(c.input);
        EXPECT_EQ(out.ok() ? kGzipOk : out.code(), c.result) << c.why;
        if (c.unchanged && out.ok()) {
            EXPECT_EQ(*out, c.input) << c.why;
        }
    }
}

TEST_F(GzipFormTest, DamagedMembersFail) {
    const std::vector<uint8_t> input = Material(50000, 3);
    GzipResult member = GzipCompress(input);
    ASSERT_TRUE(member.ok()) << member.code();
    const std::vector<uint8_t>& gz = *member;
    std::vector<uint8_t> badCrc = gz;
    badCrc[badCrc.size() - 8] ^= 1;
    std::vector<uint8_t> badLength = gz;
    badLength[badLength.size() - 1] ^= 1;
    std::vector<uint8_t> cutStream(gz.begin(),
                                   gz.begin() + static_cast<std::ptrdiff_t>(gz.size() / 2));
    std::vector<uint8_t> noTrailer(gz.begin(), gz.end() - 8);
    std::vector<uint8_t> badStream = gz;
    badStream[10] = 0xFF;  // block type 3 is reserved
    for (const auto& damaged : {badCrc, badLength, cutStream, noTrailer, badStream}) {
        GzipResult out = GzipUncompress(damaged);
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.code(), Z_DATA_ERROR);
    }
}

// A gzip member of `size` zero octets, made without holding them all.
std::vector<uint8_t> ZerosMember(size_t size) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> zeros(1 << 20, 0);
    std::vector<uint8_t> out{0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0, 0x0B};
    std::vector<uint8_t> chunk(1 << 16);
    uLong crc = crc32(0, nullptr, 0);
    for (size_t left = size;;) {
        const size_t piece = std::min(left, zeros.size());
        crc = crc32(crc, zeros.data(), static_cast<uInt>(piece));
        left -= piece;
        z.next_in = zeros.data();
        z.avail_in = static_cast<uInt>(piece);
        int rc;
        do {
            z.next_out = chunk.data();
            z.avail_out = static_cast<uInt>(chunk.size());
            rc = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            out.insert(out.end(), chunk.data(), z.next_out);
        } while (z.avail_out == 0);
        if (left == 0 && rc == Z_STREAM_END) break;
    }
    deflateEnd(&z);
    for (uint32_t v : {static_cast<uint32_t>(crc), static_cast<uint32_t>(size)}) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    return out;
}

TEST_F(GzipFormTest, ExpansionIsBoundedAtTheRequestLimit) {
    {
        const std::vector<uint8_t> atLimit = ZerosMember(kGzipExpansionLimit);
        GzipResult out = GzipUncompress(atLimit);
        ASSERT_TRUE(out.ok()) << out.code();
        EXPECT_EQ(out->size(), kGzipExpansionLimit);
    }
    const std::vector<uint8_t> bomb = ZerosMember(kGzipExpansionLimit + 1);
    EXPECT_LT(bomb.size(), 400000u);
    GzipResult out = GzipUncompress(bomb);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.code(), kGzipTooLarge);
}

// A package whose gzip form would expand past the limit is refused with the package codes of
// both grades, and the reason for the log says why.
TEST_F(GzipFormTest, VerificationRefusesABombAndSaysWhy) {
    const std::string bomb = Base64Encode(ZerosMember(kGzipExpansionLimit + 1));
    auto grade2 = cms::VerifySignedData(bomb, std::nullopt, {});
    ASSERT_FALSE(grade2.ok());
    EXPECT_EQ(grade2.code(), err::kUndecodable);
    EXPECT_NE(grade2.detail().find("expanded size over the limit"), std::string::npos)
        << grade2.detail();
    auto grade1 = cms::VerifyMessageCapi(bomb, true, {});
    ASSERT_FALSE(grade1.ok());
    EXPECT_EQ(grade1.code(), err::kPackageUnrecognised);
    EXPECT_NE(grade1.detail().find("expanded size over the limit"), std::string::npos)
        << grade1.detail();
}

TEST_F(GzipFormTest, BufferInterfaceReportsTheNeededLength) {
    const std::vector<uint8_t> input = Material(10000, 4);
    unsigned long needed = 0;
    EXPECT_EQ(mem_compress(input.data(), input.size(), nullptr, &needed), kGzipBufferTooSmall);
    ASSERT_GT(needed, 18u);
    std::vector<uint8_t> gz(needed);
    unsigned long length = needed - 1;
    EXPECT_EQ(mem_compress(input.data(), input.size(), gz.data(), &length), kGzipBufferTooSmall);
    EXPECT_EQ(length, needed);
    ASSERT_EQ(mem_compress(input.data(), input.size(), gz.data(), &length), kGzipOk);
    EXPECT_EQ(length, needed);

    unsigned long expanded = 0;
    EXPECT_EQ(mem_uncompress(gz.data(), gz.size(), nullptr, &expanded), kGzipBufferTooSmall);
    EXPECT_EQ(expanded, input.size());
    std::vector<uint8_t> back(expanded);
    ASSERT_EQ(mem_uncompress(gz.data(), gz.size(), back.data(), &expanded), kGzipOk);
    EXPECT_EQ(back, input);

    unsigned long any = 100;
    EXPECT_EQ(mem_compress(nullptr, 10, gz.data(), &any), kGzipNoInput);
    EXPECT_EQ(mem_compress(input.data(), 0, gz.data(), &any), kGzipNoInput);
    EXPECT_EQ(mem_compress(input.data(), input.size(), gz.data(), nullptr), kGzipNoInput);
    EXPECT_EQ(mem_uncompress(gz.data(), 18, back.data(), &any), kGzipNoInput);
}

TEST(GzipExportTest, ProgramExportsBothRoutines) {
    FILE* pipe = popen("nm -D --defined-only " QUILMARK_PROGRAM, "r");
    ASSERT_NE(pipe, nullptr);
    std::string symbols;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) symbols.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_NE(symbols.find(" T mem_compress\n"), std::string::npos);
    EXPECT_NE(symbols.find(" T mem_uncompress\n"), std::string::npos);
}

}  // namespace
}  // namespace quilmark::certstore
