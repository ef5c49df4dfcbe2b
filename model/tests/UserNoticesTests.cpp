// Notices of one kind taken together are one notice counting them; the notices kept for the next
// start are read back from their stored bytes up to the first that does not fit the form.
#include "model/UserNotices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(UserNotices, OneGroupIsOneNoticeAtItsFirstsPlace) {
    takeUserNotices();
    postUserNotice("library A failed");
    for (int i = 0; i < 30; ++i)
        postUserNotice("The bank cache \"" + std::to_string(i) + "\" could not be written (full).",
                       "bank caches could not be saved: full");
    postUserNotice("The remote template cache \"r\" could not be written (full).",
                   "remote template caches could not be saved: full");
    postUserNotice("library B failed");
    EXPECT_EQ(takeUserNotices(),
              (std::vector<std::string>{"library A failed",
                                        "30 bank caches could not be saved: full.\n"
                                        "The bank cache \"0\" could not be written (full).",
                                        "The remote template cache \"r\" could not be written (full).",
                                        "library B failed"}));
    EXPECT_TRUE(takeUserNotices().empty());
}

TEST(UserNotices, KeptNoticesReadBackUpToWhatDoesNotFit) {
    const auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    struct Case {
        const char* what;
        std::vector<uint8_t> stored;
        std::vector<std::string> read;
    };
    const std::string longest(kMaxKeptNoticeBytes, 'x');
    std::string many;
    for (size_t i = 0; i < kMaxKeptNotices + 3; ++i)
        many += "n" + std::to_string(i) + std::string(1, '\0');
    std::vector<std::string> first16;
    for (size_t i = 0; i < kMaxKeptNotices; ++i)
        first16.push_back("n" + std::to_string(i));
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"two", bytes(std::string("one\0two\0", 8)), {"one", "two"}},
        {"the last without its end", bytes(std::string("one\0tw", 6)), {"one"}},
        {"an empty text ends it", bytes(std::string("one\0\0two\0", 9)), {"one"}},
        {"the longest", bytes(longest + std::string(1, '\0')), {longest}},
        {"one byte longer", bytes(longest + "x" + std::string(1, '\0')), {}},
        {"past the count", bytes(many), first16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readKeptNotices(c.stored.data(), c.stored.size()), c.read);
    }
    EXPECT_TRUE(readKeptNotices(nullptr, 5).empty());
    // Written: the newest that fit, each cut to the longest.
    std::vector<std::string> written(kMaxKeptNotices, "old");
    written.push_back(longest + "cut");
    const std::vector<uint8_t> image = keptNoticesImage(written);
    const std::vector<std::string> back = readKeptNotices(image.data(), image.size());
    ASSERT_EQ(back.size(), kMaxKeptNotices);
    EXPECT_EQ(back.back(), longest);
}

} // namespace
