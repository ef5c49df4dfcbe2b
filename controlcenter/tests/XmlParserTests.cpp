/*
 * Pins down the parser's behaviour by comparing the stream of callbacks it raises, recorded as
 * strings, with an expected list. Each test hands a fresh sink to a parser, feeds it text from
 * memory or from a file, and then reads the sink's events and messages. Most in-memory cases go
 * through one helper that checks the opening and closing events and returns what lies between. The
 * file tests use that in-memory result as the reference, except where reading in pieces is meant
 * to differ.
 */
#include "controlcenter/XmlParser.h"
#include "controlcenter/tests/RecordingSink.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using Ardent::XML::Parser;
using cctest::RecordingSink;
using Events = std::vector<std::string>;

namespace {

// Malformed text is expected to return true as well: a syntax error shows up only as an event, and
// "eof" still comes last. The first and last events are checked here so that the expected lists
// can leave them out.
Events parse(const std::string& text) {
    RecordingSink sink;
    Parser parser(&sink);
    EXPECT_TRUE(parser.parseMemory(text.c_str()));
    EXPECT_EQ(sink.events.front(), "init memblock");
    EXPECT_EQ(sink.events.back(), "eof");
    return sink.body();
}

// Events read as "start name depth", "attr name=value of element", "complete name depth" once the
// attributes are over, "text ... of element" and "end name depth", with the root at depth 1.
// Errors appear as "error" and a code.
struct Case {
    const char* name;
    std::string text;
    Events events;
};

TEST(XmlParser, EventSequences) {
    // The code tells where parsing stopped: 2 outside a tag where only a tag or the end may
    // follow, 3 after an opening bracket or a closing slash, 4 in an element name, 5 among
    // attributes, 7 in an end tag. Events raised before the bad character stay: "<a_b/>" has
    // already started "a" when the underscore fails. End tags are not matched against the open
    // element, so "</c>" inside "b" is reported as "end c 2".
    const Case cases[] = {
        {"element with attribute and text",
         R"(<a x="1">hi</a>)",
         {"start a 1", "attr x=1 of a", "complete a 1", "text hi of a", "end a 1"}},
        {"empty element", "<a/>", {"start a 1", "complete a 1", "end a 1"}},
        {"empty element with a blank and attributes side by side",
         R"(<a x="1"y="2" />)",
         {"start a 1", "attr x=1 of a", "attr y=2 of a", "complete a 1", "end a 1"}},
        {"declaration skipped",
         "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<pe></pe>",
         {"start pe 1", "complete pe 1", "end pe 1"}},
        {"nesting depths",
         "<a><b><c/></b></a>",
         {"start a 1", "complete a 1", "start b 2", "complete b 2", "start c 3", "complete c 3", "end c 3",
          "end b 2", "end a 1"}},
        {"three entities kept, others dropped",
         R"(<a v="x&amp;y&quot;z&lt;&gt;&#65;"/>)",
         {"start a 1", "attr v=x&yz<> of a", "complete a 1", "end a 1"}},
        {"entities in text",
         "<a>1&lt;2&amp;&gt;</a>",
         {"start a 1", "complete a 1", "text 1<2&> of a", "end a 1"}},
        {"text starting with an entity",
         "<a>&amp;b</a>",
         {"start a 1", "complete a 1", "text &b of a", "end a 1"}},
        {"name broken by a line feed", "<ab\ncd/>", {"start abcd 1", "complete abcd 1", "end abcd 1"}},
        {"line feeds never reach values",
         "<a v=\"1\n2\">x\ny</a>",
         {"start a 1", "attr v=12 of a", "complete a 1", "text xy of a", "end a 1"}},
        {"carriage return is a blank", "<a\r/>", {"start a 1", "complete a 1", "end a 1"}},
        {"end tag reported under its own name",
         "<a><b></c></a>",
         {"start a 1", "complete a 1", "start b 2", "complete b 2", "end c 2", "end a 1"}},
        {"leading blanks of text dropped, the rest kept",
         "<a>  hi there  </a>",
         {"start a 1", "complete a 1", "text hi there   of a", "end a 1"}},
        {"blank content gives no text", "<a>   </a>", {"start a 1", "complete a 1", "end a 1"}},
        {"elements left open raise nothing",
         "<a><b>",
         {"start a 1", "complete a 1", "start b 2", "complete b 2"}},
        {"byte order mark", "\xEF\xBB\xBF<a/>", {"start a 1", "complete a 1", "end a 1"}},
        {"byte order mark after a blank", " \xEF\xBB\xBF<a/>", {"error 2"}},
        {"text after a child element",
         "<a><b/>x</a>",
         {"start a 1", "complete a 1", "start b 2", "complete b 2", "end b 2", "error 2"}},
        {"text before the root", "x<a/>", {"error 2"}},
        {"comment", "<!-- c --><a/>", {"error 3"}},
        {"question mark inside a declaration", "<?xml ? ><a/>", {"error 3"}},
        {"blank after the opening bracket", "< a/>", {"error 3"}},
        {"underscore in a name", "<a_b/>", {"start a 1", "error 4"}},
        {"single quotes", "<a v='1'/>", {"start a 1", "error 5"}},
        {"blank before equals", "<a v =\"1\"/>", {"start a 1", "error 5"}},
        {"blank after equals", "<a v= \"1\"/>", {"start a 1", "error 5"}},
        {"bad character between attributes", "<a v=\"1\" ,/>", {"start a 1", "attr v=1 of a", "error 5"}},
        {"slash then not a bracket", "<a/ >", {"start a 1", "complete a 1", "error 3"}},
        {"bad end tag", "<a></ a>", {"start a 1", "complete a 1", "error 7"}},
        {"bad end tag name", "<a></a b>", {"start a 1", "complete a 1", "error 7"}},
        {"the rest ignored after an error", "<a v='1'/><b/>", {"start a 1", "error 5"}},
    };
    // EXPECT lets the remaining cases run after a mismatch, and the name tells which one failed.
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.text), c.events) << c.name;
}

TEST(XmlParser, MessagesCarryLineAndColumn) {
    RecordingSink sink;
    Parser parser(&sink);
    parser.parseMemory("<a/>\n  x"); // the line feed counts as column 1
    // Stops the test before the index below could reach into an empty list.
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0], "tag or eof expected, illegal character at line 2 column 4");
}

TEST(XmlParser, LongEntityNameRaisesErrorEightForEveryCharacterPastSixteen) {
    // 18 letters: characters 17 and 18 each raise it; the name is then dropped as unknown.
    RecordingSink sink;
    Parser parser(&sink);
    // Unlike the syntax errors in the table above, error 8 does not end the parse: the attribute,
    // with the entity left out, and the closing events still follow.
    parser.parseMemory("<a v=\"x&abcdefghijklmnopqr;y\"/>");
    EXPECT_EQ(sink.body(),
              (Events{"start a 1", "error 8", "error 8", "attr v=xy of a", "complete a 1", "end a 1"}));
    ASSERT_EQ(sink.messages.size(), 2u);
    // The ampersand is column 8 and the first letter column 9, so letters 17 and 18 stand in
    // columns 25 and 26.
    EXPECT_EQ(sink.messages[0], "entity name longer than 16 characters at line 1 column 25");
    EXPECT_EQ(sink.messages[1], "entity name longer than 16 characters at line 1 column 26");
}

// Names keep 255 characters, values and texts 1,023. The surplus is dropped without an error
// event, so exactly five events remain: start, attr, complete, text and end.
TEST(XmlParser, OverlongNamesAndValuesAreCut) {
    const std::string name(300, 'n'), value(2000, 'v'), text(1500, 't');
    Events e = parse("<" + name + " " + name + "=\"" + value + "\">" + text + "</" + name + ">");
    ASSERT_EQ(e.size(), 5u);
    const std::string cutName(255, 'n');
    EXPECT_EQ(e[0], "start " + cutName + " 1");
    EXPECT_EQ(e[1], "attr " + cutName + "=" + std::string(1023, 'v') + " of " + cutName);
    EXPECT_EQ(e[3], "text " + std::string(1023, 't') + " of " + cutName);
}

TEST(XmlParser, SizedMemoryStopsAtItsEnd) {
    RecordingSink sink;
    Parser parser(&sink);
    // The array has no terminating NUL, so the length of 4 is all that stops the parser, just
    // before the second element.
    const char data[] = {'<', 'a', '/', '>', '<', 'b', '/', '>'};
    parser.parseMemory(data, 4);
    EXPECT_EQ(sink.body(), (Events{"start a 1", "complete a 1", "end a 1"}));
}

class XmlParserFiles : public testing::Test {
protected:
    // The stream is a temporary, so the file is flushed and closed before the path is returned.
    // Binary mode keeps each line feed one byte, which the tests that count bytes per piece depend
    // on.
    std::string write(const std::string& name, const std::string& content) {
        const std::string path = testsupport::root() + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
};

TEST_F(XmlParserFiles, MissingFileReportsErrorOneAndEnds) {
    RecordingSink sink;
    Parser parser(&sink);
    const std::string path = testsupport::root() + "/none.xml";
    // A file that cannot be opened is the case that returns false, yet the sink still gets its
    // init and eof events around the error.
    EXPECT_FALSE(parser.parseFile(path.c_str()));
    EXPECT_EQ(sink.events, (Events{"init " + path, "error 1", "eof"}));
    EXPECT_EQ(sink.messages, Events{"can't open file"});
}

TEST_F(XmlParserFiles, PiecesJoinLikeOneText) {
    // Attributes and texts that straddle the 8,192-byte boundaries.
    std::string doc = "<?xml version=\"1.0\"?><root>";
    // An item takes 29 bytes plus its number twice, which brings the document to 31,314 bytes, or
    // four pieces.
    for (int i = 0; i < 900; ++i)
        doc += "<item n=\"" + std::to_string(i) + "\">entry&amp;" + std::to_string(i) + "</item>\n";
    doc += "</root>";
    ASSERT_GT(doc.size(), 3 * Parser::kFilePiece);
    RecordingSink fromFile;
    Parser a(&fromFile);
    const std::string path = write("big.xml", doc);
    EXPECT_TRUE(a.parseFile(path.c_str()));
    // The same text parsed in one go from memory is the reference, so a value split or lost at a
    // boundary shows as a differing event.
    EXPECT_EQ(fromFile.body(), parse(doc));
}

TEST_F(XmlParserFiles, APieceEndingOutsideEveryElementEndsTheParse) {
    // The root closes exactly at the end of the first piece: what follows is never read.
    std::string doc = "<a>";
    // Three bytes of "<a>", 8,185 blanks and four bytes of "</a>" make exactly 8,192. Blanks are
    // used because blank content raises no text event.
    doc += std::string(Parser::kFilePiece - doc.size() - 4, ' ') + "</a>";
    ASSERT_EQ(doc.size(), Parser::kFilePiece);
    doc += "junk<b/>";
    RecordingSink sink;
    Parser parser(&sink);
    const std::string path = write("tail.xml", doc);
    EXPECT_TRUE(parser.parseFile(path.c_str()));
    EXPECT_EQ(sink.body(), (Events{"start a 1", "complete a 1", "end a 1"}));
    EXPECT_EQ(parse(doc).back(), "error 2"); // in memory the junk is read
}

} // namespace
