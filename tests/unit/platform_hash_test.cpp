// BCrypt hashing and HMAC-SHA512: public known answers, the state errors, the
// shared HMAC object under concurrent use, and the software SHA-512 against BCrypt.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/codec/encoders.h"
#include "core/codec/sha512.h"
#include "core/platform/bcrypt_hash.h"
#include "tests/unit/log_capture.h"

using NorvoCore::System::WindowsBCryptHash;
using Bytes = std::vector<uint8_t>;

namespace {
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An empty vector's data() may be null, and MakeHmacSha2 refuses null pointers whatever the
// length. The dummy byte gives empty input a valid address, while the length passed stays 0, so
// the byte is not part of the MAC.
std::string Mac(const Bytes& key, const Bytes& data) {
    static const uint8_t dummy = 0;
    return ConvertToHexString(Signature::MakeHmacSha2(data.empty() ? &dummy : data.data(), data.size(),
                                                      key.empty() ? &dummy : key.data(),
                                                      static_cast<uint32_t>(key.size())));
}

// Failures come back as words that cannot equal a hex digest, so the caller's comparison fails and
// its message names the step. For an empty text the two modes differ: byte by byte makes no
// AddData call at all, while one go makes a single call with length 0.
std::string Digest(const wchar_t* algorithm, const std::string& text, bool byteByByte) {
    WindowsBCryptHash h(algorithm, false);
    if (!h.Start(nullptr, 0)) return "start failed";
    if (byteByByte) {
        for (char c : text)
            if (!h.AddData(&c, 1)) return "add failed";
    } else if (!h.AddData(text.data(), text.size())) {
        return "add failed";
    }
    return ConvertToHexString(h.Finish());
}
}  // namespace

TEST(HmacSha512, Rfc4231Vectors) {
    std::vector<uint8_t> key4;
    // The bytes 0x01 to 0x19, 25 in all.
    for (uint8_t i = 1; i <= 25; ++i) key4.push_back(i);
    struct Case {
        Bytes key;
        Bytes data;
        const char* mac;
    } cases[] = {
        {Bytes(20, 0x0b), B("Hi There"),
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
         "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {B("Jefe"), B("what do ya want for nothing?"),
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
         "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {Bytes(20, 0xaa), Bytes(50, 0xdd),
         "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39"
         "bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
        {key4, Bytes(50, 0xcd),
         "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3db"
         "a91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
        // Case 5's published value is the first 128 bits of this MAC.
        {Bytes(20, 0x0c), B("Test With Truncation"),
         "415fad6271580a531d4179bc891d87a650188707922a4fbb36663a1eb16da008"
         "711c5b50ddd0fc235084eb9d3364a1454fb2ef67cd1d29fe6773068ea266e96b"},
        {Bytes(131, 0xaa), B("Test Using Larger Than Block-Size Key - Hash Key First"),
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
         "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
        {Bytes(131, 0xaa),
         B("This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
           "be hashed before being used by the HMAC algorithm."),
         "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944"
         "b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
        // The empty key (a non-null pointer and length 0) is a valid key.
        {Bytes{}, B("message under the empty key"),
         "b334fd7a5afb73c74f447bfa92a35165a3de12c0b930b69e2dadc2e5880a302b"
         "13a2bb058eef93d4762494d2e475bb3457c9f1e246bbf00ee9f9a08337628fa2"},
        {Bytes{}, Bytes{},
         "b936cee86c9f87aa5d3c6f2e84cb5a4239a5fe50480a6ec66b70ab5b1f4ac673"
         "0c6c515421b327ec1d69402e53dfb49ad7381eb067b338fd7b0cb22247225d47"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) EXPECT_EQ(Mac(cases[i].key, cases[i].data), cases[i].mac) << i;
    // 32 hex digits are 16 bytes, which is 128 bits. Index 4 must stay the truncation case when
    // cases are added or moved.
    EXPECT_EQ(Mac(cases[4].key, cases[4].data).substr(0, 32), "415fad6271580a531d4179bc891d87a6");
}

TEST(HmacSha512, NullArgumentsAndLongInputsInPieces) {
    LogCapture log;
    const uint8_t key[] = {1, 2, 3};
    // The null pointer is what gets refused here, not the length 0: the empty key in the vectors
    // above has the same length and gives a MAC.
    EXPECT_TRUE(Signature::MakeHmacSha2("x", 1, nullptr, 0).empty());
    EXPECT_TRUE(Signature::MakeHmacSha2(nullptr, 0, key, 3).empty());
    EXPECT_EQ(log.Taken(), std::vector<std::string>(2, "ERROR: MakeHmacSha2: Argument is null.\n"));

    // An input longer than one BCrypt call takes is fed in pieces, not cut.
    const Bytes data(1000, 0x5a);
    const std::string whole = Mac(Bytes(key, key + 3), data);
    // With a limit of 7 the 1000 bytes go in as 142 full pieces and a last one of 6, so the uneven
    // end is covered too. The limit is set through a static function, not on one hash object, so
    // it has to be put back before other tests run.
    WindowsBCryptHash::SetMaxPieceForTest(7);
    const std::string pieces = Mac(Bytes(key, key + 3), data);
    WindowsBCryptHash::SetMaxPieceForTest(0);
    EXPECT_EQ(pieces, whole);
    // Shows that the comparison above can fail: had the input been cut after the first piece, the
    // MAC would be this different one.
    EXPECT_NE(Mac(Bytes(key, key + 3), Bytes(data.begin(), data.begin() + 7)), whole);
}

// The threads share the key but sign data of different length and content (100, 137, 174 and 211
// bytes of 'a' to 'd'). If one thread's data got into another's running MAC, the result would no
// longer match the value computed beforehand on a single thread.
TEST(HmacSha512, ConcurrentSignaturesKeepTheirOwnData) {
    const Bytes key = B("shared signing key");
    std::vector<std::string> expected;
    for (int t = 0; t < 4; ++t) expected.push_back(Mac(key, Bytes(size_t(100 + t * 37), uint8_t('a' + t))));
    std::vector<int> bad(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. The
        // vectors captured by reference outlive the threads, which are joined below. Each thread
        // writes just its own element of bad, so the counters need no lock.
        threads.emplace_back([&, t] {
            const Bytes data(size_t(100 + t * 37), uint8_t('a' + t));
            for (int i = 0; i < 200; ++i)
                if (Mac(key, data) != expected[size_t(t)]) bad[size_t(t)]++;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad, std::vector<int>(4, 0));
}

TEST(BCryptHash, Md5AndSha256InOneGoAndByteByByte) {
    // 56 bytes: with the padding byte and the 8-byte length that makes 65, one more than a SHA-256
    // block, so the padding spills into a second block.
    const std::string sha256Long = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    struct Case {
        const wchar_t* algorithm;
        std::string text;
        const char* hex;
    } cases[] = {
        {L"MD5", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {L"MD5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {L"MD5", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {L"MD5", "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {L"SHA256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {L"SHA256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {L"SHA256", sha256Long, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Digest(c.algorithm, c.text, false), c.hex) << c.text;
        EXPECT_EQ(Digest(c.algorithm, c.text, true), c.hex) << c.text;
    }
}

// The range crosses the places where SHA-512 padding changes. A 128-byte block has to hold the
// 0x80 byte and a 16-byte length, so 111 bytes still fit in one block and 112 need a second; the
// same happens again at 239 and 240.
TEST(BCryptHash, SoftwareSha512AgreesForLengths0To300) {
    std::string text;
    for (size_t n = 0; n <= 300; ++n) {
        EXPECT_EQ(Sha512Digest().HashToHex(text), Digest(L"SHA512", text, false)) << n;
        // Appended after the comparison, so the text is n bytes long when it is hashed. The values
        // start 7, 138, 13 and, as 131 is odd, pass through all 256 byte values before repeating,
        // NUL included.
        text.push_back(static_cast<char>((n * 131 + 7) & 0xff));
    }
}

// The steps build on one another: the same object goes from not started to started, finished and
// started again, and the error kind is read right after the call that set it.
TEST(BCryptHash, StateErrors) {
    LogCapture log;
    WindowsBCryptHash h(L"SHA256", false);
    EXPECT_EQ(h.GetErrorKind(), WindowsBCryptHash::ErrorNone);
    EXPECT_EQ(h.GetFailedApi(), nullptr);
    EXPECT_FALSE(h.AddData("x", 1));
    EXPECT_EQ(h.GetErrorKind(), WindowsBCryptHash::ErrorNotStarted);
    EXPECT_TRUE(log.HasLine("ERROR: AddData: Start() is not succeeded.\n"));

    ASSERT_TRUE(h.Start(nullptr, 0));
    EXPECT_FALSE(h.AddData(nullptr, 1));
    EXPECT_EQ(h.GetErrorKind(), WindowsBCryptHash::ErrorNullArgument);
    // The refused null argument did not end the hash: it still finishes, with SHA-256's 32 bytes.
    EXPECT_EQ(h.Finish().size(), 32u);
    log.Clear();
    EXPECT_TRUE(h.Finish().empty());  // the hash object is gone after a digest
    EXPECT_EQ(h.GetErrorKind(), WindowsBCryptHash::ErrorNotStarted);
    EXPECT_EQ(log.Taken(), std::vector<std::string>{"ERROR: Finish: Start() is not succeeded.\n"});
    ASSERT_TRUE(h.Start(nullptr, 0));  // and the next one starts again
    // Nothing was added since the second Start, so this is the digest of the empty input.
    EXPECT_EQ(ConvertToHexString(h.Finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(BCryptHash, UnknownAndNullAlgorithms) {
    LogCapture log;
    WindowsBCryptHash h(L"NO_SUCH_HASH", false);
    EXPECT_EQ(h.GetErrorKind(), WindowsBCryptHash::ErrorApiFailed);
    ASSERT_NE(h.GetFailedApi(), nullptr);
    EXPECT_STREQ(h.GetFailedApi(), "BCryptOpenAlgorithmProvider");
    // Stops the test here if there is no line, since the next check reads element 0.
    ASSERT_EQ(log.Taken().size(), 1u);
    // rfind with position 0 matches at the start alone, so this is a prefix test. The minus sign
    // belongs to it: a failing NTSTATUS has its top bit set and is negative as a signed number.
    // The number itself is left open.
    EXPECT_EQ(log.Taken()[0].rfind("ERROR: WindowsBCryptHash: BCryptOpenAlgorithmProvider() returns -", 0), 0u)
        << log.Taken()[0];
    log.Clear();
    EXPECT_FALSE(h.Start(nullptr, 0));
    EXPECT_FALSE(h.AddData("x", 1));
    EXPECT_TRUE(h.Finish().empty());
    // The later calls replace the constructor's ErrorApiFailed, so the cause has to be read before
    // using the object further.
    EXPECT_EQ(h.GetErrorKind(), WindowsBCryptHash::ErrorUnavailable);
    EXPECT_EQ(log.Taken(), (std::vector<std::string>{"ERROR: Start: Instance is unavailable.\n",
                                                     "ERROR: AddData: Instance is unavailable.\n",
                                                     "ERROR: Finish: Instance is unavailable.\n"}));

    log.Clear();
    WindowsBCryptHash n(nullptr, true);
    EXPECT_EQ(n.GetErrorKind(), WindowsBCryptHash::ErrorNullArgument);
    EXPECT_EQ(log.Taken(), std::vector<std::string>{"ERROR: WindowsBCryptHash: Argument is null.\n"});
}
