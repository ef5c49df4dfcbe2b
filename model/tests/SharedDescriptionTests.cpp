// The models of one process read their descriptions from one parsed copy: what two models read must
// be the same, and what one of them then changes stays its own.
#include "model/DescriptionCache.h"
#include "model/ModelDescriptor.h"
#include "model/Parameter.h"
#include "model/ParameterBank.h"
#include "model/ParameterInstance.h"
#include "model/RemoteDevice.h"
#include "model/ValueList.h"
#include "model/tests/ModelFakes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a model made of its descriptions and automation list, as names and texts.
std::vector<std::string> describe(CRemoteDevice& model) {
    // The lines keep the order in which the model's containers are walked, so two results are
    // equal only if names, ranges, texts and order all agree.
    std::vector<std::string> lines;
    for (const auto& [name, parameter] : model.getParameters()) {
        std::string line = name + " " + std::to_string(parameter->getMin(0)) + ".." +
                           std::to_string(parameter->getMax(0)) + " " + parameter->getValueText(0);
        // Part 0 gives the line its range and text, and the last part adds the names a per-part
        // instance makes for itself. Where no instance comes back, the line ends early.
        if (CParameterInstance* last = parameter->getInstance(CParameter::kParts - 1))
            line += " | " + last->getInstanceName() + " | " + last->getDisplayName() + " | " + last->getValueText();
        lines.push_back(line);
    }
    for (const auto& [name, list] : model.getValueLists())
        lines.push_back(name + " " + std::to_string(list->getCount()) + " " + list->getInstance(3)->textAt(0));
    // Empty slots add no line, and a bound one carries its slot number, so a binding that moved to
    // another slot shows up as a difference.
    for (int index = 0; index < CVSTAutomation::kSlots; ++index)
        if (CParameterInstance* instance = model.getAutomation().getInstance(index))
            lines.push_back(std::to_string(index) + " " + instance->getNumberedName());
    return lines;
}

// Each model gets the same table row and the same status parameters before initialize runs, so a
// later difference between two models can only come from what the test did to one.
std::unique_ptr<CRemoteDevice> startedModel() {
    auto model = std::make_unique<CRemoteDevice>();
    model->setModelDescriptor(&kModelTable[0]);
    addStatusParameters(*model);
    model->initialize();
    return model;
}

TEST(SharedDescriptions, TwoModelsReadAlikeAndWhatOneChangesStaysItsOwn) {
    std::unique_ptr<CRemoteDevice> a = startedModel();
    std::unique_ptr<CRemoteDevice> b = startedModel();
    // Kept as copied strings before a is touched, so the later comparisons have a fixed reference
    // and not a second look at live data.
    const std::vector<std::string> before = describe(*b);
    // Two models that had read nothing would also describe alike, so these lower bounds make the
    // comparison below mean something.
    ASSERT_GT(a->getParameters().size(), 500u);
    ASSERT_GT(a->getAutomationCount(), 1000);
    EXPECT_EQ(describe(*a), before);

    // A per-part parameter with a value list of its own texts.
    CParameter* listed = nullptr;
    for (const auto& [name, parameter] : a->getParameters())
        if (parameter->isPerPart() && parameter->getBoundValueList() &&
            parameter->getBoundValueList()->getCount() > 1) {
            listed = parameter;
            break;
        }
    ASSERT_NE(listed, nullptr);
    // The path is put together before setPathName below gives the parameter another shown name,
    // and it serves to find the counterpart in b.
    const std::string name = listed->getBank()->getName() + "/" + listed->getName();
    CParameter* same = b->findParameter(name);
    ASSERT_NE(same, nullptr);
    EXPECT_NE(same, listed);
    EXPECT_NE(same->getInstance(3), listed->getInstance(3));

    CValueListInstance* texts = listed->getValueList(3);
    // Searches for a value that already stands for position 0, so that setEntry changes the text
    // but keeps the entry's value. The search gives up at 128 if no value from 0 to 127 fits.
    int valueAtZero = 0;
    while (valueAtZero < 128 && texts->positionOfValue(valueAtZero) != 0)
        ++valueAtZero;
    ASSERT_TRUE(texts->setEntry(0, "Changed in one model", valueAtZero));
    EXPECT_EQ(listed->textForValue(3, 0), "Changed in one model");
    listed->setPosition(3, 1, false);
    listed->setPathName("Renamed");
    // Writes entry 0 of part 3 in every list of a, the one changed above among them if the model
    // holds it by name, which is why b is checked against both texts at the end.
    for (const auto& [listName, list] : a->getValueLists())
        list->getInstance(3)->setEntry(0, "Changed", 0);
    // Writes through a list itself, which its parts that read one table take in place: two lists
    // the description fills.
    std::vector<CValueList*> described;
    for (const auto& [listName, list] : a->getValueLists())
        if (list->getCount() > 1) described.push_back(list);
    // Two different lists are needed, because one takes an extra entry and the other is emptied.
    ASSERT_GE(described.size(), 2u);
    CValueList* added = described[0];
    CValueList* cleared = described[1];
    CValueList* addedInB = b->findValueList(added->getName());
    CValueList* clearedInB = b->findValueList(cleared->getName());
    ASSERT_NE(addedInB, nullptr);
    ASSERT_NE(clearedInB, nullptr);
    // What b shows is copied before a's lists are written. Read only afterwards, a change that
    // leaked across would be compared with itself.
    const std::string addedText = addedInB->getInstance(0)->textAt(0);
    const std::string clearedText = clearedInB->getInstance(0)->textAt(0);
    const size_t entries = clearedInB->getEntries().size();
    ASSERT_GT(entries, 0u);
    ASSERT_EQ(cleared->getEntries().size(), entries);
    added->addEntry(0, "Added in one model", -1);
    cleared->clear();
    EXPECT_EQ(added->getInstance(0)->textAt(0), "Added in one model");
    EXPECT_EQ(cleared->getInstance(0)->textAt(0), "");
    EXPECT_TRUE(cleared->getEntries().empty());

    // Shows that the writes took effect in a. Without it, b could stay equal simply because
    // nothing had changed anywhere.
    EXPECT_NE(describe(*a), before);
    EXPECT_EQ(describe(*b), before);
    EXPECT_NE(same->textForValue(3, 0), "Changed in one model");
    EXPECT_NE(same->textForValue(3, 0), "Changed");
    EXPECT_EQ(addedInB->getInstance(0)->textAt(0), addedText);
    EXPECT_EQ(clearedInB->getInstance(0)->textAt(0), clearedText);
    EXPECT_EQ(clearedInB->getEntries().size(), entries);
    // A model made after the changes reads the description as it is written.
    std::unique_ptr<CRemoteDevice> later = startedModel();
    // While b had read its descriptions before the writes, this model reads them after, so it
    // would show a write that had reached the shared copy.
    EXPECT_EQ(describe(*later), before);
    EXPECT_EQ(later->findValueList(added->getName())->getInstance(0)->textAt(0), addedText);
}

TEST(SharedDescriptions, EveryReaderGetsTheOneTreeParsedOnce) {
    // Sized once and not grown again, so the reference each thread holds to its own element stays
    // valid, and no two threads write the same one.
    std::vector<std::shared_ptr<const DescriptionTree>> trees(6);
    std::vector<std::thread> readers;
    for (auto& tree : trees)
        readers.emplace_back([&tree] { tree = DescriptionCache::get("editordevice.xml"); });
    // All the threads are joined before the elements are read, since nothing else orders their
    // writes against the checks below.
    for (std::thread& reader : readers)
        reader.join();
    ASSERT_NE(trees[0], nullptr);
    ASSERT_NE(trees[0]->root(), nullptr);
    // Comparing shared pointers compares addresses, so this demands the very same tree object and
    // not just equal contents.
    for (const auto& tree : trees)
        EXPECT_EQ(tree, trees[0]);
    EXPECT_NE(DescriptionCache::get("automation.xml"), trees[0]);

    // A name without a description and a null name both give a null pointer, so a caller has to
    // test the result before it asks for the root.
    EXPECT_EQ(DescriptionCache::get("no-such-description.xml"), nullptr);
    EXPECT_EQ(DescriptionCache::get(nullptr), nullptr);
}

} // namespace
