/*
 * Brings the program up in stages: the core and window objects, the base class's boot, the engine
 * description, the parameters added in code, then the editor description. A failed stage makes
 * boot return false before the start values are set. Parameters are found by path below
 * "ControlCenter" and new ones go into its "OrvixNX" set.
 */
#include "controlcenter/StartupApplication.h"

#include "base/Resource.h"
#include "controlcenter/Core.h"
#include "controlcenter/Domain.h"
#include "controlcenter/StringParameter.h"
#include "controlcenter/Window.h"

#include <string>

namespace Ardent {

using LogicEngine::Parameter;
using LogicEngine::StringParameter;

Parameter* StartupApplication::parameter(const char* path) const {
    // "Tabs/ActiveTab" is looked up as "ControlCenter/Tabs/ActiveTab"; before boot has made the
    // core the answer is null.
    return core_ ? core_->findParameter((std::string("ControlCenter/") + path).c_str()) : nullptr;
}

StringParameter* StartupApplication::addString(const char* name, int length, const char* text) {
    LogicEngine::Domain* domain = core_->findDomain("ControlCenter");
    LogicEngine::Set* set = domain ? domain->findSet("OrvixNX") : nullptr;
    // Checked before the allocation, so nothing is created without a set to put it in.
    if (!set) return nullptr;
    auto* s = new StringParameter;
    s->setString(text, length);
    s->setName(core_->pool(name));
    set->addParameter(s);
    return s;
}

void StartupApplication::addOwnParameters() {
    LogicEngine::Domain* domain = core_->findDomain("ControlCenter");
    LogicEngine::Set* set = domain ? domain->findSet("OrvixNX") : nullptr;
    if (!set) return;
    // The patch names of the chosen ROM bank; no bank is chosen without a unit.
    auto* patches = new Parameter;
    patches->setName(core_->pool("ROMTargetPatchSelect"));
    patches->setup(0, 127, 0, 0, nullptr, 1);
    // domain needs no check of its own: set can be non-null only when the domain was found.
    patches->setEnablingExpression(domain->findExpression("NotBusy"));
    set->addParameter(patches);
    addString("InstallText", 128, "");
    addString("InstallTextUserVersion", 64, "");
    addString("InstallTextOCCVersion", 64, "");
    const std::string version = std::string("Version ") + kProductVersion + "\nCopyright Ardent Derad";
    addString("VersionText", 256, version.c_str());
}

bool StartupApplication::boot(bool createWindow) {
    if (!core_) core_ = new LogicEngine::Core;
    // Comes after the core, whose pointer the window is given. Objects that already exist are
    // kept.
    if (!window_) window_ = new Window(this, core_);
    bool result = Application::boot(createWindow);
    if (result) {
        core_->init(65536);
        result = core_->load(IO::Resource("XML/Engine.xml"));
    }
    // Has to follow the engine load, which comes before the search for the domain and set, and
    // precede the editor load.
    addOwnParameters();
    if (result) result = getWindow()->loadEditor(IO::Resource("XML/Editor.xml"));
    if (!result) return false;
    // No unit: the selection page, empty.
    if (Parameter* p = parameter("Tabs/ActiveTab")) p->set(0, 4, 0);
    if (Parameter* p = parameter("SelectOrvix/NumOrvixes")) p->set(0, 0, 0);
    return true;
}

} // namespace Ardent
