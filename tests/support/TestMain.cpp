// Every test runs under a fresh ORVIX_ROOT, removed when the test ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class FreshRoot : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orvix-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        root_ = tmpl;
        setenv("ORVIX_ROOT", root_.c_str(), 1);
    }
    void OnTestEnd(const testing::TestInfo&) override {
        if (getenv("ORVIX_KEEP_ROOT") == nullptr) {
            std::error_code ec;
            std::filesystem::remove_all(root_, ec);
        }
    }
    std::string root_;
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new FreshRoot);
    return RUN_ALL_TESTS();
}
