// SM2, SM3, SM4 and the certificate field reader, against the examples of the standards and
// against OpenSSL (its command line where it offers the operation, its library otherwise).

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "service/der/ber_codec.h"
#include "service/sm/cert_fields.h"
#include "service/sm/random.h"
#include "service/sm/sm2.h"
#include "service/sm/sm3.h"
#include "service/sm/sm4.h"
#include "testing/octets.h"

namespace quilmark::sm {
namespace {

using quilmark::testing::Hex;
using quilmark::testing::Octets;
using quilmark::testing::ToHex;

// Copies the octets of `hex` into the low end of a zeroed coordinate, so a short value gets
// leading zeros: "01" gives 31 zero octets, then 01. The hex must not hold more octets than the
// coordinate.
Sm2Coordinate Coordinate(std::string_view hex) {
    std::vector<uint8_t> octets = Hex(hex);
    Sm2Coordinate out{};
    std::copy(octets.begin(), octets.end(), out.end() - octets.size());
    return out;
}

// The public key of the private scalar `d` on the SM2 curve, computed by OpenSSL.
Sm2PublicKey PublicKeyOf(std::string_view d) {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    EC_POINT* point = EC_POINT_new(group);
    BIGNUM* scalar = nullptr;
    BN_hex2bn(&scalar, std::string(d).c_str());
    // Passing the scalar as the first multiplier computes d times the group's generator, with no
    // second point or scalar.
    EC_POINT_mul(group, point, scalar, nullptr, nullptr, nullptr);
    uint8_t encoded[65];
    // The uncompressed encoding is 04 followed by 32 octets of x and 32 of y, hence 65.
    EXPECT_EQ(EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, encoded, 65, nullptr),
              65u);
    BN_free(scalar);
    EC_POINT_free(point);
    EC_GROUP_free(group);
    return *Sm2PublicKeyFromPoint(encoded);
}

std::string RunProgram(const std::string& command) {
    // popen in read mode captures only the command's standard output.
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    std::string out;
    char buffer[4096];
    // Reads until fread returns zero, so output of any length is gathered in 4096-octet pieces.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    // pclose returns the command's exit status, so a failing openssl command fails the test even
    // when it printed something.
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

// ---------------------------------------------------------------------------------------------
// SM3

TEST(Sm3Test, ReproducesTheStandardExamples) {
    EXPECT_EQ(ToHex(Sm3::Digest(Octets("abc"))),
              "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0");
    // The message "abcd" repeated 16 times fills exactly one 64-octet SM3 block, so the padding
    // needs a second block.
    std::string sixtyFour;
    for (int i = 0; i < 16; ++i) sixtyFour += "abcd";
    EXPECT_EQ(ToHex(Sm3::Digest(Octets(sixtyFour))),
              "DEBE9FF92275B8A138604889C18E5A4D6FDB70E5387E5765293DCBA39C0C5732");
    // The empty input is checked too, where the only block hashed is padding.
    EXPECT_EQ(ToHex(Sm3::Digest({})),
              "1AB21D8355CFA17F8E61194831E81A8F22BEC8C728FEFB747ED035EB5082AA2B");
}

TEST(Sm3Test, StreamedInAnyPiecesMatchesOpensslCommandLine) {
    // 200003 octets is not a multiple of 64, so the last block is partial. The fixed seed makes
    // the data the same on every run.
    std::vector<uint8_t> data(200003);
    std::mt19937 random(11);
    for (auto& o : data) o = static_cast<uint8_t>(random());
    // The process id in the file name keeps concurrent test runs from sharing the file.
    const std::string path = ::testing::TempDir() + "sm3_input_" + std::to_string(getpid());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    // With -r, dgst prints the hex digest first and then the file name, so only the first 64
    // characters are kept.
    std::string expected = RunProgram("openssl dgst -sm3 -r " + path);
    std::filesystem::remove(path);
    expected = expected.substr(0, 64);
    // OpenSSL prints lowercase hex, while ToHex gives uppercase, as the expected strings above
    // show.
    for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    EXPECT_EQ(ToHex(Sm3::Digest(data)), expected);
    // The piece sizes straddle the 64-octet block: one octet at a time, 55 (the most a final block
    // holds beside the 1-octet marker and the 8-octet length), exactly one block, and sizes that
    // leave partial blocks buffered between Update calls.
    for (size_t piece : {size_t{1}, size_t{55}, size_t{64}, size_t{1000}, size_t{65537}}) {
        Sm3 sm3;
        for (size_t at = 0; at < data.size(); at += piece) {
            // The last piece is cut to what remains: with pieces of 1000, the final call gets
            // 200003 - 200000 = 3 octets.
            sm3.Update(std::span(data).subspan(at, std::min(piece, data.size() - at)));
        }
        EXPECT_EQ(ToHex(sm3.Final()), expected) << piece;
    }
}

// ---------------------------------------------------------------------------------------------
// SM2 with the examples of GB/T 32918.5 (GM/T 0003.5), which use the recommended curve.

constexpr std::string_view kExampleD =
    "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8";
// The fixed k that the standard's encryption example uses.
constexpr std::string_view kExampleK =
    "59276E27D506861A16680F3AD9C02DCCEF3CC1FA3CDBE4CE6D54B80DEAC1BC21";
// The order n of the SM2 base point, used below to build r, s and k values that are out of range.
constexpr std::string_view kN = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123";

TEST(Sm2Test, ZPrefixIsTheIdentityAndCurve) {
    std::span<const uint8_t> prefix = Sm2ZPrefix();
    // ENTL 0x0080 is 128, the bit length of the 16-octet default identity, so the first 18 octets
    // are these two length octets followed by the identity.
    EXPECT_EQ(ToHex(prefix.first(18)), "0080" + ToHex(Octets("1234567812345678")));
    // The curve coefficient a follows at offset 18.
    EXPECT_EQ(ToHex(prefix.subspan(18, 32)),
              "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC");
    // Offset 114 = 18 + 3 × 32 skips a, b and the base point's x, so this checks the base point's
    // y.
    EXPECT_EQ(ToHex(prefix.subspan(114, 32)),
              "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0");
}

TEST(Sm2Test, VerifiesTheStandardSignatureExample) {
    const Sm2PublicKey key = PublicKeyOf(kExampleD);
    EXPECT_EQ(ToHex(key.x), "09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020");
    // The expected e is the standard's hash of Z, which includes the key, followed by the message.
    const Sm3Digest e = Sm2SignerDigest(key, Octets("message digest"));
    EXPECT_EQ(ToHex(e), "F0B43E94BA45ACCAACE692ED534382EB17E6AB5A19CE7B31F4486FDFC0D28640");
    Sm2Signature signature{
        Coordinate("F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3"),
        Coordinate("B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA")};
    EXPECT_TRUE(Sm2Verify(e, signature, key));
    // The fallback takes the message rather than e and derives the digest itself; changing one
    // letter must make it fail.
    EXPECT_TRUE(Sm2VerifyWithFallback(Octets("message digest"), signature, key));
    EXPECT_FALSE(Sm2VerifyWithFallback(Octets("message digesT"), signature, key));

    struct Case {
        const char* why;
        Sm2Signature signature;
        Sm2PublicKey key;
    };
    Sm2PublicKey offCurve = key;
    // Flipping the lowest bit of y keeps x but moves the point off the curve.
    offCurve.y[31] ^= 1;
    // The key of scalar 1 is the base point itself: a valid key, but not the signer's.
    Sm2PublicKey otherKey = PublicKeyOf("01");
    Sm2Signature rPlusSIsN = signature;
    {
        // BN_hex2bn and BN_bin2bn allocate n and r themselves; s is allocated first because BN_sub
        // writes into an existing number.
        BIGNUM *n = nullptr, *r = nullptr, *s = BN_new();
        BN_hex2bn(&n, std::string(kN).c_str());
        r = BN_bin2bn(signature.r.data(), 32, nullptr);
        // s = n - r, so (r + s) mod n is zero, the value of t that the standard's verification
        // rejects.
        BN_sub(s, n, r);
        // Pads s to 32 octets with leading zeros, the coordinate layout.
        BN_bn2binpad(s, rPlusSIsN.s.data(), 32);
        BN_free(n);
        BN_free(r);
        BN_free(s);
    }
    // Each case must be rejected: zero and n lie outside 1..n-1 for r and s, a one-unit change in
    // r breaks the equation, and the key cases cover a point off the curve and a valid but
    // different key.
    const Case cases[] = {
        {"s = 0", {signature.r, Sm2Coordinate{}}, key},
        {"r = 0", {Sm2Coordinate{}, signature.s}, key},
        {"r = n", {Coordinate(kN), signature.s}, key},
        {"s = n", {signature.r, Coordinate(kN)}, key},
        {"r + s = n", rPlusSIsN, key},
        {"r changed",
         {Coordinate("F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B4"),
          signature.s},
         key},
        {"key off the curve", signature, offCurve},
        {"other key", signature, otherKey},
        {"key of zeros", signature, Sm2PublicKey{}},
    };
    // c.why names the case that failed in the test output.
    for (const Case& c : cases) EXPECT_FALSE(Sm2Verify(e, c.signature, c.key)) << c.why;
}

TEST(Sm2Test, EncryptsTheStandardExampleWithItsK) {
    const Sm2PublicKey key = PublicKeyOf(kExampleD);
    // With the example's k the encryption is deterministic, so the output must equal the
    // standard's ciphertext octet for octet.
    auto out = Sm2EncryptWithFixedK(Octets("encryption standard"), key, Coordinate(kExampleK));
    ASSERT_TRUE(out);
    // The layout is 04, then C1's x and y (64 octets), the 32-octet C3, then a C2 of 19 octets,
    // one for each octet of "encryption standard".
    EXPECT_EQ(ToHex(*out),
              "04"
              "04EBFC718E8D1798620432268E77FEB6415E2EDE0E073C0F4F640ECD2E149A73"
              "E858F9D81E5430A57B36DAAB8F950A3C64E6EE6A63094D99283AFF767E124DF0"
              "59983C18F809E262923C53AEC295D30383B54E39D609D160AFCB1908D0BD8766"
              "21886CA989CA9C7D58087307CA93092D651EFA");
}

TEST(Sm2Test, EncryptRefusesWhatItCannotCarry) {
    const Sm2PublicKey key = PublicKeyOf(kExampleD);
    Sm2PublicKey offCurve = key;
    // Flipping the top bit of x moves the point off the curve.
    offCurve.x[0] ^= 0x80;
    // A 33-octet plaintext and an empty one are both refused.
    EXPECT_FALSE(Sm2Encrypt(std::vector<uint8_t>(33, 1), key));
    EXPECT_FALSE(Sm2Encrypt({}, key));
    EXPECT_FALSE(Sm2Encrypt(std::vector<uint8_t>(16, 1), offCurve));
    // k = 0 and k = n lie outside 1..n-1, so the fixed-k form refuses them instead of producing a
    // ciphertext.
    EXPECT_FALSE(Sm2EncryptWithFixedK(std::vector<uint8_t>(16, 1), key, Sm2Coordinate{}));
    EXPECT_FALSE(Sm2EncryptWithFixedK(std::vector<uint8_t>(16, 1), key, Coordinate(kN)));
}

TEST(Sm2Test, SignatureFromDer) {
    // A 32-octet s whose first hex digit 1 leaves the top bit clear, so no 00 is needed in front.
    const std::string r32 = std::string(62, '1') + "22";
    struct Case {
        const char* why;
        std::string der;
        bool ok;
        std::string r;
    };
    // In the hex, 0x21 is 33, 0x1F is 31 and 0x22 is 34. r is expected as 64 hex digits: a
    // 33-octet integer loses its 00, a 31-octet one gains a leading 00, and a one-octet 01 becomes
    // 31 zero octets followed by 01.
    const Case cases[] = {
        {"33 octets with leading zero",
         "3046022100" + std::string(64, 'F') + "022100" + std::string(64, 'E'), true,
         std::string(64, 'F')},
        {"31 octets padded", "3043021F" + std::string(62, '7') + "0220" + r32, true,
         "00" + std::string(62, '7')},
        {"one octet", "3006020101020105", true, std::string(62, '0') + "01"},
        {"33 octets without leading zero",
         "3046022101" + std::string(64, 'F') + "022100" + std::string(64, 'E'), false, ""},
        {"34 octets", "304702220000" + std::string(64, 'F') + "022100" + std::string(64, 'E'),
         false, ""},
        {"empty integer", "30040200020101", false, ""},
        {"not a sequence", "3106020101020105", false, ""},
        {"octet string inside", "3006040101020105", false, ""},
        {"one integer only", "3003020101", false, ""},
        {"cut off", "3006020101020205", false, ""},
        {"nothing", "", false, ""},
        // Signers keep leading zero octets, and some leave out the 00 before a top bit.
        {"leading zero octets kept", "30440220" + std::string(64, '0') + "0220" + r32, true,
         std::string(64, '0')},
        {"top bit set without 00", "30440220" + std::string(64, 'F') + "0220" + r32, true,
         std::string(64, 'F')},
        {"octets after the sequence", "300602010102010500", false, ""},
        {"third integer", "3009020101020105020101", false, ""},
        {"indefinite length",
         "3080020101020105"
         "0000",
         false, ""},
        {"long form for a short length", "308106020101020105", false, ""},
        {"context tag for r", "3006820101020105", false, ""},
    };
    for (const Case& c : cases) {
        auto signature = Sm2SignatureFromDer(Hex(c.der));
        EXPECT_EQ(signature.has_value(), c.ok) << c.why;
        // r is compared only when parsing succeeded as expected; an unexpected result is already
        // reported above.
        if (signature && c.ok) {
            EXPECT_EQ(ToHex(signature->r), c.r) << c.why;
        }
    }
}

// An SM2 key pair made by OpenSSL.
class OpensslSm2Key {
  public:
    OpensslSm2Key() {
        // EVP_PKEY_Q_keygen with "SM2" makes a fresh key pair on the SM2 curve for each object.
        key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
        uint8_t point[65];
        size_t size = sizeof point;
        // The encoded-pub-key parameter yields the 65-octet 04 || x || y point, and size is set to
        // the number of octets written.
        EXPECT_EQ(
            EVP_PKEY_get_octet_string_param(key_.get(), "encoded-pub-key", point, size, &size), 1);
        public_ = *Sm2PublicKeyFromPoint(std::span<const uint8_t>(point, size));
    }
    EVP_PKEY* get() const { return key_.get(); }
    const Sm2PublicKey& publicKey() const { return public_; }

    // A DER signature over `message` with the default identity.
    std::vector<uint8_t> SignMessage(std::span<const uint8_t> message) const {
        // OpenSSL 3.0 hashes an empty identity into Z unless it is given one.
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> pctx(
            EVP_PKEY_CTX_new(key_.get(), nullptr), EVP_PKEY_CTX_free);
        // The 16-octet identity is the same one the Z prefix holds, so both sides hash the same Z.
        EXPECT_EQ(EVP_PKEY_CTX_set1_id(pctx.get(), "1234567812345678", 16), 1);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
        // The context with the identity is attached before DigestSignInit, so that signing uses it
        // instead of a fresh context.
        EVP_MD_CTX_set_pkey_ctx(ctx.get(), pctx.get());
        EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sm3(), nullptr, key_.get()), 1);
        size_t size = 0;
        // The first call, with a null buffer, only reports the largest signature size.
        EXPECT_EQ(EVP_DigestSign(ctx.get(), nullptr, &size, message.data(), message.size()), 1);
        std::vector<uint8_t> der(size);
        EXPECT_EQ(EVP_DigestSign(ctx.get(), der.data(), &size, message.data(), message.size()), 1);
        // A DER signature is often shorter than that bound because its integers vary in length, so
        // the vector is cut to what was written.
        der.resize(size);
        return der;
    }
    // A DER signature over the 32 octets of `digest` as they are, without the signer digest.
    std::vector<uint8_t> SignDigest(const Sm3Digest& digest) const {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new(key_.get(), nullptr), EVP_PKEY_CTX_free);
        // EVP_PKEY_sign signs the given octets directly as e, without Z and without hashing.
        EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
        size_t size = 0;
        EXPECT_EQ(EVP_PKEY_sign(ctx.get(), nullptr, &size, digest.data(), digest.size()), 1);
        std::vector<uint8_t> der(size);
        EXPECT_EQ(EVP_PKEY_sign(ctx.get(), der.data(), &size, digest.data(), digest.size()), 1);
        der.resize(size);
        return der;
    }

  private:
    // Owns the key; EVP_PKEY_free runs when the object goes out of scope, also after a failed
    // EXPECT.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
    Sm2PublicKey public_;
};

TEST(Sm2Test, OpensslSignaturesVerify) {
    OpensslSm2Key key;
    const std::vector<uint8_t> message = Octets("<form>amount=100</form>");
    auto signature = Sm2SignatureFromDer(key.SignMessage(message));
    ASSERT_TRUE(signature);
    EXPECT_TRUE(Sm2Verify(Sm2SignerDigest(key.publicKey(), message), *signature, key.publicKey()));
    // The plain SM3 digest of the message is not what was signed, because the signer digest also
    // hashes Z, so verifying against it fails.
    EXPECT_FALSE(Sm2Verify(Sm3::Digest(message), *signature, key.publicKey()));

    // A signature over the plain SM3 digest passes only through the fallback.
    auto plain = Sm2SignatureFromDer(key.SignDigest(Sm3::Digest(message)));
    ASSERT_TRUE(plain);
    // The same signature checked against the signer digest fails, which shows that the two digests
    // differ.
    EXPECT_FALSE(Sm2Verify(Sm2SignerDigest(key.publicKey(), message), *plain, key.publicKey()));
    EXPECT_TRUE(Sm2VerifyWithFallback(message, *plain, key.publicKey()));
    // A changed message must still fail, even through the fallback.
    EXPECT_FALSE(Sm2VerifyWithFallback(Octets("<form>amount=900</form>"), *plain, key.publicKey()));
}

TEST(Sm2Test, SignatureWithShortRVerifies) {
    OpensslSm2Key key;
    // About one signature in 256 has an r below 2^248, written in 31 octets.
    for (int i = 0; i < 20000; ++i) {
        // Each message differs, so each signature is new.
        const std::vector<uint8_t> message = Octets("message " + std::to_string(i));
        const std::vector<uint8_t> der = key.SignMessage(message);
        // der reads 30 LL 02 LL r...; the signature is short enough for a one-octet sequence
        // length, so der[3] is r's length, and 31 means r took only 31 octets.
        if (der[3] != 31) continue;
        auto signature = Sm2SignatureFromDer(der);
        ASSERT_TRUE(signature);
        // The parser fills the coordinate by putting a zero before a 31-octet r.
        EXPECT_EQ(signature->r[0], 0);
        EXPECT_TRUE(Sm2VerifyWithFallback(message, *signature, key.publicKey()));
        // One such signature is enough; the loop limit turns a run without one into the failure
        // below.
        return;
    }
    FAIL() << "no signature with a 31-octet r";
}

// The standard's DER SM2Ciphertext: SEQUENCE { x INTEGER, y INTEGER, hash OCTET STRING,
// ciphertext OCTET STRING }, built from our C1 || C3 || C2 with our own encoder.
std::vector<uint8_t> ToDerCiphertext(std::span<const uint8_t> c1c3c2) {
    // Turns a 32-octet coordinate into the hex of a DER INTEGER. Leading zero octets are dropped
    // down to one, then 00 is put back when the top bit is set, so the value stays positive: 00
    // 7F... becomes 7F..., and 9A... becomes 00 9A....
    auto integer = [](std::span<const uint8_t> coordinate) {
        std::string hex = ToHex(coordinate);
        while (hex.size() > 2 && hex.starts_with("00")) hex.erase(0, 2);
        if (hex[0] >= '8') hex = "00" + hex;
        return hex;
    };
    // Offsets follow C1 || C3 || C2: octet 0 is 04, x lies at 1..32, y at 33..64, C3 at 65..96 and
    // C2 from 97 on.
    const std::string x = integer(c1c3c2.subspan(1, 32));
    const std::string y = integer(c1c3c2.subspan(33, 32));
    der::BerEncoder encoder;
    // A positive result from put is taken here as success.
    EXPECT_GT(encoder.put("{IIoo}", {x, y, c1c3c2.subspan(65, 32), c1c3c2.subspan(97)}), 0);
    return encoder.ToVector();
}

TEST(Sm2Test, OpensslDecryptsOurCiphertext) {
    std::filesystem::path dir = ::testing::TempDir() + "sm2_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    OpensslSm2Key key;
    {
        // The file is closed when the block ends, so OpenSSL reads the complete PEM below.
        std::unique_ptr<FILE, decltype(&fclose)> file(fopen((dir / "key.pem").c_str(), "w"),
                                                      fclose);
        ASSERT_EQ(
            PEM_write_PrivateKey(file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
    }
    for (int i = 0; i < 8; ++i) {
        // Each round encrypts sixteen fresh random octets.
        const std::vector<uint8_t> sessionKey = RandomOctets(16);
        auto ciphertext = Sm2Encrypt(sessionKey, key.publicKey());
        ASSERT_TRUE(ciphertext);
        // 113 = 65 for C1 + 32 for C3 + 16 for C2.
        ASSERT_EQ(ciphertext->size(), 113u);
        EXPECT_EQ((*ciphertext)[0], 0x04);
        const std::vector<uint8_t> der = ToDerCiphertext(*ciphertext);
        // The ciphertext file is rewritten each round before OpenSSL decrypts it.
        std::ofstream((dir / "ct.der").string(), std::ios::binary)
            .write(reinterpret_cast<const char*>(der.data()),
                   static_cast<std::streamsize>(der.size()));
        const std::string plain =
            RunProgram("openssl pkeyutl -decrypt -inkey " + (dir / "key.pem").string() + " -in " +
                       (dir / "ct.der").string());
        EXPECT_EQ(ToHex(Octets(plain)), ToHex(sessionKey));
    }
    std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------------------------
// SM4

TEST(Sm4Test, ReproducesTheStandardExample) {
    // The standard's example uses the same 16 octets as key and as plaintext.
    const std::vector<uint8_t> k = Hex("0123456789ABCDEFFEDCBA9876543210");
    Sm4Key key;
    std::copy(k.begin(), k.end(), key.begin());
    const std::vector<uint8_t> out = Sm4EncryptEcb(key, k);
    // This ECB form pads, so 16 octets of input give two blocks.
    ASSERT_EQ(out.size(), 32u);
    EXPECT_EQ(ToHex(std::span(out).first(16)), "681EDF34D206965E86B3E94F536E4246");
    // The second block is the encryption of the sixteen padding octets of value 0x10.
    const std::vector<uint8_t> pad = Sm4EncryptEcb(key, std::vector<uint8_t>(16, 0x10));
    EXPECT_EQ(ToHex(std::span(out).subspan(16)), ToHex(std::span(pad).first(16)));
}

TEST(Sm4Test, MatchesOpensslCommandLine) {
    const std::string keyHex = "00112233445566778899AABBCCDDEEFF";
    const std::string ivHex = "0F0E0D0C0B0A09080706050403020100";
    Sm4Key key;
    Sm4Block iv;
    std::vector<uint8_t> k = Hex(keyHex), v = Hex(ivHex);
    std::copy(k.begin(), k.end(), key.begin());
    std::copy(v.begin(), v.end(), iv.begin());
    const std::string path = ::testing::TempDir() + "sm4_input_" + std::to_string(getpid());
    // The lengths cover empty input, partial blocks, an exact block and several blocks.
    for (size_t length : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{33}, size_t{1000}}) {
        std::vector<uint8_t> message(length);
        // i * 7 + 3 gives a repeatable pattern that wraps around in a uint8_t.
        for (size_t i = 0; i < length; ++i) message[i] = static_cast<uint8_t>(i * 7 + 3);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(message.data()),
                   static_cast<std::streamsize>(length));
        const std::string cbc =
            RunProgram("openssl enc -sm4-cbc -K " + keyHex + " -iv " + ivHex + " -in " + path);
        const std::string ecb = RunProgram("openssl enc -sm4-ecb -K " + keyHex + " -in " + path);
        std::vector<uint8_t> ours = Sm4EncryptCbc(key, iv, message);
        // Padding always adds 1 to 16 octets: 0 gives 16, 15 gives 16, 16 gives 32, 33 gives 48
        // and 1000 gives 1008.
        EXPECT_EQ(ours.size(), (length / 16 + 1) * 16);
        EXPECT_EQ(ToHex(ours), ToHex(Octets(cbc))) << length;
        EXPECT_EQ(ToHex(Sm4EncryptEcb(key, message)), ToHex(Octets(ecb))) << length;
    }
    std::filesystem::remove(path);
}

TEST(RandomTest, DrawsDifferentOctets) {
    std::vector<uint8_t> a = RandomOctets(32), b = RandomOctets(32);
    EXPECT_EQ(a.size(), 32u);
    // Two independent 32-octet draws coincide with a chance of 2^-256, so equal draws point to a
    // broken source.
    EXPECT_NE(a, b);
}

// ---------------------------------------------------------------------------------------------
// Certificate fields

class CertFieldsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The directory is shared by all tests of the suite and removed after the last one.
        dir_ = ::testing::TempDir() + "cert_fields_" + std::to_string(getpid());
        std::filesystem::create_directories(dir_);
        const std::string d = dir_.string();
        // Makes the SM2 key, then a self-signed certificate over it, hashed with SM3.
        RunProgram("openssl genpkey -algorithm SM2 -out " + d + "/sm2.pem 2>/dev/null");
        // The serial's first octet C0 has its top bit set, so the DER integer keeps the 00 and has
        // 12 content octets, as checked below.
        RunProgram("openssl req -x509 -key " + d +
                   "/sm2.pem -sm3 -subj '/CN=Key Holder/O=Orvex' -days 30 "
                   "-set_serial 0x00C0FFEE1234567890ABCDEF -outform DER -out " +
                   d + "/sm2.der 2>/dev/null");
        // An RSA certificate with a subjectAltName extension, whose key must not be taken as SM2.
        RunProgram("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d +
                   "/rsa.key -subj '/CN=RSA/C=CN' "
                   "-addext 'subjectAltName=DNS:example.test' -days 30 -outform DER -out " +
                   d + "/rsa.der 2>/dev/null");
        // The subject public key info of the SM2 key alone; its last 64 octets are x and y.
        RunProgram("openssl pkey -in " + d + "/sm2.pem -pubout -outform DER -out " + d +
                   "/sm2pub.der");
        sm2_ = ReadFile(dir_ / "sm2.der");
        rsa_ = ReadFile(dir_ / "rsa.der");
        sm2Public_ = ReadFile(dir_ / "sm2pub.der");
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

    static std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        // Reads the whole file; a missing file gives an empty vector, which the tests refuse.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The DER of the issuer name and the serial number as OpenSSL's X.509 parser sees them.
    static void OpensslView(const std::vector<uint8_t>& der, std::vector<uint8_t>& issuer,
                            std::vector<uint8_t>& serial) {
        const uint8_t* p = der.data();
        // d2i_X509 advances p, so a copy of the pointer is passed and der stays intact.
        X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(cert, nullptr);
        uint8_t* out = nullptr;
        // With out null, i2d allocates the buffer and returns its length; the buffer must be freed
        // with OPENSSL_free.
        int n = i2d_X509_NAME(X509_get_issuer_name(cert), &out);
        issuer.assign(out, out + n);
        OPENSSL_free(out);
        // Reset, so the second i2d call allocates again instead of writing into the freed buffer.
        out = nullptr;
        n = i2d_ASN1_INTEGER(X509_get_serialNumber(cert), &out);
        serial.assign(out, out + n);
        OPENSSL_free(out);
        X509_free(cert);
    }

    static inline std::filesystem::path dir_;
    // Filled once in SetUpTestSuite and read by every test.
    static inline std::vector<uint8_t> sm2_, rsa_, sm2Public_;
};

TEST_F(CertFieldsTest, FindsIssuerSerialAndKeyAsOpensslDoes) {
    // Both certificates, SM2 and RSA, must give the same issuer and serial as OpenSSL's parser.
    for (const auto* cert : {&sm2_, &rsa_}) {
        ASSERT_FALSE(cert->empty());
        auto fields = LocateCertFields(*cert);
        ASSERT_TRUE(fields);
        std::vector<uint8_t> issuer, serial;
        OpensslView(*cert, issuer, serial);
        // The issuer's content is the name's DER without its SEQUENCE header.
        const auto content = fields->issuer.Content(*cert);
        EXPECT_EQ(ToHex(content), ToHex(std::span(issuer).last(content.size())));
        // Element covers tag, length and content, like OpenSSL's full INTEGER encoding.
        EXPECT_EQ(ToHex(fields->serialNumber.Element(*cert)), ToHex(serial));
    }
    auto fields = LocateCertFields(sm2_);
    auto key = Sm2KeyOfCertificate(sm2_, *fields);
    ASSERT_TRUE(key);
    // The key read from the certificate must match the point at the end of the public key info.
    EXPECT_EQ(ToHex(key->x) + ToHex(key->y), ToHex(std::span(sm2Public_).last(64)));
    EXPECT_EQ(ToHex(fields->serialNumber.Content(sm2_)), "00C0FFEE1234567890ABCDEF");
    // The RSA certificate parses, but yields no SM2 key.
    EXPECT_FALSE(Sm2KeyOfCertificate(rsa_, *LocateCertFields(rsa_)));
}

TEST_F(CertFieldsTest, EveryCutOffCertificateFailsCleanly) {
    for (const auto* cert : {&sm2_, &rsa_}) {
        // Every proper prefix, from zero octets up to one short of the whole, must be refused.
        for (size_t length = 0; length < cert->size(); ++length) {
            EXPECT_FALSE(LocateCertFields(std::span(*cert).first(length))) << length;
        }
    }
}

TEST_F(CertFieldsTest, ElementsWithAnotherTagFail) {
    auto fields = LocateCertFields(sm2_);
    ASSERT_TRUE(fields);
    struct Case {
        const char* why;
        size_t identifier;
        uint8_t replacement;
    };
    // Offsets count back from a field's content: with one length octet, offset - 1 is the length
    // and offset - 2 the tag. This check pins that layout for the version and the serial.
    ASSERT_EQ(ToHex(std::span(sm2_).subspan(fields->serialNumber.offset - 7, 5)), "A003020102");
    const Case cases[] = {
        {"serial number as OCTET STRING", fields->serialNumber.offset - 2, 0x04},
        {"issuer as SET", fields->issuer.offset - 2 - fields->issuer.extraLengthOctets, 0x31},
        {"validity time as OCTET STRING", fields->notBefore.offset - 2, 0x04},
        {"public key as OCTET STRING", fields->subjectPublicKey.offset - 2, 0x04},
        // The version element A0 03 02 01 02 stands right before the serial number.
        {"version as [1]", fields->serialNumber.offset - 2 - 5, 0xA1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = sm2_;
        const size_t at = c.identifier;
        // Only one octet changes per case, so each failure comes from that tag.
        bad[at] = c.replacement;
        EXPECT_FALSE(LocateCertFields(bad)) << c.why;
    }
}

TEST_F(CertFieldsTest, FieldsThatDoNotFitFail) {
    auto fields = LocateCertFields(sm2_);
    ASSERT_TRUE(fields);
    // Claim more content than each element holds, from the outermost to the key.
    struct Case {
        const char* why;
        size_t lengthOctet;
    };
    const Case cases[] = {
        {"serial number", fields->serialNumber.offset - 1},
        {"issuer", fields->issuer.offset - 1 - fields->issuer.extraLengthOctets},
        {"validity member", fields->notAfter.offset - 1},
        {"public key", fields->subjectPublicKey.offset - 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = sm2_;
        // 0x7F, a short-form length, claims 127 content octets.
        bad[c.lengthOctet] = 0x7F;
        EXPECT_FALSE(LocateCertFields(bad)) << c.why;
        bad[c.lengthOctet] = 0x84;  // four length octets that run over everything
        EXPECT_FALSE(LocateCertFields(bad)) << c.why;
    }
    // Both headers claim 65535 octets (82 FF FF), with nothing behind them.
    std::vector<uint8_t> junk = Hex("3082FFFF3082FFFF");
    EXPECT_FALSE(LocateCertFields(junk));
    // An empty sequence, and one holding only an empty inner sequence, have no fields to find.
    EXPECT_FALSE(LocateCertFields(Hex("3000")));
    EXPECT_FALSE(LocateCertFields(Hex("30023000")));
}

}  // namespace
}  // namespace quilmark::sm
