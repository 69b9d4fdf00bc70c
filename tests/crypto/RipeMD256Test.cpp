/*
 * Checks the RIPEMD-256 hasher against published digests, and checks that a message's digest does
 * not change however the message is cut into Update calls. Each digest is compared as lowercase
 * hex through ToHex, so a failure prints two readable strings. The parameterized suite runs both
 * checks over every vector. The other tests cover a million-byte message fed in cycling piece
 * sizes, random pieces around the padding boundary compared with the one-call Of, and reuse of one
 * object after Final.
 */
#include "crypto/RipeMD256.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace brindor {
namespace {

// Writes each byte as two lowercase hex digits, in digest order; pair holds the two digits and the
// terminator that snprintf adds.
std::string ToHex(const TRipeMD256::Digest& digest)
{
    std::string hex;
    char pair[3];
    for (std::uint8_t byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

// One published vector: name becomes the test's name, message is what gets hashed, and digest is
// the expected lowercase hex.
struct HashVector {
    const char* name;
    std::string message;
    const char* digest;
};

// Lets googletest print a vector by its name instead of dumping its bytes.
void PrintTo(const HashVector& v, std::ostream* out)
{
    *out << v.name;
}

// The test vectors published with RIPEMD-256 by its authors (the RIPEMD
// page of Bosselaers, COSIC, KU Leuven).
const HashVector kAuthorsVectors[] = {
    {"Empty", "", "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
    {"a", "a", "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
    {"abc", "abc", "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
    {"MessageDigest", "message digest", "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
    {"Alphabet", "abcdefghijklmnopqrstuvwxyz", "649d3034751ea216776bf9a18acc81bc7896118a5197968782dd1fd97d8d5133"},
    {"FiftySixBytes", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "3843045583aac6c8c8d9128573e7a9809afb2a0f34ccc36ea9e72f16f6368e3f"},
    {"AlphaNumeric", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "5740a408ac16b720b84424ae931cbb1fe363d1d0bf4017f1a89f7ea6de77a0b8"},
    {"EightTimesDigits", "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "06fdcc7a409548aaf91368c06a6275b553e3f099bf0ea4edfd6778df89a890dd"},
};

class RipeMD256Vectors : public testing::TestWithParam<HashVector> {};

TEST_P(RipeMD256Vectors, DigestMatchesPublishedValue)
{
    EXPECT_EQ(ToHex(TRipeMD256::Of(GetParam().message)), GetParam().digest);
}

// Every split of the message into two updates, then one byte per update.
TEST_P(RipeMD256Vectors, DigestDoesNotDependOnHowTheMessageIsSplit)
{
    const std::string& message = GetParam().message;
    // cut runs up to message.size() inclusive, so the first split has an empty first update and
    // the last split has an empty second update; for abc the cuts are 0, 1, 2 and 3.
    for (std::size_t cut = 0; cut <= message.size(); ++cut) {
        SCOPED_TRACE("split at " + std::to_string(cut));
        TRipeMD256 hash;
        hash.Update(std::string_view(message).substr(0, cut));
        hash.Update(std::string_view(message).substr(cut));
        EXPECT_EQ(ToHex(hash.Final()), GetParam().digest);
    }
    TRipeMD256 bytewise;
    for (char ch : message)
        bytewise.Update(std::string_view(&ch, 1));
    EXPECT_EQ(ToHex(bytewise.Final()), GetParam().digest);
}

// The lambda names each instance after the vector's name field, so names must stay unique and
// valid as test names.
INSTANTIATE_TEST_SUITE_P(Authors, RipeMD256Vectors, testing::ValuesIn(kAuthorsVectors),
                         [](const testing::TestParamInfo<HashVector>& entry) { return std::string(entry.param.name); });

TEST(RipeMD256, MillionTimesLetterAInUnevenPieces)
{
    // Pieces of 1 to 200 bytes, so updates start at every offset of a block.
    TRipeMD256 hash;
    const std::string letters(200, 'a');
    std::size_t left = 1000000;
    // piece % 200 + 1 cycles 1, 2, ..., 200, 1, ...; take clips the last piece so that exactly one
    // million bytes go in.
    for (std::size_t piece = 1; left > 0; piece = piece % 200 + 1) {
        const std::size_t take = std::min(piece, left);
        hash.Update(std::string_view(letters).substr(0, take));
        left -= take;
    }
    EXPECT_EQ(ToHex(hash.Final()), "ac953744e10e31514c150d4d8d7b677342e33399788296e43ae4850ce4f97978");
}

// Lengths around the padding boundary (55, 56 and 64 bytes in a block) in
// random pieces must agree with the one-call digest.
TEST(RipeMD256, RandomSplitsAroundThePaddingBoundary)
{
    const std::uint32_t seed = test::TestSeed();
    SCOPED_TRACE(test::SeedTrace(seed));
    std::mt19937 random(seed);
    // 55 and 56 bytes, and 119 and 120 after one full block, fall on either side of the point
    // where the length field no longer fits in the last block; 63, 64, 65 and 128 sit at block
    // edges.
    for (std::size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
        std::string message(length, '\0');
        for (char& ch : message)
            ch = static_cast<char>(random());
        TRipeMD256 hash;
        for (std::size_t at = 0; at < length;) {
            // random() % 70 may be zero, so empty updates are mixed in, and a piece may run across
            // a block boundary.
            const std::size_t take = std::min<std::size_t>(random() % 70, length - at);
            hash.Update(std::string_view(message).substr(at, take));
            at += take;
        }
        EXPECT_EQ(ToHex(hash.Final()), ToHex(TRipeMD256::Of(message))) << "length " << length;
    }
}

TEST(RipeMD256, FinalStartsANewMessage)
{
    TRipeMD256 hash;
    hash.Update("something else");
    // The first message's digest is thrown away, and the expected value is the abc vector, so
    // Final must leave the object as if freshly built.
    hash.Final();
    hash.Update("abc");
    EXPECT_EQ(ToHex(hash.Final()), "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65");
}

} // namespace
} // namespace brindor
