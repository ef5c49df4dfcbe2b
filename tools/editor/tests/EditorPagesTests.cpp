// The shipped descriptions in the editor window: every page shows by its condition, a few pages
// match their golden images (headless), and an export reads back as the same views.
#include "editor/EBitmapFont.h"
#include "editor/EButton.h"
#include "editor/EControlFactory.h"
#include "editor/EFrame.h"
#include "editor/ETable.h"
#include "editor/ETextEdit.h"
#include "editor/EViewObject.h"
#include "editor/EditorTables.h"
#include "editor/tests/XmlTestSupport.h"
#include "model/RemoteDevice.h"
#include "model/ValueList.h"
#include "platform/clock/Clock.h"
#include "plugin/tests/PluginTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tools/descriptions/tests/Descriptions.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using platform::Millis;

namespace {

// The path is in the source tree, so a run that updates the images writes over the files kept
// there, not over copies in a build folder.
const fs::path kGolden = fs::path(ORVIX_SOURCE_DIR) / "tools" / "editor" / "tests" / "golden";

// An editor window over a loaded model, run without a screen. Members are built in the order
// declared, so the virtual clock is in place before the plug-in is made and goes away after it.
// Tests switch pages with showPage, then look at the view objects or at the drawn pixels.
struct Editor {
    platform::Clock::VirtualScope clock;
    plugtest::TestPlugIn plugin;
    // Loads the model and hands it on to the constructor below. The load is an argument of that
    // call, so it runs before the virtual clock is set up.
    Editor(const ModelFiles& files, const char* description, bool open = true)
        : Editor(loadModel(files), description, open) {}
    // Takes over a model the caller has already loaded, so a test can add to it before the window
    // opens, as the meter test does with its internal banks.
    Editor(std::unique_ptr<CRemoteDevice> model, const char* description, bool open = true)
        : plugin(description, std::move(model)) {
        // An opened editor goes through the plug-in's own open call. Otherwise the description is
        // loaded straight into the window and no open call is sent, which is what the export test
        // uses.
        if (open)
            plugin.call(effEditOpen);
        else
            plugin.window->loadEditorXml();
    }
    // The page is its zero-based position in the "Val Editor Page" list, the same index the tests
    // use when they read that list's texts.
    void showPage(int page) {
        plugin.model->findParameter("OrvixControl/SelectedPage")->setValue(0, page, true);
        // The clock is moved on by hand so that timed work following the change gets its turn;
        // callers read visibility and pixels straight after this returns.
        clock.clock().advance(Millis(20));
    }
    // The pixels come from the frame's back buffer, which is what lets the tests look at a drawn
    // page without a screen. The pointer is borrowed: nothing here frees it.
    VSTGUI::COffscreenContext* pixels() { return plugin.window->getEditorFrame()->getBackBuffer(); }
};

// Compares the frame with its golden image; ORVIX_UPDATE_GOLDEN=1 writes the image instead.
void expectGolden(VSTGUI::COffscreenContext* image, const std::string& name) {
    const fs::path path = kGolden / name;
    // The variable counts by being set at all, so even a value of 0 switches to writing. In that
    // mode nothing is compared, and the check passes as long as the image can be written.
    if (std::getenv("ORVIX_UPDATE_GOLDEN")) {
        ASSERT_TRUE(image->writePNG(path.string()));
        return;
    }
    // A file that can't be opened gives no bytes and no error at this point; the loadPNG check
    // below is the one that reports the path.
    std::ifstream f(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    VSTGUI::CBitmap golden(1, 1);
    ASSERT_TRUE(golden.loadPNG(bytes.data(), bytes.size())) << path;
    // The sizes have to agree before the loop, which takes its bounds from the golden image and
    // reads the other one at the same coordinates. A failed ASSERT leaves this helper but not the
    // calling test, so the remaining golden cases still run.
    ASSERT_EQ(golden.getWidth(), image->getWidth());
    ASSERT_EQ(golden.getHeight(), image->getHeight());
    // Each unequal pixel adds one, so a mismatch gives a single failure with a count instead of
    // one for every pixel. There is no tolerance: one differing pixel is enough to fail.
    int differing = 0;
    for (int y = 0; y < golden.getHeight(); ++y)
        for (int x = 0; x < golden.getWidth(); ++x)
            differing += golden.getPixel(x, y) != image->getPixel(x, y);
    EXPECT_EQ(differing, 0) << name;
}

TEST(EditorPages, EachPageShowsByItsCondition) {
    Editor e(kFullModel, "editor.xml");
    EFrame* frame = e.plugin.window->getEditorFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->getWidth(), 907);
    CValueList* pages = e.plugin.model->findValueList("Val Editor Page");
    ASSERT_NE(pages, nullptr);
    for (int i = 0; i < pages->getCount(); ++i) {
        e.showPage(i);
        // Page views are tied to the list by name: the entry "Setup" belongs to the view "Page
        // Setup". Renaming one without the other fails here.
        const std::string shown = "Page " + pages->getInstance(0)->textAt(i);
        int visible = 0;
        for (EViewObject* v : e.plugin.views.allViews()) {
            const std::string name = v->getString("Name");
            // Searching backwards from position 0 can match at the start of the name and nowhere
            // else, so this is a prefix test. Views without a control have no visibility to check.
            if (name.rfind("Page ", 0) != 0 || !v->getControlEx()) continue;
            EXPECT_EQ(v->getControlEx()->isVisible(), name == shown) << name << " on " << shown;
            visible += v->getControlEx()->isVisible();
        }
        // The check in the loop can't notice a page without a view, since no name would match and
        // all views would rightly be hidden. The count catches that, and also two views sharing
        // one page name.
        EXPECT_EQ(visible, 1) << shown;
    }
}

TEST(EditorPages, EveryViewWhoseTypeHasAControlGetsOne) {
    // Checks both directions: a type whose table entry can create a control must have got one, and
    // a type without must have none.
    for (const auto& [files, description] :
         {std::pair<const ModelFiles&, const char*>{kFullModel, "editor.xml"},
          {kCompactModel, "editorGL.xml"}}) {
        SCOPED_TRACE(description);
        Editor e(files, description);
        std::set<std::string> classes;
        int controls = 0;
        for (EViewObject* v : e.plugin.views.allViews()) {
            // A type code without a table entry and an entry without a create function are treated
            // alike: the view is expected to have no control.
            const EControlKind* kind = findControlKind(v->getTypeCode());
            if (!kind || !kind->create) {
                EXPECT_EQ(v->getControl(), nullptr) << v->getString("Name");
                continue;
            }
            ASSERT_NE(v->getControl(), nullptr) << v->getString("Name") << " type " << v->getTypeCode();
            classes.insert(v->getControl()->getClassName());
            ++controls;
        }
        // With no views the loop would pass without checking anything, so at least one control has
        // to have been seen.
        EXPECT_GT(controls, 0);
        // The descriptions use the toolkit's controls, not one stand-in for all.
        for (const char* name : {"EKnob", "EMenu", "EButton", "ETextEdit"})
            EXPECT_TRUE(classes.count(name)) << name;
    }
}

// The texts a view can show: a static text its own, a button its two, a menu or value field every
// text of its parameter's values. Fields whose texts come from the unit at run time (patch names,
// search) are not known here.
std::vector<std::string> textsOf(EViewObject* v, CRemoteDevice* model) {
    std::vector<std::string> texts;
    const int type = v->getTypeCode();
    if (type == kTypeStaticText) {
        // A static text has no separate text property here: its Name is what gets measured.
        texts.push_back(v->getString("Name"));
    } else if (auto* button = dynamic_cast<EButton*>(v->getControl())) {
        // Buttons are recognised by the class of their control, not by type code, so all view
        // types that create an EButton are covered.
        texts = {button->getOnText(), button->getOffText()};
    } else if (type == kTypeMenu || type == kTypeTextEdit || type == kTypeTextSlider) {
        const std::string path = v->getString("Parameter");
        if (path.empty()) return texts;
        if (CParameter* p = model->findParameter(path)) {
            // An empty Part turns into 0 through atoi, so such a view is measured with the first
            // part's values.
            const int part = std::atoi(v->getString("Part").c_str());
            const int lo = p->getMin(part), hi = p->getMax(part);
            // Wide ranges are sampled to keep the test short. A range of 0 to 127 gives 127 / 4096
            // = 0, raised to step 1, so each value is taken; 0 to 16383 gives step 3.
            const int step = std::max(1, (hi - lo) / 4096);
            for (int value = lo; value <= hi; value += step)
                texts.push_back(p->textForValue(part, value));
            // Stepping can miss the top value: 0 to 8193 has step 2 and ends at 8192. With step 1
            // the last text is simply in the list twice, which does no harm.
            texts.push_back(p->textForValue(part, hi));
        }
    }
    return texts;
}

// Every text of every view fits its box in the view's font; table rows are a line apart and
// their columns hold a cell's label and text side by side.
TEST(EditorPages, EveryTextFitsItsView) {
    for (const auto& [files, description] :
         {std::pair<const ModelFiles&, const char*>{kFullModel, "editor.xml"},
          {kCompactModel, "editorGL.xml"}}) {
        SCOPED_TRACE(description);
        Editor e(files, description);
        // Used for measuring strings where a view has no bitmap font. Nothing is drawn on it, so
        // its size doesn't matter.
        VSTGUI::COffscreenContext measure(nullptr, 8, 8);
        // Misfits are collected as text and compared with an empty string at the end, so one run
        // lists all of them instead of stopping at the first.
        std::ostringstream misfits;
        int checked = 0;
        for (EViewObject* v : e.plugin.views.allViews()) {
            EControlEx* ex = v->getControlEx();
            auto* view = dynamic_cast<VSTGUI::CView*>(v->getControl());
            if (!ex || !view) continue;
            const VSTGUI::CRect box = view->getViewSize();
            // May be null; each measurement below then falls back to the offscreen context.
            EBitmapFont* font = ex->getFont(kRoleControlFont);
            if (auto* table = dynamic_cast<ETable*>(view)) {
                // Without a bitmap font the line height is taken from "Ag", which has both a tall
                // letter and one that goes below the baseline.
                const int line =
                    font ? font->getCharHeight() : static_cast<int>(measure.getStringHeight("Ag"));
                // With a 9-row font, rows 9 apart pass and rows 8 apart are listed as a misfit.
                if (table->rowHeight() < line)
                    misfits << v->getString("Name") << ": rows " << table->rowHeight() << " apart, lines "
                            << line << "\n";
                // A cell's label and text side by side.
                if (table->columnWidth() < table->labelWidth() + table->textWidth())
                    misfits << v->getString("Name") << ": columns " << table->columnWidth() << " wide, cells "
                            << table->labelWidth() + table->textWidth() << "\n";
                ++checked;
                continue;
            }
            for (const std::string& text : textsOf(v, e.plugin.model.get())) {
                if (text.empty()) continue;
                // In the fonts with cells 6 wide and 9 high, a text of five characters such as
                // "Setup" needs 30 x 9. A box of exactly that size passes, as the comparison below
                // is strict.
                const double w =
                    font ? font->getStringWidth(text.c_str()) : measure.getStringWidth(text.c_str());
                const double h = font ? font->getCharHeight() : measure.getStringHeight(text.c_str());
                ++checked;
                if (w > box.width() || h > box.height())
                    misfits << v->getString("Name") << ": \"" << text << "\" " << w << "x" << h << " in "
                            << box.width() << "x" << box.height() << "\n";
            }
        }
        // Guards against a lookup that quietly returns no texts, which would leave the misfit list
        // empty without having measured much.
        EXPECT_GT(checked, 500);
        EXPECT_EQ(misfits.str(), "");
    }
}

// The view of that name bound to a parameter (its label has the same name).
EViewObject* viewNamed(Editor& e, const std::string& name) {
    // The first match wins, and null is returned when there is none. Asking for a Parameter passes
    // over the label, and asking for a control lets callers cast it.
    for (EViewObject* v : e.plugin.views.allViews())
        if (v->getString("Name") == name && !v->getString("Parameter").empty() && v->getControl()) return v;
    return nullptr;
}

// The pixels of a view's box as drawn in the frame that have one of the colours.
int pixelsOf(Editor& e, EViewObject* v, std::initializer_list<VSTGUI::CColor> colours) {
    auto* view = dynamic_cast<VSTGUI::CView*>(v->getControl());
    // Views keep their boxes relative to a parent, while the back buffer is read in frame
    // coordinates, so the absolute box is needed. Right and bottom are exclusive in the loops.
    const VSTGUI::CRect box = e.plugin.window->getEditorFrame()->getAbsoluteViewRect(view);
    int n = 0;
    for (int y = int(box.top); y < int(box.bottom); ++y)
        for (int x = int(box.left); x < int(box.right); ++x)
            for (const VSTGUI::CColor& c : colours)
                n += e.pixels()->getPixel(x, y) == c;
    return n;
}

// A part's meter is dark while the part is silent and lights from the bottom up with its level.
TEST(EditorPages, AMeterAtRestIsDarkAndFollowsItsPartsLevel) {
    // These are compared for equality with drawn pixels, so giving the meter image other shades
    // means changing them here as well.
    const VSTGUI::CColor green{70, 200, 90, 255}, yellow{240, 200, 40, 255}, red{230, 60, 40, 255};
    for (const auto& [files, description] :
         {std::pair<const ModelFiles&, const char*>{kFullModel, "editor.xml"},
          {kCompactModel, "editorGL.xml"}}) {
        SCOPED_TRACE(description);
        // The level each part's meter shows is one of the parameters the model makes at its start.
        std::unique_ptr<CRemoteDevice> model = loadModel(files);
        // Has to run before the model moves into the Editor, so that the level parameter exists by
        // the time the window opens and its views look for it.
        CreateInternalBanks(model.get());
        Editor e(std::move(model), description);
        CParameter* level = e.plugin.model->findParameter("OrvixControl/MIDI Indicator");
        ASSERT_NE(level, nullptr);
        e.showPage(0);
        for (int part = 0; part < e.plugin.model->getPartCount(); ++part) {
            SCOPED_TRACE(part);
            // Parts count from 0 and the view names from 1: part 0 is shown by "Volume 1".
            EViewObject* meter = viewNamed(e, "Volume " + std::to_string(part + 1));
            ASSERT_NE(meter, nullptr);
            EXPECT_EQ(pixelsOf(e, meter, {green, yellow, red}), 0);
        }
        EViewObject* meter = viewNamed(e, "Volume 2");
        // Sets the level of part 1, which "Volume 2" shows, lets the window catch up, and returns
        // the green, yellow and red pixel counts in that order.
        auto at = [&](int value) {
            level->setPosition(1, value, false);
            e.clock.clock().advance(Millis(20));
            return std::array<int, 3>{pixelsOf(e, meter, {green}), pixelsOf(e, meter, {yellow}),
                                      pixelsOf(e, meter, {red})};
        };
        // Declarators are initialised left to right, so the readings are taken at 64, then 127,
        // then 0. The last one therefore also shows that a fully lit meter goes dark again.
        const auto half = at(64), full = at(127), silent = at(0);
        EXPECT_GT(half[0], 0);
        // About half of the 0 to 127 range must not reach red. Yellow at this level is left open,
        // so the test doesn't pin where green ends.
        EXPECT_EQ(half[2], 0);
        EXPECT_GE(full[0], half[0]);
        EXPECT_GT(full[1], 0);
        EXPECT_GT(full[2], 0);
        EXPECT_EQ(silent, (std::array<int, 3>{0, 0, 0}));
        // The other parts stayed dark.
        EXPECT_EQ(pixelsOf(e, viewNamed(e, "Volume 1"), {green, yellow, red}), 0);
    }
}

// The unit's operating system version and the one required are texts: the setup page draws them.
TEST(EditorPages, TheVersionFieldsDrawTheirTexts) {
    const VSTGUI::CColor value{255, 170, 40, 255}; // the value font's colour
    Editor e(kFullModel, "editor.xml");
    CValueList* pages = e.plugin.model->findValueList("Val Editor Page");
    int setup = -1;
    // The page is looked up by its text, so moving it within the list doesn't break the test; -1
    // remains if it is gone.
    for (int i = 0; i < pages->getCount(); ++i)
        if (pages->getInstance(0)->textAt(i) == "Setup") setup = i;
    ASSERT_GE(setup, 0);
    e.showPage(setup);
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {{"NXOS Version String", "5.1.6.12"}, {"NXOS Version Required", "5.1.7.00"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EViewObject* v = viewNamed(e, c.name);
        ASSERT_NE(v, nullptr);
        auto* field = dynamic_cast<ETextEdit*>(v->getControl());
        ASSERT_NE(field, nullptr) << v->getControl()->getClassName();
        EXPECT_EQ(pixelsOf(e, v, {value}), 0); // empty until the model writes it
        CParameter* p = e.plugin.model->findParameter(std::string("Internal System Info/") + c.name);
        // The text goes into entry 1 before the position moves there, so the field finds it in
        // place when it follows the change.
        p->getValueList(0)->setEntry(1, c.text, -1);
        p->setPosition(0, 1, false);
        e.clock.clock().advance(Millis(20));
        EXPECT_EQ(field->getDisplayText(), c.text);
        // Drawn: a few of the font's pixels for each character.
        EXPECT_GT(pixelsOf(e, v, {value}), 2 * static_cast<int>(std::strlen(c.text)));
    }
}

// Cases with the same description stand next to each other, so five images need two editors. Later
// pages are drawn in a window that has already shown earlier ones, and anything left over from
// those would count as differing pixels.
TEST(EditorPages, GoldenImages) {
    struct Case {
        const ModelFiles& files;
        const char* description;
        int page;
        const char* golden;
    } cases[] = {
        {kFullModel, "editor.xml", 0, "editor-easy.png"},
        {kFullModel, "editor.xml", 2, "editor-filters.png"},
        {kFullModel, "editor.xml", 10, "editor-librarian.png"},
        {kCompactModel, "editorGL.xml", 0, "editorGL-easy.png"},
        {kCompactModel, "editorGL.xml", 9, "editorGL-common.png"},
    };
    std::unique_ptr<Editor> e;
    for (const Case& c : cases) {
        if (!e || e->plugin.description != c.description) {
            // The new editor would be fully built before the assignment destroyed the old one, so
            // the old one has to go first.
            e.reset(); // one virtual clock at a time
            e = std::make_unique<Editor>(c.files, c.description);
        }
        e->showPage(c.page);
        expectGolden(e->pixels(), c.golden);
    }
}

// Saves the loaded views, reads the saved file into a second view manager, and compares the two by
// what each of them writes out.
TEST(EditorPages, AnExportReadsBackAsTheSameViews) {
    for (const auto& [files, description] :
         {std::pair<const ModelFiles&, const char*>{kFullModel, "editor.xml"},
          {kCompactModel, "editorGL.xml"}}) {
        SCOPED_TRACE(description);
        Editor e(files, description, false);
        // Set before saving, so that the window works with the test's own folder and not the
        // shipped resources.
        e.plugin.window->setResourceFolder(testsupport::root() + "/");
        ASSERT_TRUE(e.plugin.window->saveEditorXml());
        // Blank text nodes are dropped, so the indentation of the export doesn't end up between
        // the elements.
        xmlDocPtr doc = xmlReadFile(e.plugin.window->getExportPath().c_str(), nullptr,
                                    XML_PARSE_NOBLANKS | XML_PARSE_NONET);
        ASSERT_NE(doc, nullptr);
        EViewManager again;
        // The model is set before the views are loaded, so that their parameter names can be
        // looked up during loading.
        again.setModel(e.plugin.model.get());
        again.loadViews(Ardent::findXmlChild(xmlDocGetRootElement(doc), "Frame"));
        EXPECT_EQ(again.allViews().size(), e.plugin.views.allViews().size());
        // Both managers save into fresh, empty Frame elements, and the texts are compared. A
        // property lost or changed on the way through the file shows up as a difference, which the
        // view count alone wouldn't reveal.
        edtest::Doc first = edtest::newDoc("Frame"), second = edtest::newDoc("Frame");
        e.plugin.views.saveViews(edtest::root(first));
        again.saveViews(edtest::root(second));
        EXPECT_EQ(edtest::text(edtest::root(second)), edtest::text(edtest::root(first)));
        xmlFreeDoc(doc);
    }
}

} // namespace
