#include "model/TextValueTable.h"
#include "model/ValueList.h"
#include "model/tests/Recorders.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

CValueList* makeList() {
    auto* list = new CValueList("Test");
    const char* texts[] = {"Off", "On", "1.5", "+12", "Saw", "Square", "Sawtooth"};
    for (int i = 0; i < 7; ++i)
        list->addEntry(i, texts[i], -1);
    return list;
}

TEST(ValueList, LooseTextMatching) {
    std::unique_ptr<CValueList> list(makeList());
    CValueListInstance* in = list->getInstance(0);
    struct Case {
        const char* typed;
        int position; // -1: not recognised
    } cases[] = {
        {"On", 1},    // exact
        {"12", 3},    // lists show positive numbers as "+12"
        {"012", 3},   // leading zero dropped in the loose match
        {"ON", 1},    // any letter case
        {"1", 1},     // "1" means On
        {"0", 0},     // "0" means Off
        {"1,5", 2},   // comma reads as point
        {"00", 0},    // nothing left after normalising: the first entry
        {"sa", 4},    // fragment: the lower of two matching positions wins
        {"tooth", 6}, //
        {"6", 6},     // no text match, but a number within the list
        {"300", -1},  // a number beyond the list
        {"xyz", -1},  //
        {"", -1},     //
    };
    for (const Case& c : cases) {
        int position = -99;
        bool found = in->valueForTextLoose(c.typed, position);
        EXPECT_EQ(found, c.position >= 0) << c.typed;
        if (c.position >= 0) {
            EXPECT_EQ(position, c.position) << c.typed;
        }
    }
}

TEST(ValueList, ExactTextOrNumberWithinTheList) {
    std::unique_ptr<CValueList> list(makeList());
    CValueListInstance* in = list->getInstance(5);
    int position = -1;
    EXPECT_TRUE(in->valueForText("Square", position));
    EXPECT_EQ(position, 5);
    EXPECT_FALSE(in->valueForText("square", position)); // case-sensitive
    EXPECT_TRUE(in->valueForText("2", position));
    EXPECT_EQ(position, 2);
    EXPECT_FALSE(in->valueForText("7", position));
    EXPECT_FALSE(in->valueForText("", position));
}

TEST(ValueList, EntriesMapValuesToPositionsAndGrow) {
    CValueList list("Grow");
    list.addEntry(12, "Twelve", 1);
    EXPECT_EQ(list.getInstance(3)->positionOfValue(1), 12);
    EXPECT_EQ(list.getInstance(3)->textAt(12), "Twelve");
    EXPECT_EQ(list.getInstance(3)->positionOfValue(12), -1);

    list.addEntry(200, "Far", -1);
    EXPECT_EQ(list.getCount(), 201);
    EXPECT_EQ(list.getInstance(0)->getCount(), 201);
    EXPECT_EQ(list.getInstance(0)->positionOfValue(200), 200);
    EXPECT_EQ(list.getInstance(15)->textAt(200), "Far");
}

TEST(ValueList, OutOfRangeWritesAndLookupsAreRefused) {
    CValueList list("Bounds");
    list.addEntry(0, "Zero", -1);
    CValueListInstance* in = list.getInstance(0);

    EXPECT_FALSE(in->setEntry(-1, "Negative", -1));
    EXPECT_FALSE(in->setEntry(5, "Value too big", 128)); // positions hold values 0..127
    EXPECT_EQ(in->getCount(), 1);
    EXPECT_EQ(in->textAt(5), "");

    list.addEntry(-3, "Negative", -1);
    list.addEntry(1, "Huge value", 5000);
    EXPECT_EQ(list.getCount(), 1);
    EXPECT_EQ(list.getEntries().size(), 1u);

    EXPECT_EQ(in->textAt(-1), "");
    EXPECT_EQ(in->textAt(1 << 20), "");
    EXPECT_EQ(in->positionOfValue(-5), -1);
    EXPECT_EQ(in->positionOfValue(1 << 20), -1);
    EXPECT_EQ(list.getInstance(16), nullptr);
    EXPECT_EQ(list.getInstance(-1), nullptr);
}

TEST(ValueList, EntryWhoseConditionTurnsTrueRewritesThatPartOnly) {
    CValueList list("Conditional");
    list.addEntry(0, "A", -1);
    list.addEntry(2, "C", 1); // value 1 at position 2
    RecordingListener listener;
    list.addListener(&listener);

    list.getEntries()[1]->conditionChanged(nullptr, 4, false);
    EXPECT_TRUE(listener.events.empty());
    list.getEntries()[1]->conditionChanged(nullptr, 4, true);
    EXPECT_EQ(listener.events, (std::vector<std::string>{"list 4 2"}));
    EXPECT_EQ(list.getInstance(4)->positionOfValue(2), 2); // the position now maps to itself
    EXPECT_EQ(list.getInstance(5)->positionOfValue(2), -1);
}

// A part that took a text of its own keeps it while the others keep the list's, and still takes
// the entries added later and the clearing of the list like every other part.
TEST(ValueList, PartsWithTextsOfTheirOwnStillFollowTheList) {
    CValueList list("Parts");
    list.addEntry(0, "A", -1);
    ASSERT_TRUE(list.getInstance(7)->setEntry(0, "Seven's", -1));
    EXPECT_EQ(list.getInstance(7)->textAt(0), "Seven's");
    EXPECT_EQ(list.getInstance(6)->textAt(0), "A");
    EXPECT_EQ(list.getInstance(8)->textAt(0), "A");

    list.addEntry(3, "D", 9);
    for (int part : {0, 7, 15}) {
        SCOPED_TRACE(part);
        EXPECT_EQ(list.getInstance(part)->textAt(3), "D");
        EXPECT_EQ(list.getInstance(part)->positionOfValue(9), 3);
        EXPECT_EQ(list.getInstance(part)->getCount(), 4);
    }
    EXPECT_EQ(list.getInstance(7)->textAt(0), "Seven's");

    // Another part's own text does not reach the first one's.
    ASSERT_TRUE(list.getInstance(0)->setEntry(3, "Zero's", 9));
    EXPECT_EQ(list.getInstance(0)->textAt(3), "Zero's");
    EXPECT_EQ(list.getInstance(7)->textAt(3), "D");
    EXPECT_EQ(list.getInstance(1)->textAt(3), "D");

    list.clear();
    for (int part : {0, 1, 7, 15}) {
        SCOPED_TRACE(part);
        EXPECT_EQ(list.getInstance(part)->getCount(), 0);
        EXPECT_EQ(list.getInstance(part)->textAt(0), "");
        EXPECT_EQ(list.getInstance(part)->positionOfValue(9), -1);
    }
    list.addEntry(1, "B", -1);
    EXPECT_EQ(list.getInstance(7)->textAt(1), "B");
    EXPECT_EQ(list.getInstance(12)->textAt(1), "B");
}

// Whether a list moves a value below a limit follows every change of the parts' tables, asked
// before and after each (the answer of a shared table is kept between changes).
TEST(ValueList, MovedValuesBelowALimitFollowEachChange) {
    CValueList list("Moves");
    list.addEntry(0, "A", -1);
    list.addEntry(1, "B", -1);
    EXPECT_FALSE(list.getInstance(0)->movesAValueBelow(128));
    EXPECT_FALSE(list.getInstance(3)->movesAValueBelow(128));
    list.addEntry(2, "C", 5); // value 5 at position 2
    EXPECT_TRUE(list.getInstance(0)->movesAValueBelow(128));
    EXPECT_TRUE(list.getInstance(3)->movesAValueBelow(128));
    EXPECT_FALSE(list.getInstance(3)->movesAValueBelow(3)) << "value 5 lies past this limit";
    EXPECT_TRUE(list.getInstance(3)->movesAValueBelow(128)) << "another limit asked meanwhile";
    list.clear();
    EXPECT_FALSE(list.getInstance(3)->movesAValueBelow(128));
    // A part's own entry moves a value for that part alone.
    ASSERT_TRUE(list.getInstance(7)->setEntry(0, "Seven's", 3));
    EXPECT_TRUE(list.getInstance(7)->movesAValueBelow(128));
    EXPECT_FALSE(list.getInstance(6)->movesAValueBelow(128));
}

TEST(TextValueTable, LookupsAndTheirOutOfRangeAnswers) {
    const TextValuePair pairs[] = {{"left", 0},   {"centre", 3}, {"right", 5},
                                   {"middle", 3}, {"", 9},       {"unused", 7}};
    CTextValueTable table("Align", pairs);
    EXPECT_EQ(table.getCount(), 4);         // ends at the empty text
    EXPECT_EQ(table.positionOfValue(3), 3); // the later entry of the same value wins
    EXPECT_EQ(table.textForValue(5), "right");
    EXPECT_EQ(table.positionOfValue(1), 0); // values without an entry map to position 0
    EXPECT_EQ(table.positionOfValue(40), 40);
    EXPECT_EQ(table.positionOfValue(-2), -2);
    EXPECT_EQ(table.textAt(4), "");
    EXPECT_EQ(table.valueAt(9), 9);

    int v = -1;
    EXPECT_TRUE(table.valueForText("centre", v));
    EXPECT_EQ(v, 3);
    EXPECT_TRUE(table.positionForText("middle", v));
    EXPECT_EQ(v, 3);
    EXPECT_FALSE(table.valueForText("Centre", v));
}

} // namespace
