/*
 * Adds the application's own parameters, value lists and conditions to a model and wires them to
 * each other. CreateInternalBanks() drives the helpers in a fixed order, since later steps find by
 * name what earlier ones registered: the librarian lists come before the patch parameters and
 * browsers, and the soft knobs before the host automation that may map to them. Much of what is
 * made or found is also kept in the model's InternalParameters, for direct access without a
 * lookup. The existing device parameters are looked up by name too, so they must be registered
 * beforehand.
 */
#include "model/Condition.h"
#include "model/HelpMenu.h"
#include "model/InternalParameterFactory.h"
#include "model/ModelDescriptor.h"
#include "model/Parameter.h"
#include "model/ParameterBank.h"
#include "model/PreferenceStore.h"
#include "model/RemoteDevice.h"
#include "model/RemoteTemplateStore.h"
#include "model/RepositoryInterface.h"
#include "model/SectionCounterParameter.h"
#include "model/SoftknobHandler.h"
#include "model/SoftknobManager.h"
#include "model/StringParameter.h"
#include "model/ValueList.h"

#include <string>

namespace {

// Set to 0 for every part while the banks are built, so links start switched off.
const char* const kLinkParameters[] = {"OrvixControl Links/Filter Link", "OrvixControl Links/Vocoder Link",
                                       "OrvixControl Links/LFO1 Mod Link",
                                       "OrvixControl Links/LFO2 Mod Link"};

// With parameter mapping on, part p's host indexes 6p .. 6p+5 stand for these.
const char* const kMappedParameters[] = {
    "Filter 1/Cutoff",      "Filter 1/Resonance",   "Oscillators/Volume+Saturation",
    "Softknobs/Softknob 1", "Softknobs/Softknob 2", "Softknobs/Softknob 3"};

// The librarian lists the browsers and the patch menus show.
struct LibrarianList {
    // The name the list is registered under, and by which findValueList() gets it back.
    const char* name;
    // Ties the list to its librarian content when the factory attaches it.
    int32_t id;
};
// Several of these names are repeated as literals in the findValueList() calls below; a renamed
// list must be renamed there too, or its parameter ends up without a list.
const LibrarianList kLibrarianLists[] = {{"REPLIST_LIBRARIES_AND_BANKS", 3},
                                         {"REPLIST_LIBRARIES_AND_BANKS_ACCEPTING_TARGETS", 4},
                                         {"REPLIST_SINGLES_LOAD", 1},
                                         {"REPLIST_SINGLES_SAVE", 2}};

// What every internal parameter goes through: bound to its list, added to its set, registered.
// The set resets the display names, so the long one is given afterwards.
void place(CRemoteDevice* model, CParameterBank* set, CParameter* parameter, CValueList* list = nullptr,
           const char* altPathName = nullptr) {
    // A failed findValueList() may be passed straight in: with a null list the parameter is still
    // added and registered, just not bound.
    if (list) parameter->setValueList(list);
    set->addParameter(parameter);
    model->registerParameter(set->getName(), parameter);
    if (altPathName) parameter->setAltPathName(altPathName);
}

// The set is registered while still empty, and the caller fills it afterwards through the returned
// pointer.
CParameterBank* newSet(CRemoteDevice* model, const char* name) {
    auto* set = new CParameterBank(name);
    model->registerParameterBank(set);
    return set;
}

// The result belongs to no set yet; the caller still has to add and register it, which place()
// does in one go.
CParameter* plainParameter(const char* name, int max, bool perPart) {
    auto* parameter = new CParameter();
    parameter->init(name, 0, max, 0, perPart, -1);
    return parameter;
}

// Makes a condition with a single test. The test is added before registration, so the model
// receives the condition complete.
void addCondition(CRemoteDevice* model, const char* name, bool inverted, bool allTests, CParameter* tested,
                  int type, int min, int max) {
    auto* condition = new CCondition();
    condition->init(name, inverted, allTests);
    condition->addTest(tested, type, min, max);
    model->registerCondition(condition);
}

// Makes one browser as a pair: a parameter that selects the bank and a table that follows it. The
// undo and current patch parameters are shared by both browsers, while bank and table are separate
// for each index.
void buildBrowser(CRemoteDevice* model, int index, CParameter* currentPatch, CParameter* panelPart,
                  CParameter* undo) {
    CInternalParameterFactory& factory = *model->getInternalParameterFactory();
    const std::string name = "Browser " + std::to_string(index);
    CParameterBank* set = newSet(model, name.c_str());
    CParameter* bank = factory.makeCurrentBank(model);
    place(model, set, bank, model->findValueList("REPLIST_LIBRARIES_AND_BANKS"), "*.--");
    CParameter* table = factory.makeCurrentSelectedBank(model, currentPatch, panelPart);
    auto& internal = model->getInternalParameters();
    // Stored by browser index, so index must stay within these arrays; the callers pass 0 and 1.
    internal.selectedBanks[size_t(index)] = bank;
    internal.bankTables[size_t(index)] = table;
    factory.pairBrowser(bank, table);
    // The table has to listen before the starting bank is set further down, or it would miss that
    // change.
    bank->addListener(table);
    place(model, set, table, nullptr, "*.--");

    // Browser 1 starts one position further; then the bank it showed last time.
    bank->setPosition(0, index, true);
    // Each browser remembers its bank under its own key. The stored path is applied after the
    // position, so it has the last word on the bank shown.
    const char* preference = index == 0 ? "BrowserBank0Path" : "BrowserBank1Path";
    const char* fallback = index == 0 ? "0" : "Orvix NX/RAM A";
    bank->setValueFromText(0, model->getPreferences()->getString(preference, fallback), true);
    if (undo) {
        // The table is both told which parameter is undo and made its listener, so it can react
        // when undo changes.
        factory.setUndoParameter(table, undo);
        undo->addListener(table);
    }
}

// Works in two passes over the same handlers: the first registers each knob and gives it its
// selector, the second adds the conditions that enable it. Both count from 1 in list order, so the
// first handler belongs to "Destination 1" in each pass.
void buildSoftknobs(CRemoteDevice* model) {
    CParameterBank* set = newSet(model, "Softknobs");
    CSoftknobManager* manager = model->getSoftknobManager();
    int n = 1;
    for (CSoftknobHandler* handler : manager->getHandlers()) {
        model->registerParameter(set->getName(), handler);
        set->addParameter(handler);
        // Registered under the full name, shown under the bare one.
        handler->setPathName(handler->getName());
        // Must follow addParameter(), which resets the display names.
        handler->setAltPathName(handler->getName());
        handler->setSelector(model->findParameter("Soft Knobs/Destination " + std::to_string(n++)));
    }
    manager->handOverHandlers();

    // Each knob follows whether it has a destination.
    n = 1;
    // The counter was restarted just above; without that, the conditions would test the
    // destinations after the last knob's.
    for (CSoftknobHandler* handler : manager->getHandlers()) {
        const std::string number = std::to_string(n++);
        CParameter* destination = model->findParameter("Soft Knobs/Destination " + number);
        // A knob whose destination parameter does not exist gets no condition at all.
        if (!destination) continue;
        auto* condition = new CCondition();
        condition->init("OrvixControl/Softknob" + number + " Enabled", false, false);
        // Destination 0 lies outside 1 to 127, so the knob counts as not enabled; destination 5
        // lies inside and enables it.
        condition->addTest(destination, ConditionTest::Inside, 1, 127);
        condition->addListener(handler);
        model->registerCondition(condition);
    }
}

// Sets up the template store with its parameters, then the two parameters that list template
// files. Those file parameters go into the repository actions set handed in, not into the set made
// here.
void buildRemoteTemplates(CRemoteDevice* model, CParameterBank* actions) {
    CInternalParameterFactory& factory = *model->getInternalParameterFactory();
    CParameterBank* set = newSet(model, "Remote Templates");
    CRemoteTemplateStore* store = factory.makeRemoteTemplates(model);
    model->getInternalParameters().remoteTemplates = store;
    // The selection is a zero-based index, so its maximum is one less than the number of
    // templates.
    store->init("Selected Template", 0, CRemoteTemplateStore::kTemplates - 1, 0, false, -1);
    model->registerParameter(set->getName(), store);
    set->addParameter(store);
    store->buildParameters();
    // Looked up after buildParameters(), so parameters made by the store can be found. If the
    // parameter or its list is missing, the binding is skipped.
    CParameter* behaviour = model->findParameter("Remote Templates/Knob Behaviour");
    CValueList* behaviours = model->findValueList("Val Remote Template Knob Behaviours");
    if (behaviour && behaviours) behaviour->setValueList(behaviours);
    // Read after the parameters are built and bound, so that the cache meets a finished set.
    store->readCache();

    // The template files of the librarian: loadable ones, and the ones (and folders) that take a save.
    struct FileParameter {
        const char* name;
        const char* list;
        int32_t id;
        CParameter* parameter = nullptr;
        CValueList* values = nullptr;
    } files[] = {
        {"Load Template File", "Load Template File List", CRepositoryInterface::kTemplateFileList},
        {"Save Template File", "Save Template File List", CRepositoryInterface::kTemplateTargetList}};
    // Separate passes instead of one loop: both parameters and both lists exist and are registered
    // before anything is attached, and everything is attached before the librarian gets its first
    // listener.
    for (FileParameter& f : files) {
        f.parameter = factory.makeRepositoryParameter(model);
        f.parameter->init(f.name, 0, 0, 0, false, -1);
        f.values = factory.makeRepositoryValueList(model, f.list);
        model->registerValueList(f.values);
        place(model, actions, f.parameter, f.values);
    }
    for (FileParameter& f : files)
        factory.attachParameter(f.parameter, f.id);
    for (FileParameter& f : files)
        factory.attachValueList(f.values, f.id);
    for (FileParameter& f : files)
        if (CRepositoryListNotificationListener* listener = factory.listListenerOf(f.parameter))
            model->getLibrarian()->addListListener(f.id, listener);
}

// The two ways of binding exclude each other: without parameter mapping the model reads its own
// automation list, with it the fixed table is used.
void bindHostAutomation(CRemoteDevice* model) {
    const int parts = model->getPartCount();
    if (!model->getUseParameterMapping()) {
        model->readAutomationList();
        return;
    }
    // Taken from the table, so adding a name there shifts the host indexes of all later parts:
    // with seven names, part 1 would start at 7 instead of 6, and automation recorded by a host
    // would reach other parameters.
    constexpr int kPerPart = int(sizeof kMappedParameters / sizeof kMappedParameters[0]);
    // For part 2 and i = 1 the host index is 6 * 2 + 1 = 13, which stands for the resonance of
    // filter 1 on part 2 (counted from 0).
    for (int part = 0; part < parts; ++part)
        for (int i = 0; i < kPerPart; ++i)
            model->getAutomation().bindParameter(kPerPart * part + i,
                                                 model->findParameter(kMappedParameters[i]), part);
}

} // namespace

void CreateInternalBanks(CRemoteDevice* model) {
    // A null model is ignored. With a model, its factory and preference store must already exist,
    // since both are dereferenced here.
    if (!model) return;
    CInternalParameterFactory& factory = *model->getInternalParameterFactory();
    CRemoteDevice::InternalParameters& internal = model->getInternalParameters();
    CPreferenceStore& preferences = *model->getPreferences();
    // May be null. The context menu, the MIDI indicator and the section lock indicator are then
    // left out, and the activity meters are switched off.
    CParameterBank* own = model->findParameterBank("OrvixControl");

    model->setControlVersionParameters();

    // Done first because the patch parameters and the browsers look these lists up by name.
    for (const LibrarianList& list : kLibrarianLists) {
        CValueList* values = factory.makeRepositoryValueList(model, list.name);
        factory.attachValueList(values, list.id);
        model->registerValueList(values);
    }

    CParameterBank* actions = newSet(model, "Repository Actions");
    // Made before the browsers, whose tables are created with it.
    CParameter* currentPatch = factory.makeCurrentPatch(model);
    currentPatch->setMidiQueue(model->getFromHostQueue());
    place(model, actions, currentPatch, model->findValueList("REPLIST_SINGLES_LOAD"), "*Loaded Patch");
    internal.currentPatch = currentPatch;
    CParameter* saveAction = factory.makeCurrentPatchSaveAction(model);
    place(model, actions, saveAction, model->findValueList("REPLIST_SINGLES_SAVE"), "*Last Saved Patch");
    // One undo parameter serves both browsers; each table listens to it.
    CParameter* undo = plainParameter("Undo", 1, false);
    place(model, actions, undo);

    CParameter* panelPart = model->findParameter("Multi Parameters/Panel Part");
    buildBrowser(model, 0, currentPatch, panelPart, undo);
    buildBrowser(model, 1, currentPatch, panelPart, undo);

    buildSoftknobs(model);

    internal.panelPart = panelPart;
    // These names count from 0 ("Value Softknob0"), while the destinations of the soft knobs count
    // from 1. A parameter that is not found is stored as null, so readers of the array must check.
    for (size_t i = 0; i < internal.softknobValues.size(); ++i) {
        CParameter* value =
            model->findParameter("Global Soft Knob Configuration/Value Softknob" + std::to_string(i));
        internal.softknobValues[i] = value;
        if (value) value->addListener(model);
    }

    if (own) {
        CParameter* menu = factory.makeContextMenu(model);
        menu->init("Context Menu", 0, 1, 0, false, -1);
        // The list is registered and bound without entries; nothing in this function fills it.
        auto* menuList = new CValueList("Context Menu List");
        model->registerValueList(menuList);
        place(model, own, menu, menuList);
    }

    buildRemoteTemplates(model, actions);

    for (int part = 0; part < model->getPartCount(); ++part)
        for (const char* link : kLinkParameters)
            model->setParameterValue(link, part, 0, true);

    // Comes after buildSoftknobs(), because with mapping on three of the six names per part are
    // looked up in the Softknobs set.
    bindHostAutomation(model);

    auto* search = new CStringParameter();
    search->init("Search", 0, 0, 0, false, -1);
    internal.search = search;
    actions->addParameter(search);
    // The model listens itself, so a change of the search text reaches it directly.
    search->addListener(model);
    model->registerParameter(actions->getName(), search);

    // Without the category list there is neither a filter parameter nor its two conditions, and
    // internal.categoryFilter is not set here.
    if (CValueList* categories = model->findValueList("Val Name Category Filter")) {
        CParameter* category = plainParameter("Category Filter", 22, false);
        internal.categoryFilter = category;
        category->setValueList(categories);
        actions->addParameter(category);
        category->addListener(model);
        model->registerParameter(actions->getName(), category);
        // This condition and the next one run the same test, equal to 0, but this one is inverted:
        // at category 0 "Not Selected" holds, at category 5 "Selected" does.
        addCondition(model, "OrvixControl/Browser/Category Filter Selected", true, true, category,
                     ConditionTest::Equal, 0, 0);
        addCondition(model, "OrvixControl/Browser/Category Filter Not Selected", false, false, category,
                     ConditionTest::Equal, 0, 0);
    }

    model->setActivityMetersShown(preferences.getBool("ShowMIDIActivityMeters", true));
    if (own) {
        // Kept per part, so every part shows its own activity, from 0 to 127.
        CParameter* indicator = plainParameter("MIDI Indicator", 127, true);
        place(model, own, indicator);
        internal.activity = indicator;
    } else {
        // Overrides the preference read above, since no indicator exists to show the activity; it
        // therefore has to come after that call.
        model->setActivityMetersShown(false);
    }

    internal.directMonitoring = model->findParameter("OrvixControl/Direct Monitoring");
    if (internal.directMonitoring) internal.directMonitoring->addListener(model);

    // Model id 1 has its output selectors under names with a "gl " prefix.
    const bool compact = model->getModelId() == 1;
    model->setOutputSelectParameters(
        model->findParameter(compact ? "Multi Part Parameter/gl Output Select Control2"
                                     : "Multi Part Parameter/Output Select Control2"),
        model->findParameter(compact ? "Multi Part Parameter/gl Output Select Control3"
                                     : "Multi Part Parameter/Output Select Control3"));

    if (own) {
        auto* indicator = new CSectionCounterParameter();
        indicator->init("Global Section Lock Indicator", 0, 1, 0, false, -1);
        place(model, own, indicator);
        // All section parameters report to this single indicator, so a change in any of them
        // reaches it.
        for (CParameter* section : model->getSectionParameters())
            section->addListener(indicator);
    }

    // The files are probed once, here; a video installed later does not change the menu built
    // below.
    const std::array<bool, kHelpVideos> videos = findHelpVideos();
    internal.helpMenu = model->findParameter("OrvixControl/Help Menu");
    if (internal.helpMenu) {
        std::unique_ptr<CValueList> list =
            buildHelpMenuList(model->getModelId(), videos, model->getOwnsSequencerInfo());
        // The raw pointer must be taken before the next line moves the list away, as list.get()
        // would return null afterwards. The model then owns the list and has to keep it for as
        // long as the menu uses it.
        internal.helpMenu->setValueList(list.get());
        model->setHelpMenuList(std::move(list));
        internal.helpMenu->addListener(model);
    }

    // Comes last, when all parameters and listeners set up above are in place.
    model->updateCommunicationStatus();
}
