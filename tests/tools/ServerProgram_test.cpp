// nuvix-server as a program: its command line (bad options exit 2 with a
// one-line reason, --help and --version exit 0), a port in use, and a clean
// end on SIGTERM.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// One run of the server program with its output in two files.
class Program {
public:
    explicit Program(const std::vector<std::string>& arguments) {
        const std::string base = ::testing::TempDir() + "nuvix-server-" + std::to_string(getpid()) + "-" +
                                 std::to_string(counter_++);
        out_ = base + ".out";
        err_ = base + ".err";
        std::vector<std::string> all{NUVIX_SERVER_PROGRAM};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : all) argv.push_back(&argument[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::remove(out_.c_str());
        std::remove(err_.c_str());
    }

    // The exit code, or -1 when it did not end within the bound.
    int Wait(int waitMs = 10000) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (pid_ > 0 && status_ < 0 && std::chrono::steady_clock::now() < limit) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return status_;
    }
    // Waits for the "listening on PORT" line; the port or -1.
    int WaitForPort() {
        for (int i = 0; i < 1000; ++i) {
            const std::string out = Out();
            if (out.compare(0, 13, "listening on ") == 0 && out.find('\n') != std::string::npos) {
                return std::stoi(out.substr(13));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }
    void Signal(int signal) { kill(pid_, signal); }
    std::string Out() const { return ReadFile(out_); }
    std::string Err() const { return ReadFile(err_); }

private:
    static int counter_;
    pid_t pid_ = -1;
    int status_ = -1;
    std::string out_;
    std::string err_;
};

int Program::counter_ = 0;

TEST(ServerProgram, BadCommandLinesExitWithCode2AndOneLineReason) {
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "70000"},   {"--port", "abc"},       {"--port", "-1"},        {"--port", ""},
        {"--port=7x"},         {"--port"},              {"--bogus"},             {"-x"},
        {"stray"},             {"--max-queue", "10"},   {"--max-queue", "1k"},   {"--stop-after-ms", "-5"},
        {"--host", "999.1.1.1"}, {"--host", "localhost"}, {"--users", "/nonexistent/users.txt"},
        // Without a users file only loopback addresses are served.
        {"--host", "0.0.0.0"}, {"--host", "192.0.2.1", "--password", "p"},
    };
    for (const auto& arguments : cases) {
        std::string shown;
        for (const std::string& argument : arguments) shown += "[" + argument + "] ";
        Program program(arguments);
        EXPECT_EQ(program.Wait(), 2) << shown;
        const std::string err = program.Err();
        EXPECT_EQ(err.compare(0, 14, "nuvix-server: "), 0) << shown << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << shown << err;
        EXPECT_EQ(program.Out(), "") << shown;
    }
}

TEST(ServerProgram, HelpAndVersionGoToStandardOutput) {
    Program help({"--help"});
    EXPECT_EQ(help.Wait(), 0);
    for (const char* option : {"--host", "--port", "--users", "--max-queue", "--quiet", "--verbose", "--version"}) {
        EXPECT_NE(help.Out().find(option), std::string::npos) << option;
    }
    EXPECT_EQ(help.Err(), "");
    Program version({"--version"});
    EXPECT_EQ(version.Wait(), 0);
    EXPECT_EQ(version.Out().compare(0, 13, "nuvix-server "), 0) << version.Out();
}

TEST(ServerProgram, PortInUseSaysWhy) {
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size), 0);
    Program program({"--port", std::to_string(ntohs(address.sin_port))});
    EXPECT_EQ(program.Wait(), 1);
    EXPECT_NE(program.Err().find(std::strerror(EADDRINUSE)), std::string::npos) << program.Err();
    close(holder);
}

TEST(ServerProgram, EndsCleanlyOnSigterm) {
    Program program({"--port", "0", "--password", "p"});
    const int port = program.WaitForPort();
    ASSERT_GT(port, 0) << program.Err();
    EXPECT_NE(program.Err().find("listening on 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << program.Err();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0);
    EXPECT_NE(program.Err().find("shutting down"), std::string::npos) << program.Err();
    // The password given on the command line is never logged.
    EXPECT_EQ(program.Err().find(" p\n"), std::string::npos) << program.Err();
}

}  // namespace
