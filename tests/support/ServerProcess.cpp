/*
 * Runs a program as a child process and watches it through its exit status and two output files.
 * The constructor spawns it, WaitForPort polls the output file for the port, and Wait reaps the
 * child and stores its result in status_. That field stays -1 until then, and the other methods
 * check it before they signal or wait.
 */
#ifndef _WIN32

#include "tests/support/ServerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace nuvix {
namespace testing {

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

ServerProcess::ServerProcess(const std::string& program, const std::vector<std::string>& arguments) {
    // The process id keeps parallel test processes apart, the counter several servers within one
    // process.
    static std::atomic<int> counter{0};
    const std::string base =
        ::testing::TempDir() + "nuvix-server-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    out_ = base + ".out";
    err_ = base + ".err";
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of all, which must not change before the spawn.
    for (std::string& argument : all) argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGTERM);
        if (Wait() < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::remove(out_.c_str());
    std::remove(err_.c_str());
}

int ServerProcess::Wait(int waitMs) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    do {
        int status = 0;
        if (pid_ > 0 && status_ < 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
            // A child ended by SIGTERM (15) gives 128 + 15 = 143.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (status_ >= 0 || pid_ <= 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < limit);
    return status_;
}

int ServerProcess::WaitForPort() {
    for (int i = 0; i < 1000 && status_ < 0; ++i) {
        const std::string out = Out();
        // The line must be complete: a half-written "listening on 80" could still become 8080. The
        // prefix is 13 characters long.
        if (out.compare(0, 13, "listening on ") == 0 && out.find('\n') != std::string::npos) {
            return std::stoi(out.substr(13));
        }
        Wait(5);
    }
    return -1;
}

void ServerProcess::Signal(int signal) {
    // Once the child is reaped, the system may give its id to another process, so no signal is
    // sent then.
    if (pid_ > 0 && status_ < 0) kill(pid_, signal);
}

std::string ServerProcess::Out() const { return ReadFile(out_); }
std::string ServerProcess::Err() const { return ReadFile(err_); }

}  // namespace testing
}  // namespace nuvix

#endif
