// The traffic log writes dated records into the current directory; every
// test runs in a fresh temporary directory of its own.
#include "support/TrafficLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace nuvix {
namespace {

namespace fs = std::filesystem;

// A new, empty directory under the system's temporary directory.
fs::path MakeTempDirectory() {
#if defined(_WIN32)
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("nuvix_log_" + std::to_string(seed()));
        if (fs::create_directory(candidate)) return candidate;
    }
    return {};
#else
    std::string pattern = (fs::temp_directory_path() / "nuvix_log_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return fs::path(pattern);
#endif
}

// How a record's bytes land in the file: a text file on Windows stores
// every line feed as CR LF (a CR already in the text stays, giving CR CR LF);
// elsewhere the bytes are stored as they are.
std::string OnDisk(const std::string& text) {
#if defined(_WIN32)
    std::string stored;
    for (const char c : text) {
        if (c == '\n') stored.push_back('\r');
        stored.push_back(c);
    }
    return stored;
#else
    return text;
#endif
}

LocalDateTime g_now{};
LocalDateTime FakeClock() { return g_now; }

class TrafficLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        dir_ = MakeTempDirectory();
        ASSERT_FALSE(dir_.empty());
        fs::current_path(dir_);
        g_now = LocalDateTime{2016, 2, 21, 9, 5, 3, 7};
        SetTrafficLogClockForTesting(&FakeClock);
    }
    void TearDown() override {
        SetTrafficLogClockForTesting(nullptr);
        fs::current_path(previous_);
        std::error_code ignored;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir_, ignored);
    }

    std::set<std::string> Files() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
        return names;
    }
    std::string Contents(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path previous_;
    fs::path dir_;
};

TEST_F(TrafficLogTest, OtherDatesWriteNothing) {
    const LocalDateTime otherDays[] = {
        {2016, 2, 20, 23, 59, 59, 999}, {2016, 2, 22, 0, 0, 0, 0}, {2015, 2, 21, 9, 5, 3, 7},
        {2017, 2, 21, 9, 5, 3, 7},      {2016, 1, 21, 9, 5, 3, 7}, {2016, 3, 21, 9, 5, 3, 7},
        {2016, 12, 21, 9, 5, 3, 7},
    };
    for (const LocalDateTime& day : otherDays) {
        g_now = day;
        LogOutgoing("xsub ABCD\r\n");
        LogIncoming("xauc 200");
    }
    // The real clock (not on the logging day on any machine that runs this).
    SetTrafficLogClockForTesting(nullptr);
    LogOutgoing("xquit\r\n");
    LogIncoming("xpon");
    EXPECT_TRUE(Files().empty());
}

TEST_F(TrafficLogTest, RecordsOnTheLoggingDay) {
    LogOutgoing("xsub ABCD\r\n");
    LogIncoming("xauc 200");
    LogIncoming("xauc 200");  // a control line handled twice gives two records
    g_now = LocalDateTime{2016, 2, 21, 23, 59, 59, 999};
    LogIncoming("initMessage::received xinit");
    LogOutgoing("");

    EXPECT_EQ(Files(), (std::set<std::string>{"apiout_2016-02-21.txt", "apiin_2016-02-21.txt"}));
    EXPECT_EQ(Contents("apiout_2016-02-21.txt"),
              OnDisk("2016-02-21_09:05:03:007 xsub ABCD\r\n\n"
                     "2016-02-21_23:59:59:999 \n"));
    EXPECT_EQ(Contents("apiin_2016-02-21.txt"),
              OnDisk("2016-02-21_09:05:03:007 xauc 200\n"
                     "2016-02-21_09:05:03:007 xauc 200\n"
                     "2016-02-21_23:59:59:999 initMessage::received xinit\n"));
}

// The password crypt in the login line never reaches the file.
TEST_F(TrafficLogTest, LoginCryptIsMasked) {
    struct Case {
        const char* line;
        const char* logged;
    } cases[] = {
        {"xlogin user app 1 abJnggxhB/yWI\r\n", "xlogin user app 1 *************\r\n"},
        {"xlogin   abJnggxhB/yWI\r\n", "xlogin   *************\r\n"},  // empty login words
        {"xlogin a b c short", "xlogin a b c *****"},                    // no line end
        {"xlogin a b c \r\n", "xlogin a b c \r\n"},                      // nothing to mask
        {"xloginx a b c abJnggxhB/yWI\r\n", "xloginx a b c abJnggxhB/yWI\r\n"},
        {"xsub xlogin a b c d\r\n", "xsub xlogin a b c d\r\n"},
    };
    std::string expected;
    for (const Case& c : cases) {
        LogOutgoing(c.line);
        expected += std::string("2016-02-21_09:05:03:007 ") + c.logged + "\n";
    }
    EXPECT_EQ(Contents("apiout_2016-02-21.txt"), OnDisk(expected));
    // Received lines are logged as they came.
    LogIncoming("xlogin a b c secret");
    EXPECT_EQ(Contents("apiin_2016-02-21.txt"), OnDisk("2016-02-21_09:05:03:007 xlogin a b c secret\n"));
}

// A log file that cannot be opened (its name is taken by a directory) loses
// its records without a word; the other file is not affected.
TEST_F(TrafficLogTest, FileThatCannotBeOpenedLosesRecordsSilently) {
    fs::create_directory(dir_ / "apiout_2016-02-21.txt");
    LogOutgoing("xsub ABCD\r\n");
    LogIncoming("xpon");
    EXPECT_TRUE(fs::is_directory(dir_ / "apiout_2016-02-21.txt"));
    EXPECT_EQ(Contents("apiin_2016-02-21.txt"), OnDisk("2016-02-21_09:05:03:007 xpon\n"));
}

#if !defined(_WIN32)
TEST_F(TrafficLogTest, UnwritableDirectoryLosesRecordsSilently) {
    if (geteuid() == 0) GTEST_SKIP() << "root can write into any directory";
    ASSERT_EQ(chmod(dir_.c_str(), 0500), 0);
    LogOutgoing("xsub ABCD\r\n");
    LogIncoming("xauc 200");
    ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
    EXPECT_TRUE(Files().empty());
    // Once writable again, records arrive as usual.
    LogIncoming("xpon");
    EXPECT_EQ(Contents("apiin_2016-02-21.txt"), "2016-02-21_09:05:03:007 xpon\n");
}
#endif

}  // namespace
}  // namespace nuvix
