// Every test runs under a fresh ORVIX_ROOT, removed when the test ends. A helper process that a test
// starts from its own program (a death test, a child killed at the end) is a test run too: its
// root lies in a folder beside its parent's, which goes with the parent's root, so that a child that
// never reaches its test's end leaves nothing behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace win32 {
// Linked where the test program uses named objects (platform/win32/Named.h); nothing to sweep
// elsewhere.
void sweepEndedNamedObjects() __attribute__((weak));
} // namespace win32

namespace DeviceRetirement {
// Linked where the test program has the retirement thread: what a test handed to it (a closed
// plug-in's teardown, a key's flush) finishes in that test's root, not in the next one's.
void hurry() __attribute__((weak));
} // namespace DeviceRetirement

namespace {

constexpr const char* kParentRoot = "ORVIX_TEST_PARENT_ROOT";

// The last test's root, removed once more when the process that made it ends: work a loaded
// library hands to its own threads (a cache written as the process exits) may write there after
// the test ended. A forked child (a death test) leaves its parent's root alone.
char lastRoot[4096];
pid_t lastRootOwner = 0;

void removeLastRoot() {
    if (!lastRoot[0] || getpid() != lastRootOwner || getenv("ORVIX_KEEP_ROOT") != nullptr) return;
    std::error_code ec;
    std::filesystem::remove_all(lastRoot, ec);
    std::filesystem::remove_all(std::string(lastRoot) + "-children", ec);
}

class FreshRoot : public testing::EmptyTestEventListener {
public:
    explicit FreshRoot(std::string parentRoot) : parentRoot_(std::move(parentRoot)) {}

private:
    void OnTestStart(const testing::TestInfo&) override {
        std::filesystem::path folder = std::filesystem::temp_directory_path();
        if (!parentRoot_.empty()) {
            folder = parentRoot_ + "-children";
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
        }
        std::string tmpl = (folder / "orvix-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        root_ = tmpl;
        std::snprintf(lastRoot, sizeof lastRoot, "%s", root_.c_str());
        lastRootOwner = getpid();
        setenv("ORVIX_ROOT", root_.c_str(), 1);
        setenv(kParentRoot, root_.c_str(), 1);
    }
    void OnTestEnd(const testing::TestInfo&) override {
        if (DeviceRetirement::hurry) DeviceRetirement::hurry();
        if (getenv("ORVIX_KEEP_ROOT") != nullptr) return;
        // The shared memory of names that killed helpers held lives outside the root: swept in the
        // test's root and in the roots it made below it.
        std::error_code ec;
        if (win32::sweepEndedNamedObjects) {
            std::vector<std::string> roots = {root_};
            for (const std::string& top : {root_, root_ + "-children"})
                for (auto it = std::filesystem::recursive_directory_iterator(top, ec);
                     !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
                    if (it.depth() > 3) it.disable_recursion_pending();
                    if (it->path().filename() == "named" && it->is_directory(ec))
                        roots.push_back(it->path().parent_path());
                }
            ec.clear();
            for (const std::string& root : roots) {
                setenv("ORVIX_ROOT", root.c_str(), 1);
                win32::sweepEndedNamedObjects();
            }
            setenv("ORVIX_ROOT", root_.c_str(), 1);
        }
        std::filesystem::remove_all(root_, ec);
        std::filesystem::remove_all(root_ + "-children", ec);
    }
    std::string parentRoot_;
    std::string root_;
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Registered before any test runs: it runs after every exit handler a test's code registers.
    std::atexit(removeLastRoot);
    // Set only in the processes a test starts: this program runs as another's helper.
    const char* parent = getenv(kParentRoot);
    testing::UnitTest::GetInstance()->listeners().Append(new FreshRoot(parent ? parent : ""));
    return RUN_ALL_TESTS();
}
