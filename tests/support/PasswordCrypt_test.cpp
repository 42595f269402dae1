// The password crypt against known results and, where the system provides
// one, against the system's own crypt(3).
#include "support/PasswordCrypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(NUVIX_HAVE_CRYPT_ORACLE)
#include <crypt.h>

#include <memory>
#endif

namespace nuvix {
namespace {

// Checks PasswordCrypt by comparing strings: with a fixed table of results, with a second call
// whose input should act the same, and, where NUVIX_HAVE_CRYPT_ORACLE is defined, with crypt_r.
// Crypt makes the call into a guarded buffer and ExpectWellFormed checks the shape of a result;
// the thread test calls PasswordCrypt directly. The order of this alphabet matters: a character's
// index is the value it encodes, and the checks on the last character and on mapped salts
// calculate with it.
const char kAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The buffer is eight bytes longer than needed and filled with 'X', so a write just past the
// terminator at index 13 shows up as a changed byte 14. Null keys and salts are passed on as they
// are, which the tests of missing input rely on.
std::string Crypt(const char* key, const char* salt) {
    char out[kPasswordCryptSize + 8];
    std::memset(out, 'X', sizeof out);
    char* result = PasswordCrypt(key, salt, out);
    EXPECT_EQ(result, out);
    EXPECT_EQ(out[13], '\0');
    EXPECT_EQ(out[14], 'X') << "wrote past the 14-byte result";
    return std::string(out);
}

// strchr also finds the terminating zero of the alphabet, so '\0' has to be excluded first.
bool InAlphabet(char c) { return c != '\0' && std::strchr(kAlphabet, c) != nullptr; }

// The eleven encoded characters after the salt come from the alphabet; the
// last one carries only four bits, so it is one of every fourth character.
void ExpectWellFormed(const std::string& result) {
    // ASSERT leaves this function on a wrong length, because the indexes below need all 13
    // characters.
    ASSERT_EQ(result.size(), 13u) << result;
    for (size_t i = 2; i < 13; ++i) EXPECT_TRUE(InAlphabet(result[i])) << result;
    // Eleven characters of six bits hold 66 bits for a 64-bit block, so the two low bits of the
    // last are zero. In "AA0iBY3PDwjYo" the final 'o' has index 52, a multiple of 4.
    EXPECT_EQ((std::strchr(kAlphabet, result[12]) - kAlphabet) % 4, 0) << result;
}

struct Vector {
    const char* key;
    const char* salt;
    const char* expected;
};

// Results taken once from the system crypt(3), so that platforms without one
// check the same function.
const Vector kKnownVectors[] = {
    {"", "AA", "AA0iBY3PDwjYo"},
    {"", "..", "..X8NBuQ4l6uQ"},
    {"password", "ab", "abJnggxhB/yWI"},
    {"test", "aA", "aAg7ArZVzVAP2"},
    {"a", "zz", "zzJZ5PtvFqi9o"},
    {"12345678", "./", "./qw5JW./79Vg"},
    {"12345678x", "Zz", "ZzghNB6kZv6hQ"},
    {"longer password", "9a", "9amXGjxRyJ9jo"},
    {"~!@#$%^&", "Fe", "FeZ9etAMmf2es"},
    {"iti", "0f", "0fNiLjvvjUzgs"},
    {"hello", "3c", "3cwwIQ9p8jKuM"},
    {"x", "34", "343JeO2EghLZw"},
    {"x", "UZ", "UZfkPMbhWrpuE"},
    {"x", "..", "..RnkxVxZKSmo"},
    {"x", "Bq", "BqwLemf5LXFuw"},
    {"abc", "mm", "mmstwsp1.qi9Y"},
    {"abc", "AA", "AA75xC/4BNCm."},
};

TEST(PasswordCrypt, KnownVectors) {
    for (const Vector& v : kKnownVectors) {
        const std::string result = Crypt(v.key, v.salt);
        EXPECT_EQ(result, v.expected) << "key \"" << v.key << "\" salt \"" << v.salt << "\"";
        ExpectWellFormed(result);
    }
}

// Salts shorter than two characters are completed with 'A'.
TEST(PasswordCrypt, MissingSaltCharactersBecomeA) {
    struct Case {
        const char* salt;
        const char* equivalent;
    } cases[] = {{"", "AA"}, {nullptr, "AA"}, {"a", "aA"}, {"9", "9A"}};
    for (const Case& c : cases) {
        const std::string result = Crypt("secret", c.salt);
        EXPECT_EQ(result, Crypt("secret", c.equivalent)) << (c.salt != nullptr ? c.salt : "(null)");
        // The result starts with the completed salt, not the one given: "a" comes back as "aA".
        EXPECT_EQ(result.substr(0, 2), c.equivalent);
    }
    // A fixed result, the same as for "abc" with "AA" in the table; comparing two calls alone
    // would pass if both were wrong in the same way.
    EXPECT_EQ(Crypt("abc", ""), "AA75xC/4BNCm.");
}

// Characters outside the alphabet keep their place in the result but take
// the value of a fixed in-alphabet character.
TEST(PasswordCrypt, OutOfAlphabetSaltCharactersMapToFixedValues) {
    struct Case {
        const char* salt;
        const char* mapped;
    } cases[] = {
        {":;", "34"},      {"@:", "93"},      {"[`", "UZ"},      {"\\_", "VY"},
        {"{~", ".."},      {" -", ".."},      {"\x80\xff", ".."}, {"a\x7f", "a."},
        {"?Z", "8Z"},      {"a@", "a9"},
    };
    for (const Case& c : cases) {
        const std::string result = Crypt("x", c.salt);
        const std::string mapped = Crypt("x", c.mapped);
        EXPECT_EQ(result.substr(0, 2), std::string(c.salt)) << "salt characters must appear unchanged";
        // Only the eleven characters after the salt can agree, since the first two differ by
        // design. For ":;" they are those of "34", for "[`" those of "UZ".
        EXPECT_EQ(result.substr(2), mapped.substr(2)) << "salt \"" << c.salt << "\" should act as " << c.mapped;
    }
    EXPECT_EQ(Crypt("x", ":;"), ":;3JeO2EghLZw");
    EXPECT_EQ(Crypt("x", "[`"), "[`fkPMbhWrpuE");
}

// The key is cut to eight characters of seven bits each. 0xe9 without its top bit is 0x69, 'i',
// which is why "\xe9t\xe9" must act as "iti".
TEST(PasswordCrypt, OnlyTheFirstEightSevenBitCharactersOfTheKeyCount) {
    EXPECT_EQ(Crypt("12345678", "Zz"), Crypt("12345678x", "Zz"));
    EXPECT_EQ(Crypt("12345678", "Zz"), Crypt("12345678 and a good deal more", "Zz"));
    // The eighth character still counts, so the limit is not seven.
    EXPECT_NE(Crypt("1234567", "Zz"), Crypt("12345678", "Zz"));
    // The top bit of each key character is shifted out.
    EXPECT_EQ(Crypt("\xe9t\xe9", "0f"), Crypt("iti", "0f"));
    // A zero byte ends the key.
    EXPECT_EQ(Crypt("ab\0cd", "xy"), Crypt("ab", "xy"));
}

TEST(PasswordCrypt, EmptyPasswordGivesAValidResult) {
    const std::string result = Crypt("", "ab");
    ExpectWellFormed(result);
    EXPECT_EQ(result.substr(0, 2), "ab");
    // A null key acts as the empty one.
    EXPECT_EQ(Crypt(nullptr, "ab"), result);
}

TEST(PasswordCrypt, CallsOnSeveralThreadsDoNotInterfere) {
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized, with one element for each thread, so the
    // counts need no lock. They are read only after the joins.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 20; ++round) {
                for (const Vector& v : kKnownVectors) {
                    char out[kPasswordCryptSize];
                    if (std::strcmp(PasswordCrypt(v.key, v.salt, out), v.expected) != 0) ++failures[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

#if defined(NUVIX_HAVE_CRYPT_ORACLE)

class SystemCrypt {
public:
    SystemCrypt() : data_(new crypt_data()) {}
    std::string operator()(const std::string& key, const std::string& salt) {
        // crypt_r keeps working state in this structure and expects it cleared before first use;
        // clearing it on each call lets nothing carry over from the last key.
        std::memset(data_.get(), 0, sizeof(crypt_data));
        const char* result = crypt_r(key.c_str(), salt.c_str(), data_.get());
        // The result may point into data_, which the next call overwrites, so it is copied at
        // once.
        return result != nullptr ? std::string(result) : std::string("(null)");
    }

private:
    std::unique_ptr<crypt_data> data_;
};

// Lengths from 0 to 10 cover the empty key and keys beyond the eight characters that count. The
// printable range contains no zero byte, which would end the key early at c_str().
std::string RandomKey(std::mt19937& random) {
    std::uniform_int_distribution<int> length(0, 10);
    std::uniform_int_distribution<int> printable(0x20, 0x7e);
    std::string key(static_cast<size_t>(length(random)), ' ');
    for (char& c : key) c = static_cast<char>(printable(random));
    return key;
}

std::string RandomSalt(std::mt19937& random) {
    // 63 is the last character; index 64 would be the terminating zero of the literal.
    std::uniform_int_distribution<int> index(0, 63);
    return std::string{kAlphabet[index(random)], kAlphabet[index(random)]};
}

TEST(PasswordCryptOracle, MatchesSystemCryptOnRandomKeysAndSalts) {
    SystemCrypt system;
    std::mt19937 random(20160221);
    int mismatches = 0;
    // The fixed seed repeats the same sequence on each run, and ten mismatches end the loop so
    // that a broken crypt does not flood the output.
    for (int i = 0; i < 2000 && mismatches < 10; ++i) {
        const std::string key = RandomKey(random);
        const std::string salt = RandomSalt(random);
        const std::string expected = system(key, salt);
        const std::string actual = Crypt(key.c_str(), salt.c_str());
        if (actual != expected) {
            ++mismatches;
            ADD_FAILURE() << "key \"" << key << "\" salt \"" << salt << "\": " << actual << " != " << expected;
        }
        ExpectWellFormed(actual);
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(PasswordCryptOracle, KnownVectorsStillMatchSystemCrypt) {
    SystemCrypt system;
    for (const Vector& v : kKnownVectors) EXPECT_EQ(system(v.key, v.salt), v.expected) << v.key;
}

// Every salt byte outside the alphabet acts as its mapped character, which
// the system function (rejecting such salts) is asked for instead.
TEST(PasswordCryptOracle, OutOfAlphabetSaltsMatchSystemCryptOfTheMappedSalt) {
    auto mapped = [](int c) -> char {
        // 0x3a to 0x40 map to '3' to '9' (indexes 5 to 11), and 0x5b to 0x60 to 'U' to 'Z' (32 to
        // 37). So ':' gives '3' and '`' gives 'Z'.
        if (c >= 0x3a && c <= 0x40) return kAlphabet[5 + (c - 0x3a)];
        if (c >= 0x5b && c <= 0x60) return kAlphabet[32 + (c - 0x5b)];
        if (InAlphabet(static_cast<char>(c))) return static_cast<char>(c);
        return '.';
    };
    SystemCrypt system;
    std::mt19937 random(42);
    // Starts at 1 because a zero byte would end the salt and test a missing character instead.
    for (int c = 1; c < 256; ++c) {
        if (InAlphabet(static_cast<char>(c))) continue;
        const std::string key = RandomKey(random);
        const std::string other = RandomSalt(random);
        // Tries the byte in both places, next to a valid character, since each place supplies
        // different bits of the salt.
        const std::string salts[2] = {std::string{static_cast<char>(c), other[1]},
                                      std::string{other[0], static_cast<char>(c)}};
        for (const std::string& salt : salts) {
            const std::string inAlphabet{mapped(static_cast<unsigned char>(salt[0])),
                                         mapped(static_cast<unsigned char>(salt[1]))};
            const std::string expected = salt + system(key, inAlphabet).substr(2);
            EXPECT_EQ(Crypt(key.c_str(), salt.c_str()), expected) << "salt byte " << c;
        }
    }
}

#endif  // NUVIX_HAVE_CRYPT_ORACLE

}  // namespace
}  // namespace nuvix
