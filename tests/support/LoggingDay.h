// A fixture for tests of the traffic log: each test runs in a fresh
// temporary directory (the log writes into the current directory) with the
// log's clock on its one logging day, 2016-02-21 09:05:03.007.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/TrafficLog.h"

namespace nuvix {
namespace testing {

class LoggingDay : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        previous_ = fs::current_path().string();
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        for (int attempt = 0; dir_.empty() && attempt < 100; ++attempt) {
            const fs::path candidate =
                fs::temp_directory_path() / ("nuvix_log_" + std::to_string(stamp) + "_" + std::to_string(attempt));
            std::error_code error;
            if (fs::create_directory(candidate, error)) dir_ = candidate.string();
        }
        ASSERT_FALSE(dir_.empty());
        fs::current_path(dir_);
        SetTrafficLogClockForTesting([] { return LocalDateTime{2016, 2, 21, 9, 5, 3, 7}; });
    }
    void TearDown() override {
        SetTrafficLogClockForTesting(nullptr);
        std::error_code error;
        std::filesystem::current_path(previous_, error);
        EXPECT_FALSE(error);
        std::filesystem::remove_all(dir_, error);
    }

    static bool Exists(const std::string& name) { return std::filesystem::exists(name); }
    static std::string ReadFile(const std::string& name) {
        // Read as text: on Windows the log is a text file whose line feeds
        // were written as CR LF, and reading undoes that.
        std::ifstream in(name);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // One record as the log writes it at the fixture's moment.
    static std::string Record(const std::string& text) { return "2016-02-21_09:05:03:007 " + text + "\n"; }

    // The test's directory.
    const std::string& Directory() const { return dir_; }

private:
    std::string previous_;
    std::string dir_;
};

}  // namespace testing
}  // namespace nuvix
