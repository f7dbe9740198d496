// The process-wide store on a temporary folder, and access to its files behind its back.
#pragma once

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <fstream>

#include "rt/file.h"
#include "support/temp_config.h"

namespace vadro_common::config {

namespace fs = std::filesystem;
using support::error_of;
using support::must;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

inline std::string contents(const fs::path& file) {
    return must(rt::read_file(file));
}

inline void put(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

/// A table header of 30,812 parts, as in a file of 61,634 bytes: deep enough to take a recursive reader's stack.
inline std::string deep_header() {
    std::string header = "[[a";
    for (int part = 1; part < 30'812; ++part) header += ".a";
    return header + "]]";
}

/// Whether `action` leaves the very same file in place. Every store makes a new one.
inline bool leaves_alone(const fs::path& file, const std::function<void()>& action) {
    const fs::path witness = file.native() + ".witness";
    fs::create_hard_link(file, witness);
    action();
    const bool same = fs::equivalent(file, witness);
    fs::remove(witness);
    return same;
}

/// While it lives, the file cannot be opened, even by root, yet a store could replace it.
class Unreadable {
public:
    explicit Unreadable(fs::path file) : file_(std::move(file)), aside_(file_.native() + ".aside") {
        fs::rename(file_, aside_);
        fs::create_symlink(file_, file_);
    }

    ~Unreadable() {
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file_))) << "stored over " << file_;
        fs::rename(aside_, file_);
    }

private:
    fs::path file_;
    fs::path aside_;
};

struct ConfigTest : testing::Test {
    support::TempConfig config;
    const fs::path main_file = Config::file_("");
    const fs::path settings_file = Config::file_("2");
};

}  // namespace vadro_common::config
