// Notices of one kind taken together are one notice counting them, and the same text is taken once;
// the notices kept for the next start are read back only from a whole value of their form.
#include "model/UserNotices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(UserNotices, OneGroupIsOneNoticeAtItsFirstsPlace) {
    // Notices are kept in one store shared by all tests in the process, so anything left by an
    // earlier test is taken out first.
    takeUserNotices();
    postUserNotice("library A failed");
    // The thirty texts all differ; what joins them is the second argument. The joined notice is
    // the count, that group text and a full stop, then the first text on a new line.
    for (int i = 0; i < 30; ++i)
        postUserNotice("The bank cache \"" + std::to_string(i) + "\" could not be written (full).",
                       "bank caches could not be saved: full");
    // A group with a single notice keeps its own text, with no count and no group line.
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

TEST(UserNotices, IdenticalNoticesAreTakenOnce) {
    takeUserNotices();
    postUserNotice("The bank cache \"ROM A\" could not be written (full).");
    postUserNotice("library A failed");
    // The repeat is dropped although another notice lies between the two, and the text keeps its
    // first place.
    postUserNotice("The bank cache \"ROM A\" could not be written (full).");
    EXPECT_EQ(takeUserNotices(),
              (std::vector<std::string>{"The bank cache \"ROM A\" could not be written (full).",
                                        "library A failed"}));
}

// A kept value is read only when all of it is what the writer makes; anything else is damaged and
// none of it is read, so a damaged value is never shown as a row of notices.
TEST(UserNotices, KeptNoticesAreReadOnlyFromAWholeValueOfTheirForm) {
    const auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    // Built from a count and a character because a plain "\0" literal would be taken as an empty
    // string and add no byte.
    const std::string nul(1, '\0');
    // In every damaged row the expected list is empty, even where the value begins with a good
    // notice such as "one".
    struct Case {
        const char* what;
        std::vector<uint8_t> stored;
        std::vector<std::string> read;
        bool damaged;
    };
    // Exactly at the limit, which does not count the closing zero byte; one more character makes
    // the value damaged.
    const std::string longest(kMaxKeptNoticeBytes, 'x');
    std::string sixteen, seventeen;
    std::vector<std::string> first16;
    // Runs one pass beyond the limit, so the first string holds as many notices as are allowed and
    // the second one more. Too many notices make the whole value damaged; it is not shortened to
    // the allowed number.
    for (size_t i = 0; i <= kMaxKeptNotices; ++i) {
        const std::string text = "n" + std::to_string(i);
        if (i < kMaxKeptNotices) {
            sixteen += text + nul;
            first16.push_back(text);
        }
        seventeen += text + nul;
    }
    // Each text is well formed on its own, so only their number can make this value damaged.
    std::string thousand;
    for (int i = 0; i < 1000; ++i)
        thousand += "The bank cache could not be written." + nul;
    std::vector<uint8_t> random(4096);
    uint32_t seed = 1;
    // A fixed seed gives the same bytes in each run, so a failure can be repeated. The shift takes
    // higher bits of the state, since the lowest bits of such a generator repeat after few steps.
    for (uint8_t& b : random)
        b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    const std::vector<Case> cases = {
        {"empty", {}, {}, false},
        {"two", bytes("one" + nul + "two\nsecond line" + nul), {"one", "two\nsecond line"}, false},
        {"the same twice", bytes("one" + nul + "two" + nul + "one" + nul), {"one", "two"}, false},
        {"the longest", bytes(longest + nul), {longest}, false},
        {"accented",
         bytes("Caf\xC3\xA9 could not be written." + nul),
         {"Caf\xC3\xA9 could not be written."},
         false},
        {"sixteen", bytes(sixteen), first16, false},
        {"the last without its end", bytes("one" + nul + "tw"), {}, true},
        {"an empty text", bytes("one" + nul + nul + "two" + nul), {}, true},
        {"one byte longer than the longest", bytes(longest + "x" + nul), {}, true},
        {"past the count", bytes(seventeen), {}, true},
        {"a thousand", bytes(thousand), {}, true},
        {"an escape byte", bytes("one\x1B[2J" + nul), {}, true},
        {"no UTF-8", bytes("one\xFF" + nul), {}, true},
        {"random bytes", random, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KeptNotices read = readKeptNotices(c.stored.data(), c.stored.size());
        EXPECT_EQ(read.notices, c.read);
        EXPECT_EQ(read.damaged, c.damaged);
    }
    // A null pointer gives no notices even when the size given with it is not zero.
    EXPECT_TRUE(readKeptNotices(nullptr, 5).notices.empty());
}

TEST(UserNotices, KeptNoticesAreWrittenDisplayableNewestOnceAndCut) {
    const std::string longest(kMaxKeptNoticeBytes, 'x');
    // Fills the list right up to the limit with "old0", "old1" and so on, so that the entries
    // added below push the oldest ones out.
    std::vector<std::string> written(kMaxKeptNotices, "old");
    for (size_t i = 0; i < written.size(); ++i)
        written[i] += std::to_string(i);
    written.push_back("old0");                               // again: once, at its newest place
    written.push_back("bad \x1B[31mname\x9B\nsecond\tline"); // control bytes and no UTF-8
    // One byte over the limit, and the limit falls inside the two-byte character. Both of its
    // bytes go, because half a character would not be UTF-8 and the reader would refuse the whole
    // value.
    written.push_back(longest.substr(1) + "\xC3\xA9");       // cut before the character
    // An empty text must be left out, since the reader takes one as damage.
    written.push_back("");
    const std::vector<uint8_t> image = keptNoticesImage(written);
    const KeptNotices back = readKeptNotices(image.data(), image.size());
    ASSERT_FALSE(back.damaged);
    ASSERT_EQ(back.notices.size(), kMaxKeptNotices);
    // Moving "old0" to its newer place and dropping the empty text leaves two more than the limit,
    // so "old1" and "old2" fall out as the oldest.
    EXPECT_EQ(back.notices[0], "old3");
    EXPECT_EQ(back.notices[kMaxKeptNotices - 3], "old0");
    // The escape byte, the stray 0x9B and the tab each become the replacement character U+FFFD,
    // while the line break stays.
    EXPECT_EQ(back.notices[kMaxKeptNotices - 2],
              "bad \xEF\xBF\xBD[31mname\xEF\xBF\xBD\nsecond\xEF\xBF\xBDline");
    EXPECT_EQ(back.notices.back(), longest.substr(1));
}

} // namespace
