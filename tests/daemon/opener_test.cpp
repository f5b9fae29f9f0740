/*
 * Checks that open_in_explorer starts the external opener, which its error message names as
 * xdg-open, with the path as its single argument, made absolute when it is relative. It also
 * checks that a missing opener is reported as a launch failure. A further test checks that the
 * child inherits no descriptor of ours and is reaped once it ends. FakeOpener records each call,
 * and wait_for_calls waits up to the given timeout for them. zombie_children counts unreaped
 * children by scanning /proc.
 */
#include "platform/opener.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "daemon/fake_opener.hpp"
#include "support/temp_dir.hpp"

namespace vadm {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Children of this process that have ended but were never collected.
int zombie_children() {
    int zombies = 0;
    const std::string parent = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        // Entries that are not processes, or processes gone since the listing, give no stat line
        // and are skipped.
        if (!std::getline(stat, text)) {
            continue;
        }
        // pid (comm) state ppid ...; comm may hold spaces, so read after the last ')'.
        const auto close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(text.substr(close + 1));
        std::string state;
        std::string ppid;
        rest >> state >> ppid;
        // A zombie is state Z; only those whose parent is this test process count.
        if (ppid == parent && state == "Z") {
            ++zombies;
        }
    }
    return zombies;
}

TEST(OpenInExplorer, StartsTheOpenerWithThePathAsItsOneArgument) {
    test::FakeOpener opener;
    // Spaces, quotes, $ and ; would be split or changed by a shell, so equality shows the path
    // arrived untouched.
    const std::string path = "/tmp/some folder/with 'quotes' and $dollar;semicolon.txt";
    ASSERT_TRUE(platform::open_in_explorer(path).ok());
    const auto calls = opener.wait_for_calls(1, 5s);
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].argument_count, 1);
    EXPECT_EQ(calls[0].argument, path);
}

TEST(OpenInExplorer, RelativePathsAreMadeAbsoluteSoNoNameLooksLikeAnOption) {
    test::FakeOpener opener;
    ASSERT_TRUE(platform::open_in_explorer("-v").ok());
    const auto calls = opener.wait_for_calls(1, 5s);
    ASSERT_EQ(calls.size(), 1U);
    // Made absolute, "-v" starts with '/', so the opener cannot read it as an option.
    EXPECT_EQ(calls[0].argument, (fs::current_path() / "-v").string());
}

TEST(OpenInExplorer, MissingOpenerIsALaunchFailure) {
    test::NoOpenerOnPath no_opener;
    const auto opened = platform::open_in_explorer("/tmp");
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message(), "Failed to launch xdg-open");
    EXPECT_EQ(opened.error().chain().size(), 2U);
}

TEST(OpenInExplorer, TheOpenerGetsNoneOfOurDescriptorsAndIsCollected) {
    // A descriptor without close-on-exec, as a socket of a library might be.
    const int fd = ::open("/dev/null", O_RDONLY);
    // At least 3, so it is not stdin, stdout or stderr, which the child keeps.
    ASSERT_GE(fd, 3);
    test::FakeOpener opener(fd);
    ASSERT_TRUE(platform::open_in_explorer("/tmp").ok());
    const auto calls = opener.wait_for_calls(1, 5s);
    ::close(fd);
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].probe_fd_state, "closed");

    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The opener may end after its call is recorded, so poll for up to five seconds until it has
    // been reaped.
    while (zombie_children() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(zombie_children(), 0);
}

}  // namespace
}  // namespace vadm
