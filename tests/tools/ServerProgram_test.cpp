// nuvix-server as a program: its command line (bad options exit 2 with a
// one-line reason, --help and --version exit 0), a port in use, and a clean
// end on SIGTERM.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ServerProcess.h"
#include "tests/tools/BareClient.h"

// Runs the built server as a child process and judges it from outside, by its exit code, what it
// prints and whether it answers on its port. Most tests use Program; the last one spawns the
// server by hand because it needs a pipe that fills up, and passes environ on to the child. Tests
// that signal a server first wait for its port, since a signal sent during startup could arrive
// before the server is ready to handle it.
extern char** environ;

namespace {

// One run of the server program with its output in two files.
class Program : public nuvix::testing::ServerProcess {
public:
    // The build must define NUVIX_SERVER_PROGRAM as the path of the server's executable.
    explicit Program(const std::vector<std::string>& arguments) : ServerProcess(NUVIX_SERVER_PROGRAM, arguments) {}
};

TEST(ServerProgram, BadCommandLinesExitWithCode2AndOneLineReason) {
    // The cases cover values out of range, text that is no number, empty and missing values,
    // unknown options and stray words. In the last one -h is followed by a value, so it means the
    // host, and "localhost" is refused as it is after --host.
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "70000"},   {"--port", "abc"},       {"--port", "-1"},        {"--port", ""},
        {"--port=7x"},         {"--port"},              {"--bogus"},             {"-x"},
        {"stray"},             {"--max-queue", "10"},   {"--max-queue", "1k"},   {"--max-memory", "1000"}, {"--max-subscription-bytes", "x"},   {"--stop-after-ms", "-5"},
        {"--write-threads", "65"}, {"--write-threads", "-1"},
        {"--host", "999.1.1.1"}, {"--host", "localhost"}, {"--users", "/nonexistent/users.txt"},
        // Without a users file only loopback addresses are served.
        {"--host", "0.0.0.0"}, {"--host", "192.0.2.1", "--password", "p"},
        {"-p", "70000"},       {"-h", "localhost", "-p", "0"},
    };
    for (const auto& arguments : cases) {
        // The brackets make an empty argument visible in a failure message: the case with an empty
        // port shows as "[--port] []".
        std::string shown;
        for (const std::string& argument : arguments) shown += "[" + argument + "] ";
        Program program(arguments);
        EXPECT_EQ(program.Wait(), 2) << shown;
        const std::string err = program.Err();
        // Fourteen is the length of "nuvix-server: ".
        EXPECT_EQ(err.compare(0, 14, "nuvix-server: "), 0) << shown << err;
        // The first line feed must also be the last character, which makes the reason exactly one
        // line. Empty text would satisfy this too, since npos equals 0 - 1; the prefix check above
        // rules that out.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << shown << err;
        EXPECT_EQ(program.Out(), "") << shown;
    }
}

TEST(ServerProgram, HelpAndVersionGoToStandardOutput) {
    Program help({"--help"});
    EXPECT_EQ(help.Wait(), 0);
    for (const char* option : {"--host", "--port", "--users", "--max-queue", "--max-memory", "--max-subscription-bytes",
                               "--write-threads", "--quiet", "--verbose", "--version"}) {
        EXPECT_NE(help.Out().find(option), std::string::npos) << option;
    }
    // Help that was asked for is a result, not an error, so standard error stays empty.
    EXPECT_EQ(help.Err(), "");
    Program version({"--version"});
    EXPECT_EQ(version.Wait(), 0);
    EXPECT_EQ(version.Out().compare(0, 13, "nuvix-server "), 0) << version.Out();
}

// A server ended by a fault leaves a line saying so, and still ends by
// that signal (its status, a core where they are kept).
TEST(ServerProgram, AFatalSignalIsReportedBeforeTheServerEnds) {
    const std::pair<int, const char*> cases[] = {{SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"}};
    for (const auto& c : cases) {
        Program program({"--port", "0", "--password", "p"});
        ASSERT_GT(program.WaitForPort(), 0) << program.Err();
        program.Signal(c.first);
        // The expected code is 128 plus the signal number, as shells report it: SIGSEGV is 11 and
        // gives 139, SIGABRT is 6 and gives 134.
        EXPECT_EQ(program.Wait(), 128 + c.first) << c.second;
        EXPECT_NE(program.Err().find(std::string("nuvix-server: ended by ") + c.second), std::string::npos)
            << c.second << ": " << program.Err();
    }
}

// The meaning of -h depends on what follows: with a value it sets the host, alone it asks for the
// help.
TEST(ServerProgram, TakesTheShortHostAndPortOptionsOfTheClient) {
    Program program({"-h", "127.0.0.1", "-p", "0", "--password", "p"});
    const int port = program.WaitForPort();
    ASSERT_GT(port, 0) << program.Err();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0);
    // -h alone still asks for the help, which names the channel rule.
    Program help({"-h"});
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_NE(help.Out().find("-p, --port N"), std::string::npos) << help.Out();
    EXPECT_NE(help.Out().find("2 to 4 characters or 0x and up to 8"), std::string::npos) << help.Out();
}

// The test takes a port itself and then tells the server to use the same one.
TEST(ServerProgram, PortInUseSaysWhy) {
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The zeroed address leaves the port at 0, so the system picks a free one.
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    // This writes the chosen port back into address, where the server's argument is taken from.
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size), 0);
    Program program({"--port", std::to_string(ntohs(address.sin_port))});
    // A failure to start gives 1, which sets it apart from the 2 of a bad command line.
    EXPECT_EQ(program.Wait(), 1);
    // The text comes from strerror because its wording belongs to the C library.
    EXPECT_NE(program.Err().find(std::strerror(EADDRINUSE)), std::string::npos) << program.Err();
    // The holder stays open until the server has ended, or the port would be free again.
    close(holder);
}

TEST(ServerProgram, EndsCleanlyOnSigterm) {
    Program program({"--port", "0", "--password", "p"});
    const int port = program.WaitForPort();
    ASSERT_GT(port, 0) << program.Err();
    // The log must name the same port that WaitForPort found.
    EXPECT_NE(program.Err().find("listening on 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << program.Err();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0);
    EXPECT_NE(program.Err().find("shutting down"), std::string::npos) << program.Err();
    // The password given on the command line is never logged.
    EXPECT_EQ(program.Err().find(" p\n"), std::string::npos) << program.Err();
}

// Standard error on a pipe that nobody reads: once the pipe is full, the
// server still answers logins and still ends on SIGTERM.
TEST(ServerProgram, KeepsServingWhileNobodyReadsItsLog) {
    int err[2], out[2];
    ASSERT_EQ(pipe(err), 0);
    ASSERT_EQ(pipe(out), 0);
    // A pipe holds 64 KiB by default on Linux; at 4 KiB it fills after few log lines.
    fcntl(err[1], F_SETPIPE_SZ, 4096);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // Without the login delay the 301 logins take little time. The list must end with a null
    // pointer.
    const char* argv[] = {NUVIX_SERVER_PROGRAM, "--port", "0", "--password", "p", "--login-delay-ms", "0", nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, NUVIX_SERVER_PROGRAM, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, read reports the end if the server dies early instead of
    // waiting on. The log's read end stays open and is never read, which lets that pipe fill.
    close(out[1]);
    close(err[1]);
    std::string printed;
    char chunk[256];
    pollfd entry{out[0], POLLIN, 0};
    // Each poll waits up to 10 s for more output. A timeout or an early end leaves the loop, and
    // the check below then fails with what was printed.
    while (printed.find('\n') == std::string::npos && poll(&entry, 1, 10000) > 0) {
        const ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n <= 0) break;
        printed.append(chunk, static_cast<size_t>(n));
    }
    ASSERT_EQ(printed.compare(0, 13, "listening on "), 0) << printed;
    // The number starts after the 13 characters of "listening on ", and stoi stops at the first
    // character that is no digit.
    const int port = std::stoi(printed.substr(13));
    // Far more log than the pipe holds: connections, and logins.
    for (int i = 0; i < 300; ++i) {
        nuvix::testing::BareClient client(port);
        // The verdict is ignored here; the login after the loop shows whether the server still
        // answers.
        client.LogIn("demo", "p");
    }
    nuvix::testing::BareClient last(port);
    EXPECT_EQ(last.LogIn("demo", "p"), "xauc 200:Welcome\r\n");
    kill(pid, SIGTERM);
    int status = -1;
    // waitpid returns 0 while the server runs, so this waits up to 200 * 50 ms = 10 s.
    for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // If the loop has already collected the child, this call finds none and returns -1; 0 means it
    // is still running.
    const bool ended = waitpid(pid, &status, WNOHANG) != 0 || WIFEXITED(status);
    if (!ended) {
        // A server that hangs is killed and collected, so that it does not outlive the test.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended) << "still running 10 s after SIGTERM";
    close(out[0]);
    close(err[0]);
}

}  // namespace
