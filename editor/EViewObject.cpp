/*
 * Ties the attributes of a view object to one live control. The type decides which attributes
 * exist; createControl has the kind for that type make the control, binds its parameters and
 * condition, and then applies the attributes. control_ and controlEx_ refer to the same control,
 * the second being null when it is no EControlEx, and releaseControl resets both. The two free
 * functions at the end convert between value and text, with the view handed in as user data.
 */
#include "editor/EViewObject.h"

#include "editor/EBitmapFont.h"
#include "editor/EBitmapManager.h"
#include "editor/EControlEx.h"
#include "editor/EControlFactory.h"
#include "editor/EEditorInterface.h"
#include "editor/EditorTables.h"
#include "model/Condition.h"
#include "model/Parameter.h"
#include "model/ParameterInstance.h"
#include "model/RemoteDevice.h"
#include "model/TextValueTable.h"

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <vector>

using namespace VSTGUI;

namespace {

bool isTextBearing(int type) {
    switch (type) {
    case kTypeMenu:
    case kTypeHierarchicMenu:
    case kTypePatchSaveMenu:
    case kTypeTextEdit:
    case kTypeTextSlider:
    case kTypeNameEdit:
    case kTypeSearchEdit:
    case kTypeStaticText:
    case kTypeButton:
    case kTypeURLButton:
    case kTypeKickButton:
    case kTypeDblClkButton:
    case kTypeIncButton:
    case kTypeDecButton:
    case kTypeRadioButton:
        return true;
    default:
        return false;
    }
}

// Whether the type has the bitmap or font of that role.
bool hasRole(int type, int role) {
    // Has to come before the next test, which would give containers each background role up to
    // kRoleHoverBack.
    if (type == kTypeContainer || type == kTypePatchContainer) return role == kRoleNormalBack;
    // This test and the range for kTypeArpEdit depend on the numeric order of the role constants,
    // so a role inserted between them can change both.
    if (role <= kRoleHoverBack) return true;
    switch (type) {
    case kTypeMenu:
    case kTypeHierarchicMenu:
    case kTypePatchSaveMenu:
    case kTypeTextEdit:
    case kTypeTextSlider:
    case kTypeNameEdit:
    case kTypeSearchEdit:
    case kTypeStaticText:
    case kTypeButton:
    case kTypeKickButton:
    case kTypeDblClkButton:
    case kTypeURLButton:
        return role == kRoleControlFont || role == kRoleDisabledFont;
    case kTypePatchBrowser:
    case kTypeRemoteBrowser:
        return role == kRoleControlFont || role == kRoleDisabledFont || role == kRoleSelectedFont;
    case kTypeADSTREnvelope:
    case kTypeLP4Response:
    case kTypeBP4Response:
    case kTypeHP4Response:
    case kTypeBS4Response:
        return role == kRoleNormalFore || role == kRoleNormalHandle || role == kRoleHorizontalHandle ||
               role == kRoleVerticalHandle;
    case kTypeVUSlider:
        return role == kRoleNormalHandle;
    case kTypeArpEdit:
        return role >= kRoleNormalFore && role <= kRoleHoverFore;
    default:
        return false;
    }
}

CRect toCRect(const EFloatRect& r) {
    return CRect(r.left, r.top, r.right, r.bottom);
}

// "." is the decimal point whatever the process's locale says.
locale_t cLocale() {
    static locale_t l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return l;
}

} // namespace

EViewObject::EViewObject(const std::string& type) : EObject(type) {}

EViewObject::~EViewObject() {
    releaseControl();
}

EViewPrototype::EViewPrototype() : EViewObject("Knob") {
    declareAttributes();
    declareTypeAttributes();
}

int EViewObject::getTypeCode() const {
    // Asked for every view on every parameter change: the name lookup is done once per type.
    if (!typeCodeValid_ || typeCodeRevision_ != typeRevision()) {
        typeCode_ = controlTypeCode(getType());
        typeCodeRevision_ = typeRevision();
        typeCodeValid_ = true;
    }
    return typeCode_;
}

int EViewObject::subImageCount(double bitmapHeight, double viewHeight, bool hasBitmap) {
    if (!hasBitmap) return 1;
    // The view height loses its fraction before the division: a bitmap of 400 and a view of 40.9
    // give 400 / 40 = 10 images, where 40.9 would give 9. A bitmap lower than the view gives 0.
    const int height = static_cast<int>(viewHeight);
    // Keeps a view lower than one pixel from dividing by zero; the count is then the bitmap's
    // height, as if each image were one pixel high.
    if (height == 0) return static_cast<int>(bitmapHeight);
    return static_cast<int>(bitmapHeight / height);
}

void EViewObject::copyFrom(const EObject& other) {
    EObject::copyFrom(other);
    control_ = nullptr;
    controlEx_ = nullptr;
    textTable_ = nullptr;
}

void EViewObject::copyFromPrototype(const EViewObject& other) {
    EObject::copyFrom(other);
    control_ = nullptr;
    controlEx_ = nullptr;
    textTable_ = other.textTable_;
}

void EViewObject::declareAttributes() {
    setString("Name", "View 1");
    setString("Parameter", "");
    setString("Condition", "");
    // -1 means no fixed part: updateControlStates and viewValueToString then use the part the
    // editor shows.
    setEnum("Part", -1, nullptr);
    setBool("Enabled", true);
    setEnum("Tag", 0, nullptr);
    setEnum("Style", 0, nullptr);
    setBool("Transparent", true);
    setRect("Size", EFloatRect{0, 0, 40, 40});
    setColor("ForeColor", MakeCColor(0, 0, 0, 255));
    setColor("BackColor", MakeCColor(255, 255, 255, 255));
    setString("NormalBack", "");
    setString("DisabledBack", "");
    setString("NormalFore", "");
    setString("DisabledFore", "");
    setString("TextValueTable", "");
}

void EViewObject::declareBitmapAttributes() {
    const int type = getTypeCode();
    for (int role = 0; role < kRoleCount; ++role) {
        if (hasRole(type, role))
            setString(kBitmapRoleNames[role], "");
        else
            removeString(kBitmapRoleNames[role]);
    }
}

void EViewObject::declareTypeAttributes() {
    declareBitmapAttributes();
    const int type = getTypeCode();
    if (type == kTypeRadioButton || type == kTypeURLButton)
        setEnum("OnValue", 1, nullptr);
    else
        removeEnum("OnValue");
    if (isTextBearing(type)) {
        setEnum("Align", 64, &labelPosTable());
        setEnum("FontStyle", 0, &labelFontStyleTable());
        setEnum("FontSize", 0, nullptr);
        setBool("Shadow", true);
    } else {
        removeEnum("Align");
        removeEnum("FontStyle");
        removeEnum("FontSize");
        removeBool("Shadow");
    }
}

void EViewObject::updateString(const std::string& name, const std::string& value) {
    // The base call comes first, so that the attributes declared below are those of the new type
    // and not the former one.
    EObject::updateString(name, value);
    if (name == "Type") declareTypeAttributes();
}

bool EViewObject::readXML(xmlNodePtr element) {
    if (!element || element->type != XML_ELEMENT_NODE || !element->name) return false;
    // Tested before the base reads anything, so an unknown element leaves the view as it was.
    if (controlTypeCode(reinterpret_cast<const char*>(element->name)) < 0) return false;
    return EObject::readXML(element);
}

int EViewObject::textValueCount() const {
    return textTable_ ? textTable_->getCount() : 0;
}
std::string EViewObject::textAt(int position) const {
    return textTable_ ? textTable_->textAt(position) : "";
}
std::string EViewObject::textForValue(int value) const {
    return textTable_ ? textTable_->textForValue(value) : "";
}
int EViewObject::valueAt(int position) const {
    // Without a table, position and value are the same number: 5 gives 5 both ways.
    // positionOfValue also lifts negative values, so -3 becomes position 0.
    return textTable_ ? textTable_->valueAt(position) : position;
}
int EViewObject::positionOfValue(int value) const {
    if (textTable_) return textTable_->positionOfValue(value);
    return value < 0 ? 0 : value;
}
bool EViewObject::valueForText(const std::string& text, int& value) const {
    return textTable_ && textTable_->valueForText(text, value);
}
bool EViewObject::positionForText(const std::string& text, int& position) const {
    return textTable_ && textTable_->positionForText(text, position);
}

CView* EViewObject::createControl(CFrame* frame, CControlListener* listener, CRemoteDevice* model,
                                  CNotificationListener* notifications, EBitmapManager* bitmaps) {
    const int type = getTypeCode();
    const EControlKind* kind = findControlKind(type);
    if (!kind) return nullptr;
    const EFloatRect size = getRect("Size");
    EBitmap* background = bitmaps ? bitmaps->getBitmap(getString("NormalBack")) : nullptr;
    EControlArgs args{
        *this,
        type,
        toCRect(size),
        frame,
        listener,
        getEnum("Tag"),
        getEnum("Style"),
        getColor("ForeColor"),
        getColor("BackColor"),
        background,
        subImageCount(background ? background->getHeight() : 0, size.bottom - size.top, background),
        static_cast<CCoord>(static_cast<int>(size.bottom - size.top))};
    CView* control = kind->create ? kind->create(args) : nullptr;
    if (!control) return nullptr;
    control_ = control;
    controlEx_ = dynamic_cast<EControlEx*>(control);
    // Takes the view's own reference beside the one from creation. buildControls drops one of the
    // two, and releaseControl later gives up the one that is left.
    control->remember();
    bindParameters(model, notifications);
    bindCondition(model, notifications);
    // Browsers get a first refresh here, for part 0; the other kinds wait for updateControlStates,
    // which passes the part on show.
    if ((type == kTypePatchBrowser || type == kTypeRemoteBrowser) && kind->refresh)
        kind->refresh(control, model, 0);
    applyAttributes(bitmaps);
    return control;
}

void EViewObject::applyAttributes(EBitmapManager* bitmaps) {
    const int type = getTypeCode();
    const EControlKind* kind = findControlKind(type);
    if (!control_ || !kind) return;
    const CRect size = toCRect(getRect("Size"));
    EBitmap* background = bitmaps ? bitmaps->getBitmap(getString("NormalBack")) : nullptr;
    control_->setViewSize(size, true);
    // VSTGUI keeps the mouse area apart from the view size, so a resized control would otherwise
    // still react in its old rectangle.
    control_->setMouseableArea(size);
    control_->setBackground(background);
    control_->setTransparency(getBool("Transparent"));
    control_->setMouseEnabled(getBool("Enabled"));
    if (auto* container = dynamic_cast<CViewContainer*>(control_))
        container->setBackgroundColor(getColor("BackColor"));
    // Runs after the common settings, so what a kind sets here has the last word over them; the
    // role bitmaps and fonts follow.
    if (kind->style)
        kind->style(EStyleArgs{*this, type, size, getEnum("Style"), getColor("ForeColor"),
                               getColor("BackColor"), background, bitmaps},
                    control_);
    if (!controlEx_) return;
    // Looked up without a key or a copy made per role: an editor's first open applies some 1,400
    // controls' sixteen roles, most of them absent.
    static const std::vector<std::string> keys(kBitmapRoleNames, kBitmapRoleNames + kRoleCount);
    static const std::string none;
    // Each role is set on every pass, also one the type lacks, so a slot does not keep what an
    // earlier pass put there.
    for (int role = 0; role < kRoleCount; ++role) {
        const auto it = strings().find(keys[size_t(role)]);
        const std::string& name = it == strings().end() ? none : it->second;
        // The role's name decides which lookup is used, so a font role added to the table must
        // have Font in its name.
        if (std::strstr(kBitmapRoleNames[role], "Font"))
            controlEx_->setFont(role, bitmaps ? bitmaps->getBitmapFont(name) : nullptr);
        else
            controlEx_->setBitmap(role, bitmaps ? bitmaps->getBitmap(name) : nullptr);
    }
}

void EViewObject::bindParameters(CRemoteDevice* model, CNotificationListener* notifications) {
    if (!control_ || !model || !notifications) return;
    const std::string path = getString("Parameter");
    CParameter* main = model->findParameter(path);
    const int part = getEnum("Part");
    if (controlEx_) {
        // The listener leaves the old parameter before the new one is stored, because getParameter
        // is the record of where it was added. Binding again to the same parameter removes and
        // then adds it, so it is not entered a second time.
        if (CNotificationCaster* old = controlEx_->getParameter()) old->removeListener(notifications);
        controlEx_->setPart(part);
        controlEx_->setParameter(main);
        if (main) main->addListener(notifications);
    }
    if (auto* control = dynamic_cast<CControl*>(control_); control && main) {
        // The part on show is not known here, so -1 reads part 0; updateControlStates sets the
        // step again for the right part.
        CParameterInstance* instance = main->getInstance(part < 0 ? 0 : part);
        // A parameter without range keeps the control's step (one notch would cross it all).
        if (instance && instance->getRange() > 0) control->setWheelInc(1.f / instance->getRange());
    }
    const int type = getTypeCode();
    const EControlKind* kind = findControlKind(type);
    if (!kind || !kind->bindSiblings) return;
    const int count = kind->siblingCount ? kind->siblingCount(control_) : 0;
    kind->bindSiblings(*this, control_, resolveSiblings(siblingParameterNames(type, path, count), model),
                       notifications);
}

void EViewObject::bindCondition(CRemoteDevice* model, CNotificationListener* notifications) {
    if (!control_ || !model || !notifications || !controlEx_) return;
    CCondition* condition = model->findCondition(getString("Condition"));
    if (auto* old = static_cast<CCondition*>(controlEx_->getUserData())) old->removeListener(notifications);
    // Null is stored when the name finds no condition, and updateControlStates then leaves the
    // visibility alone.
    controlEx_->setUserData(condition);
    if (condition) condition->addListener(notifications);
}

void EViewObject::releaseControl() {
    // Children first: taking down a container's control could otherwise destroy controls that the
    // child views still point to.
    for (size_t i = 0; i < childCount(); ++i)
        if (auto* child = dynamic_cast<EViewObject*>(childAt(i))) child->releaseControl();
    if (control_) {
        CView* parent = control_->getParentView();
        // The static_cast needs this test, since a parent view is known here only as a CView.
        // Passing true makes removeView drop the reference too, where the other branch calls
        // forget itself.
        if (parent && parent->notify(nullptr, kMsgCheckIfViewContainer) == kMessageNotified)
            static_cast<CViewContainer*>(parent)->removeView(control_, true);
        else
            control_->forget();
    }
    // Makes a repeated call do nothing more to the control, as when the manager releases all views
    // and deletes them afterwards.
    control_ = nullptr;
    controlEx_ = nullptr;
}

bool viewValueToString(float value, char out[256], void* userData) {
    auto* view = static_cast<EViewObject*>(userData);
    CView* control = view ? view->getControl() : nullptr;
    EControlEx* ex = view ? view->getControlEx() : nullptr;
    EEditorInterface* editor = editorOf(control);
    auto* parameter = ex ? dynamic_cast<CParameter*>(ex->getParameter()) : nullptr;
    if (ex && editor && parameter) {
        int part = ex->getPart();
        if (part == -1) part = editor->getCurrentPart();
        // The text comes from the parameter's state for the resolved part; the value passed in is
        // not used here.
        const std::string text = parameter->getValueText(part);
        if (text.size() < 256) std::snprintf(out, 256, "%s", text.c_str());
        return true;
    }
    if (control && control->isTypeOf("ETextEdit") && !control->isTypeOf("ETextSlider")) {
        if (auto* source = dynamic_cast<ETextSource*>(control)) {
            std::snprintf(out, 256, "%.255s", source->currentText().c_str());
            return true;
        }
    }
    // Rounds to a whole number and pads it to three characters: 12.4 becomes 12 with one space
    // before it, and 100 stays 100.
    std::snprintf(out, 256, "%3.f", value);
    return true;
}

bool viewStringToValue(const char* text, float& out, void* userData) {
    auto* view = static_cast<EViewObject*>(userData);
    CView* control = view ? view->getControl() : nullptr;
    EEditorInterface* editor = editorOf(control);
    if (view && view->getControlEx() && editor) {
        if (CParameterInstance* instance = editor->getInstanceForControl(dynamic_cast<CControl*>(control))) {
            out = instance->normalizedForText(text ? text : "");
            return true;
        }
    }
    // The result is true even when nothing was read; out then keeps the value the caller put in.
    if (!text) return true;
    char* end = nullptr;
    const double v = strtod_l(text, &end, cLocale());
    // end equals text when no number was found: "0.5 dB" gives 0.5, while "abc" leaves out as it
    // was.
    if (end != text) out = static_cast<float>(v);
    return true;
}
