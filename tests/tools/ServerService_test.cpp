// nuvix-server run as a service: options from a configuration file (the
// command line winning, errors naming the file and line), a users file
// that others may read refused, and SIGHUP reading the users file again.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ServerProcess.h"
#include "tests/tools/BareClient.h"
#include "tools/server/ServerOptions.h"

namespace nuvix {
namespace {

using testing::BareClient;
using testing::ServerProcess;

// A file of the test's own, removed at the end.
class TempFile {
public:
    // The process id and a counter make the path unique among test processes running at once and
    // among files of one process: the third file of process 123 ends in "123-2". The default mode
    // lets only the owner read, as the server demands for files with passwords.
    explicit TempFile(const std::string& text, mode_t mode = 0600) {
        static std::atomic<int> counter{0};
        path_ = ::testing::TempDir() + "nuvix-service-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        Write(text, mode);
    }
    ~TempFile() { std::remove(path_.c_str()); }
    void Write(const std::string& text, mode_t mode = 0600) {
        // The stream is a temporary, so the text is flushed and the file closed when this
        // statement ends, before a caller signals the server to read it.
        std::ofstream(path_, std::ios::trunc) << text;
        // The mode is set explicitly because a new file's mode depends on the umask, and
        // truncating an existing file keeps its old mode.
        chmod(path_.c_str(), mode);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Calls the option parser in this process, with the program's name in front as main would get it.
// The pointers refer to the strings in arguments, which outlive the call.
bool Parse(const std::vector<std::string>& arguments, server::ServerOptions* options, std::string* error) {
    std::vector<const char*> argv{"nuvix-server"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    return server::ParseServerOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(ServerConfig, FileGivesValuesAndTheCommandLineWins) {
    // The text mixes a comment, an empty line, leading and trailing blanks and a tab as separator,
    // which the parser must all accept.
    TempFile config("# a service's settings\n\n  port 7101\nmax-queue\t65536 \nverbose\nmonitor 127.0.0.1:0\n"
                    "users /etc/nuvix/users\n");
    server::ServerOptions options;
    std::string error;
    // One option stands before --config and one after it, so the command line has to win whatever
    // the order: 7102 over 7101, and quiet over the file's verbose.
    ASSERT_TRUE(Parse({"--port", "7102", "--config", config.Path(), "--quiet"}, &options, &error)) << error;
    EXPECT_EQ(options.settings.port, 7102);                   // the command line
    EXPECT_EQ(options.settings.maxQueueBytes, 65536u);        // the file
    EXPECT_EQ(options.logLevel, server::ServerLog::Level::kQuiet);
    EXPECT_EQ(options.monitorPort, 0);
    EXPECT_EQ(options.monitorHost, "127.0.0.1");
    EXPECT_EQ(options.usersFile, "/etc/nuvix/users");
}

TEST(ServerConfig, ErrorsNameTheFileAndTheLine) {
    struct Case {
        std::string text;
        int line;
        const char* says;
        mode_t mode;
    };
    const std::vector<Case> cases = {
        {"port 7101\n# fine so far\nport 99999\n", 3, "--port wants a number", 0600},
        {"\nbogus 1\n", 2, "unknown option 'bogus'", 0600},
        {"verbose yes\n", 1, "verbose takes no value", 0600},
        {"port\n", 1, "port wants a value", 0600},
        {"config /other\n", 1, "unknown option 'config'", 0600},
        {"monitor 0.0.0.0:http\n", 1, "--monitor wants", 0600},
        // A password in a file others may read would be one more copy in clear.
        {"port 1\npassword secret\n", 2, "password in a file that other users may read", 0644},
    };
    for (const Case& c : cases) {
        TempFile config(c.text, c.mode);
        server::ServerOptions options;
        std::string error;
        EXPECT_FALSE(Parse({"--config", config.Path()}, &options, &error)) << c.text;
        // The position 0 demands that the message begins with the file and the line, not merely
        // that it holds them.
        EXPECT_EQ(error.find(config.Path() + " line " + std::to_string(c.line) + ": "), 0u) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    server::ServerOptions options;
    std::string error;
    // A file that cannot be opened has no line to name, so only its path is expected.
    EXPECT_FALSE(Parse({"--config", "/nonexistent/server.conf"}, &options, &error));
    EXPECT_NE(error.find("/nonexistent/server.conf"), std::string::npos) << error;
}

// Adds a wait on the log to the server process, for events that have no reply a client could wait
// for.
class Program : public ServerProcess {
public:
    explicit Program(const std::vector<std::string>& arguments) : ServerProcess(NUVIX_SERVER_PROGRAM, arguments) {}
    // True once the log holds text (the log is written as events happen).
    bool LogShows(const std::string& text, int waitMs = 10000) {
        // By default this looks about 1000 times, 10 ms apart. The search covers the log from its
        // beginning, so a caller must wait for text that no earlier step has produced.
        for (int waited = 0; waited < waitMs; waited += 10) {
            if (Err().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

TEST(ServerService, BadConfigurationFileEndsTheProgramWithItsLine) {
    TempFile config("port 0\nmax-queue lots\n");
    Program program({"--config", config.Path()});
    EXPECT_EQ(program.Wait(), 2);
    EXPECT_NE(program.Err().find(config.Path() + " line 2: --max-queue wants a number"), std::string::npos)
        << program.Err();
}

TEST(ServerService, UsersFileThatOthersMayReadIsRefused) {
    // The content is valid, which leaves the mode as the only reason to refuse it.
    TempFile users("alice:secret\n", 0644);
    Program program({"--port", "0", "--users", users.Path()});
    EXPECT_EQ(program.Wait(), 2);
    EXPECT_NE(program.Err().find("other users may read"), std::string::npos) << program.Err();
}

TEST(ServerService, SighupReadsTheUsersFileAgainAndKeepsTheOldUsersOnABadFile) {
    TempFile users("alice:alice-secret\n");
    Program program({"--port", "0", "--users", users.Path(), "--login-delay-ms", "10"});
    // SIGHUP ends a process that does not handle it, so the server must be up before the first one
    // is sent.
    const int port = program.WaitForPort();
    ASSERT_GT(port, 0) << program.Err();
    {
        BareClient bob(port);
        // This refusal is the baseline: without it, the later welcome would not prove that the
        // reload brought bob in.
        EXPECT_EQ(bob.LogIn("bob", "bob-secret"), "xauc 401:Login refused\r\n");
    }
    users.Write("alice:alice-secret\nbob:bob-secret\n");
    program.Signal(SIGHUP);
    // A signal is handled at some later moment, so the log line has to appear before bob tries
    // again; otherwise he could still meet the old users.
    ASSERT_TRUE(program.LogShows("users reloaded from " + users.Path() + " (2 users)")) << program.Err();
    {
        BareClient bob(port);
        EXPECT_EQ(bob.LogIn("bob", "bob-secret"), "xauc 200:Welcome\r\n");
    }
    // A file that does not load, and one that others may read, leave the
    // users as they were.
    users.Write("alice:alice-secret\nno colon here\n");
    program.Signal(SIGHUP);
    // The 2 users kept are alice and bob from the reload before, not the single user of the start.
    ASSERT_TRUE(program.LogShows("users not reloaded, keeping 2: " + users.Path() + " line 2")) << program.Err();
    // This file would load but for its mode, and it names a user the server does not know yet, so
    // a wrongly accepted reload would show.
    users.Write("carol:carol-secret\n", 0644);
    program.Signal(SIGHUP);
    ASSERT_TRUE(program.LogShows("other users may read")) << program.Err();
    // The passwords follow the names, "alice-secret" and "bob-secret", as in the last file that
    // loaded.
    for (const char* name : {"alice", "bob"}) {
        BareClient client(port);
        EXPECT_EQ(client.LogIn(name, (std::string(name) + "-secret").c_str()), "xauc 200:Welcome\r\n") << name;
    }
    BareClient carol(port);
    // Carol stays unknown, which confirms that nothing of the refused file was taken over.
    EXPECT_EQ(carol.LogIn("carol", "carol-secret"), "xauc 401:Login refused\r\n");
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0);
}

TEST(ServerService, MonitorPortIsAnnouncedAfterTheListeningLine) {
    // The monitor option is given a bare port here, without a host; 0 again leaves the choice to
    // the system.
    Program program({"--port", "0", "--password", "p", "--monitor", "0"});
    ASSERT_GT(program.WaitForPort(), 0) << program.Err();
    std::string out;
    // The monitor's line may be printed after the one WaitForPort waits for, so the output is read
    // again for up to about 500 * 10 ms = 5 s.
    for (int i = 0; i < 500 && out.find("monitor on ") == std::string::npos; ++i) {
        out = program.Out();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The line feed in front requires that another line comes before the monitor's.
    const size_t at = out.find("\nmonitor on ");
    ASSERT_NE(at, std::string::npos) << out;
    // Twelve skips "\nmonitor on " with its line feed. atoi gives 0 where no number follows, which
    // fails the check.
    EXPECT_GT(std::atoi(out.c_str() + at + 12), 0) << out;
}

}  // namespace
}  // namespace nuvix
