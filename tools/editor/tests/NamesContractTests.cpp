// Every name the editor descriptions use resolves where the editor looks it up: view types in the
// control type table, parameters and conditions in the model loaded with its descriptions (the
// internal parameter banks' names against their list), the further parameters of the
// multi-parameter views, and every bitmap and font among the embedded images.
#include "base/Resource.h"
#include "base/XmlHelpers.h"
#include "editor/EBitmap.h"
#include "editor/EBitmapFont.h"
#include "editor/EBitmapManager.h"
#include "editor/ESiblingRules.h"
#include "editor/EditorTables.h"
#include "model/ValueList.h"
#include "tools/descriptions/tests/Descriptions.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>

#include <set>

namespace {

// What the internal parameter banks add to the model when it starts.
const std::set<std::string> kInternalParameters = {
    "Repository Actions/Current Patch",
    "Repository Actions/Current Patch Save Action",
    "Repository Actions/Undo",
    "Browser 0/Selected Bank",
    "Browser 0/Current Bank Table",
    "Browser 1/Selected Bank",
    "Browser 1/Current Bank Table",
    "Softknobs/Softknob 1",
    "Softknobs/Softknob 2",
    "Softknobs/Softknob 3",
    "OrvixControl/Context Menu",
    "Remote Templates/Selected Template",
    "Repository Actions/Load Template File",
    "Repository Actions/Save Template File",
    "Repository Actions/Search",
    "Repository Actions/Category Filter",
    "OrvixControl/MIDI Indicator",
    "OrvixControl/Global Section Lock Indicator",
};
// Conditions the loaded model doesn't hold by itself. They are accepted by name alone, so a new
// one used in a description has to be added here.
const std::set<std::string> kInternalConditions = {
    "OrvixControl/Softknob1 Enabled", "OrvixControl/Softknob2 Enabled", "OrvixControl/Softknob3 Enabled",
    "OrvixControl/Browser/Category Filter Selected", "OrvixControl/Browser/Category Filter Not Selected"};

// One test case: the files a model is loaded from, and the editor description that belongs to it.
struct EditorModel {
    const ModelFiles& files;
    const char* editor;
};

// Loads a model and its description for each case. The check method walks the view tree and fills
// types, conditions and bound, which the test compares after the walk.
class NamesContract : public testing::TestWithParam<EditorModel> {
protected:
    void SetUp() override {
        // The internal parameter banks are not created on this model, which is why their names
        // come from the lists above.
        model = loadModel(GetParam().files);
        // The embedded copy is read, not the file in the source tree. The parser builds its own
        // tree, so the resource may go away at the end of SetUp while doc stays in use.
        Ardent::IO::Resource resource("XML", GetParam().editor);
        ASSERT_TRUE(resource.isLoaded());
        doc = xmlReadMemory(reinterpret_cast<const char*>(resource.getData()),
                            static_cast<int>(resource.getSize()), GetParam().editor, nullptr,
                            XML_PARSE_NOBLANKS | XML_PARSE_NONET);
        ASSERT_NE(doc, nullptr);
        root = xmlDocGetRootElement(doc);
        frame = Ardent::findXmlChild(root, "Frame");
        ASSERT_NE(frame, nullptr);
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, when doc may still be null.
        if (doc) xmlFreeDoc(doc);
    }

    bool hasParameter(const std::string& path) const {
        return model->findParameter(path) || kInternalParameters.count(path);
    }

    // Checks one view and its subtree; collects types and conditions.
    void check(xmlNodePtr element) {
        for (xmlNodePtr e = element->children; e; e = e->next) {
            if (e->type != XML_ELEMENT_NODE) continue;
            const std::string type = reinterpret_cast<const char*>(e->name);
            // These children describe the view they stand in and are not views, so they have no
            // type code to look up.
            if (type == "Size" || type == "BackColor" || type == "ForeColor") continue;
            const int code = controlTypeCode(type);
            EXPECT_GE(code, 0) << type;
            types.insert(type);
            const std::string name = attr(e, "Name");
            const std::string parameter = attr(e, "Parameter");
            // Views without a parameter, such as labels, are fine. The bound ones are counted so
            // that the test can tell that the walk reached a good number of them.
            if (!parameter.empty()) {
                EXPECT_TRUE(hasParameter(parameter)) << name << ": " << parameter;
                ++bound;
            }
            const std::string condition = attr(e, "Condition");
            if (!condition.empty()) {
                EXPECT_TRUE(model->findCondition(condition) || kInternalConditions.count(condition))
                    << name << ": " << condition;
                conditions.insert(condition);
            }
            // Envelope and filter displays are checked with two stages, the sequencer with 32 steps.
            for (const ESiblingName& s :
                 siblingParameterNames(code, parameter, code == kTypeArpEdit ? 32 : 2).names)
                EXPECT_TRUE(hasParameter(s.name)) << name << ": " << s.slot << " " << s.name;
            // For these types the rules must actually apply; if they gave no names, the loop above
            // would have nothing to check and would pass. The range test relies on the filter
            // response codes lying together from kTypeLP4Response to kTypeBS4Response.
            if (code == kTypeADSTREnvelope || code == kTypeArpEdit || code == kTypeOscClassicShape ||
                code == kTypeOscSwarmShape || (code >= kTypeLP4Response && code <= kTypeBS4Response) ||
                code == kTypePatchBrowser) {
                EXPECT_TRUE(siblingParameterNames(code, parameter, 2).applies) << name;
            }
            for (const char* role : {"NormalBack", "DisabledBack", "PressedBack", "FocusBack", "HoverBack",
                                     "NormalFore", "DisabledFore", "PressedFore", "FocusFore", "HoverFore",
                                     "NormalHandle", "HorizontalHandle", "VerticalHandle"}) {
                // A view names an image just for the states it needs; an empty attribute means
                // there is nothing to resolve.
                const std::string bitmap = attr(e, role);
                if (!bitmap.empty()) {
                    EXPECT_NE(bitmaps.getBitmap(bitmap), nullptr) << name << ": " << bitmap;
                }
            }
            for (const char* role : {"ControlFont", "DisabledFont", "SelectedFont"}) {
                const std::string font = attr(e, role);
                if (font.empty()) continue;
                EBitmapFont* f = bitmaps.getBitmapFont(font);
                // The lines below use the font, so a missing one ends this call. That skips the
                // rest of this element's siblings, while the callers further up carry on.
                ASSERT_NE(f, nullptr) << name << ": " << font;
                EXPECT_EQ(f->getCharCount(), 96) << font;
                EXPECT_EQ(f->getCharHeight(), 9) << font;
                // Two characters in cells 6 wide make 12. Together with 96 cells of 9 rows this
                // ties the fonts to the 6 x 864 images.
                EXPECT_EQ(f->getStringWidth("Ab"), 12) << font;
            }
            // Views nest, so the same checks go down into the children, and the collected sets
            // cover the whole tree.
            check(e);
        }
    }

    std::unique_ptr<CRemoteDevice> model;
    xmlDocPtr doc = nullptr;
    xmlNodePtr root = nullptr;
    xmlNodePtr frame = nullptr;
    EBitmapManager bitmaps;
    std::set<std::string> types;
    std::set<std::string> conditions;
    int bound = 0;
};

TEST_P(NamesContract, EveryNameResolves) {
    EXPECT_EQ(attr(frame, "width"), "907");
    EXPECT_EQ(attr(frame, "height"), "513");
    EXPECT_NE(model->findParameter(attr(frame, "parameter")), nullptr);
    EXPECT_NE(bitmaps.getBitmap(attr(frame, "background")), nullptr);
    check(frame);
    // An exact count, the same for both descriptions: using a further view type in either one, or
    // dropping one, means changing this number.
    EXPECT_EQ(types.size(), 37u);
    EXPECT_GT(bound, 500);

    // One page per entry of the page list, shown by its condition.
    CValueList* pages = model->findValueList("Val Editor Page");
    ASSERT_NE(pages, nullptr);
    for (int i = 0; i < pages->getCount(); ++i)
        EXPECT_TRUE(conditions.count("Page " + pages->getInstance(0)->textAt(i))) << i;

    // Every image the Bitmaps element lists loads, with its tiling.
    xmlNodePtr list = Ardent::findXmlChild(root, "Bitmaps");
    ASSERT_NE(list, nullptr);
    // A manager of its own, because the other one has already loaded images by name during the
    // walk and its count would mix the two.
    EBitmapManager listed;
    listed.readBitmaps(root);
    int entries = 0;
    for (xmlNodePtr e = list->children; e; e = e->next)
        entries += e->type == XML_ELEMENT_NODE;
    // An entry that isn't loaded makes the manager's count fall short of the number of elements.
    EXPECT_EQ(static_cast<int>(listed.bitmaps().size()), entries);
    EXPECT_EQ(listed.getBitmap("Panel.png")->getTileMode(), 1);
}

INSTANTIATE_TEST_SUITE_P(Models, NamesContract,
                         testing::Values(EditorModel{kFullModel, "editor.xml"},
                                         EditorModel{kCompactModel, "editorGL.xml"}),
                         [](const testing::TestParamInfo<EditorModel>& info) {
                             // Test name suffixes may hold letters, digits and underscores, so the
                             // description's file name with its dot can't serve. The number of
                             // parts tells the models apart: 16 gives "Full", anything else
                             // "Compact".
                             return std::string(info.param.files.parts == 16 ? "Full" : "Compact");
                         });

} // namespace
