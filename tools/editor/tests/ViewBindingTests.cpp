// What each view of the shipped descriptions is for: a parameter whose meaning is its text (every
// text of its value list is written at run time: versions, the displays of the parameter under the
// mouse) is shown in a text field, not as a switch or a menu that shows nothing a user can read;
// and every view has a parameter to show, or a reason of its own to be drawn.
#include "base/Resource.h"
#include "base/XmlHelpers.h"
#include "editor/EditorTables.h"
#include "model/Parameter.h"
#include "model/ValueList.h"
#include "tools/descriptions/tests/Descriptions.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>

#include <map>
#include <sstream>

namespace {

// Views drawn without a parameter, and why.
const std::map<std::string, const char*> kUnbound = {
    {"Container", "holds views"},
    {"PatchContainer", "holds the patch browsers"},
    {"StaticText", "shows its own name"},
    {"WebDisplay", "shows the maker's news page"},
};

// The controls that show a parameter's value as its text.
bool isTextControl(int type) {
    return type == kTypeTextEdit || type == kTypeNameEdit || type == kTypeSearchEdit;
}

// Every text of the parameter's value list is left for the running model to write.
bool meaningIsText(CParameter* p) {
    CValueListInstance* list = p ? p->getValueList(0) : nullptr;
    if (!list || list->getCount() == 0) return false;
    for (int i = 0; i < list->getCount(); ++i)
        if (!list->textAt(i).empty()) return false;
    return true;
}

struct Table {
    std::unique_ptr<CRemoteDevice> model;
    std::ostringstream faults;
    int textViews = 0;

    void walk(xmlNodePtr element) {
        for (xmlNodePtr e = element->children; e; e = e->next) {
            if (e->type != XML_ELEMENT_NODE) continue;
            const std::string type = reinterpret_cast<const char*>(e->name);
            if (type == "Size" || type == "BackColor" || type == "ForeColor") continue;
            const std::string name = attr(e, "Name"), path = attr(e, "Parameter");
            const int code = controlTypeCode(type);
            if (path.empty()) {
                if (!kUnbound.count(type)) faults << type << " \"" << name << "\": nothing bound\n";
            } else if (CParameter* p = model->findParameter(path); meaningIsText(p)) {
                ++textViews;
                if (!isTextControl(code)) faults << type << " \"" << name << "\": " << path << " is a text\n";
            }
            walk(e);
        }
    }
};

TEST(ViewBinding, TextsAreShownAsTextsAndEveryViewHasSomethingToShow) {
    for (const auto& [files, description] :
         {std::pair<const ModelFiles&, const char*>{kFullModel, "editor.xml"},
          {kCompactModel, "editorGL.xml"}}) {
        SCOPED_TRACE(description);
        Table t;
        t.model = loadModel(files);
        Ardent::IO::Resource resource("XML", description);
        ASSERT_TRUE(resource.isLoaded());
        xmlDocPtr doc = xmlReadMemory(reinterpret_cast<const char*>(resource.getData()),
                                      static_cast<int>(resource.getSize()), description, nullptr,
                                      XML_PARSE_NOBLANKS | XML_PARSE_NONET);
        ASSERT_NE(doc, nullptr);
        xmlNodePtr frame = Ardent::findXmlChild(xmlDocGetRootElement(doc), "Frame");
        ASSERT_NE(frame, nullptr);
        t.walk(frame);
        xmlFreeDoc(doc);
        EXPECT_EQ(t.faults.str(), "");
        // The four displays of the parameter under the mouse and the unit's two version fields.
        EXPECT_GE(t.textViews, 6);
    }
}

// The rule itself: a list with a text is read as values, one with only empty texts as a text.
TEST(ViewBinding, AParameterIsATextWhenItsListHoldsOnlyEmptyTexts) {
    auto model = loadModel(kFullModel);
    EXPECT_TRUE(meaningIsText(model->findParameter("Internal System Info/NXOS Version String")));
    EXPECT_TRUE(meaningIsText(model->findParameter("Internal System Info/NXOS Version Required")));
    EXPECT_TRUE(meaningIsText(model->findParameter("OrvixControl/Display Value")));
    EXPECT_FALSE(meaningIsText(model->findParameter("Internal System Info/NXOS Version Mismatch")));
    EXPECT_FALSE(meaningIsText(model->findParameter("Filter 1/Cutoff")));
}

} // namespace
