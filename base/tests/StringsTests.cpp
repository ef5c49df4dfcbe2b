/*
 * Fixes the behaviour of the string helpers through tables of inputs and expected results: number
 * parsing, splitting, tokenizing, searching without regard to case, and making raw bytes
 * displayable. Output vectors start with a "stale" entry where a helper has to replace the old
 * contents. Cases at the edges, such as empty text, missing terminators and overflow, are part of
 * the contract that callers see.
 */
#include "base/Strings.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using Strings = std::vector<std::string>;

TEST(ParseInteger, ReadsLeadingNumberOfTheText) {
    struct Case {
        const char* text;
        int value;
    };
    // Only a lower-case "0x" starts a hexadecimal number, so "0X1F" stops after its 0. A leading
    // zero does not mean octal, and a minus sign is no digit, so "-5" gives 0. Overflow keeps the
    // low 32 bits: 99999999999 - 23 * 4294967296 = 1215752191.
    const Case cases[] = {
        {"  0x1F", 31},     {"  0X1F", 0},
        {"42abc", 42},      {"\t\n7", 7},
        {"\r 9", 9},        {"012", 12},
        {"-5", 0},          {"", 0},
        {"0xfF", 255},      {"0x", 0},
        {"0xg", 0},         {"12 34", 12},
        {"0", 0},           {"2147483647", 2147483647},
        {"0xFFFFFFFF", -1}, {"99999999999", static_cast<int>(99999999999ull & 0xFFFFFFFFu)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ardent::parseInteger(c.text), c.value) << '"' << c.text << '"';
        EXPECT_EQ(Ardent::parseInteger(std::string_view(c.text)), c.value) << '"' << c.text << '"';
    }
    EXPECT_EQ(Ardent::parseInteger(static_cast<const char*>(nullptr)), 0);
    // A view is read only up to its end, even when the bytes behind it continue the number.
    EXPECT_EQ(Ardent::parseInteger(std::string_view("12345", 2)), 12);
}

TEST(SplitString, KeepsEveryPieceIncludingEmptyOnes) {
    struct Case {
        std::string text;
        Strings pieces;
    };
    // The number of pieces is the number of separators plus one, so "/" gives two empty pieces and
    // an empty text gives one.
    const Case cases[] = {
        {"a//b", {"a", "", "b"}}, {"/a", {"", "a"}}, {"a/", {"a", ""}},          {"", {""}},
        {"abc", {"abc"}},         {"/", {"", ""}},   {"x/y/z", {"x", "y", "z"}},
    };
    for (const auto& c : cases) {
        Strings out{"stale"};
        EXPECT_EQ(Ardent::splitString(c.text, out, '/'), c.pieces.size()) << c.text;
        EXPECT_EQ(out, c.pieces) << c.text;
    }
}

TEST(SplitString, PiecesAreNotLimitedInLength) {
    std::string longPiece(5000, 'p');
    Strings out;
    ASSERT_EQ(Ardent::splitString(longPiece + "," + longPiece + ",end", out, ','), 3u);
    EXPECT_EQ(out[0], longPiece);
    EXPECT_EQ(out[1], longPiece);
    EXPECT_EQ(out[2], "end");
}

TEST(TokenizeString, HonoursSeparatorsSinglesQuotesAndEscapes) {
    struct Case {
        std::string text, separators, singles, quotes, escapes;
        Strings tokens;
    };
    // Empty tokens are dropped, unlike in splitString, even when they are quoted. Quotes group
    // text without ending the token: in "x,y"z,w the quoted comma is kept and z joins on, giving
    // x,yz and w. Singles become tokens of their own unless quoted. An unclosed quote runs to the
    // end, and an escape with nothing behind it adds nothing.
    const Case cases[] = {
        {"a,\"b c\",\\,", ",", "", "\"", "\\", {"a", "b c", ","}},
        {"/Banks/RAM A//x/", "/", "", "", "", {"Banks", "RAM A", "x"}},
        {"a=b;c", " ", "=;", "", "", {"a", "=", "b", ";", "c"}},
        {"'a\"b' \"c'd\"", " ", "", "'\"", "", {"a\"b", "c'd"}},
        {"\"x,y\"z,w", ",", "", "\"", "", {"x,yz", "w"}},
        {"a\\\"b \\", " ", "", "\"", "\\", {"a\"b"}},
        {"\"a=b\"=c", "", "=", "\"", "", {"a=b", "=", "c"}},
        {"\"unclosed,x", ",", "", "\"", "", {"unclosed,x"}},
        {"\"\",", ",", "", "\"", "", {}},
        {"", ",", "", "", "", {}},
    };
    for (const auto& c : cases) {
        Strings out{"stale"};
        Ardent::tokenizeString(c.text, out, c.separators, c.singles, c.quotes, c.escapes);
        EXPECT_EQ(out, c.tokens) << c.text;
    }
}

TEST(FindNoCase, FirstMatchIgnoringLetterCase) {
    struct Case {
        const char* text;
        const char* pattern;
        int offset;
    };
    // "aaab" needs a restart one byte on after a partial match. '@' (0x40) and '`' (0x60) differ
    // by the same bit as upper and lower case letters but must not match. An empty pattern is
    // never found.
    const Case cases[] = {
        {"Hello World", "WORLD", 6}, {"aaab", "aab", 1}, {"abc", "", -1},    {"", "a", -1},
        {"abc", "abcd", -1},         {"x[Y", "[y", 1},   {"a@b", "A`B", -1}, {"ABAB", "bab", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ardent::findNoCase(c.text, c.pattern), c.offset) << c.text;
}

TEST(TextHelpers, CopiesAndLengths) {
    // The byte 0xC4 is outside ASCII and stays as it is, while the Z after it is lowered.
    EXPECT_EQ(Ardent::toLowerAscii("MiXeD 123 \xC4Z"), "mixed 123 \xC4z");
    EXPECT_EQ(Ardent::trimSpaces("  a b  "), "a b");
    // Only spaces are trimmed; a tab at the edge also shields the spaces behind it.
    EXPECT_EQ(Ardent::trimSpaces("\t a \t"), "\t a \t");
    EXPECT_EQ(Ardent::trimSpaces("    "), "");
    EXPECT_EQ(Ardent::concatStrings("ab", "cd"), "abcd");
    EXPECT_EQ(Ardent::boundedStrLen("abcdef", 4), 4u);
    EXPECT_EQ(Ardent::boundedStrLen("abc", 10), 3u);
    EXPECT_EQ(Ardent::boundedStrLen(nullptr, 10), 0u);
    // Stops at the bound without reading the byte behind it.
    const char unterminated[3] = {'x', 'y', 'z'};
    EXPECT_EQ(Ardent::boundedStrLen(unterminated, sizeof unterminated), 3u);
    Strings lines{"first"};
    Ardent::collectUsbTreeInfo(lines);
    EXPECT_EQ(lines, (Strings{"first", "Not yet available under Windows!"}));
}

TEST(FormatInt, IsSafeOnTwoThreadsAtOnce) {
    // Written as a subtraction because 2147483648 does not fit an int, so the negated literal
    // would have a wider type.
    EXPECT_EQ(Ardent::formatInt(-2147483647 - 1), "-2147483648");
    EXPECT_EQ(Ardent::formatInt(0), "0");
    // Each thread writes its own flag, which is read after the join. The two ranges share no
    // number, so text leaking from one thread into the other would show as a mismatch.
    auto worker = [](int base, bool* ok) {
        for (int i = 0; i < 20000; ++i)
            if (Ardent::formatInt(base + i) != std::to_string(base + i)) *ok = false;
    };
    bool ok1 = true, ok2 = true;
    std::thread a(worker, 100000, &ok1), b(worker, -500000, &ok2);
    a.join();
    b.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

TEST(DisplayableText, ControlBytesAndMalformedUtf8BecomeTheReplacementCharacter) {
    // U+FFFD in UTF-8. One mark stands for each rejected byte, not for each broken sequence: the
    // cut-off E2 82 gives two. In "\xE9t" only the E9 is replaced, since t is no continuation byte
    // and must survive.
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string text, shown;
    } cases[] = {
        {"Plain Title", "Plain Title"},
        {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9"},
        {std::string("a\0b", 3), "a" + r + "b"},
        {"bell\x07\x1B[2J\x7F", "bell" + r + r + "[2J" + r},
        {"latin1 \xE9t\xE9", "latin1 " + r + "t" + r},
        {"cut \xE2\x82", "cut " + r + r},
        {"overlong \xC0\xAF \xE0\x80\xAF", "overlong " + r + r + " " + r + r + r},
        {"surrogate \xED\xA0\x80", "surrogate " + r + r + r},
        {"past the end \xF4\x90\x80\x80", "past the end " + r + r + r + r},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ardent::displayableText(c.text), c.shown) << c.text;
}
