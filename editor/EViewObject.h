// The description of one control of the editor window: its type (the element name), place and
// size, colours, bitmaps and bitmap fonts by role, texts, the parameter it edits, the part it
// edits it for (-1: the part the editor shows) and the condition that shows it. The attribute set
// depends on the type: reading an element first turns the object into that type, so an attribute
// the type does not have is neither read nor written.
//
// The view object later makes its control (createControl), binds it (bindParameters,
// bindCondition), styles it (applyAttributes) and lets it go (releaseControl).
#pragma once

#include "editor/EObject.h"

namespace VSTGUI {
class CControlListener;
class CFrame;
class CView;
} // namespace VSTGUI

class CNotificationListener;
class CRemoteDevice;
class CTextValueTable;
class EBitmapManager;
class EControlEx;

class EViewObject : public EObject {
public:
    // Releases the control first.
    ~EViewObject() override;

    // Copies the maps; control, control extension and text table become null.
    void copyFrom(const EObject& other) override;
    void declareAttributes() override;
    // Only an element named after a view type; any other leaves the object untouched.
    bool readXML(xmlNodePtr element) override;
    // Setting "Type" (re)declares the type's attributes with their defaults.
    void updateString(const std::string& name, const std::string& value) override;

    // The other's attributes and text table; control and extension become null (not released).
    virtual void copyFromPrototype(const EViewObject& other);
    virtual void setTextValueTable(const CTextValueTable* table) { textTable_ = table; }
    virtual bool hasTextValueTable() const { return textTable_ != nullptr; }
    virtual int textValueCount() const;
    virtual std::string textAt(int position) const;
    virtual std::string textForValue(int value) const;
    virtual int valueAt(int position) const;
    virtual int positionOfValue(int value) const;
    virtual bool valueForText(const std::string& text, int& value) const;
    virtual bool positionForText(const std::string& text, int& position) const;

    virtual VSTGUI::CView* getControl() const { return control_; }
    virtual EControlEx* getControlEx() const { return controlEx_; }
    // Makes, binds and styles the control of the view's type; null for a type without control.
    // The view object holds a reference of its own besides the creation reference.
    virtual VSTGUI::CView* createControl(VSTGUI::CFrame* frame, VSTGUI::CControlListener* listener,
                                         CRemoteDevice* model, CNotificationListener* notifications,
                                         EBitmapManager* bitmaps);
    virtual void applyAttributes(EBitmapManager* bitmaps);
    virtual void bindParameters(CRemoteDevice* model, CNotificationListener* notifications);
    virtual void bindCondition(CRemoteDevice* model, CNotificationListener* notifications);
    // The children's controls first; then the control leaves its container (or its reference is
    // given up when it has none).
    virtual void releaseControl();
    virtual void declareTypeAttributes();
    virtual void declareBitmapAttributes();

    // The type code; -1 for a type that is not in the control type table.
    int getTypeCode() const;
    // The number of bitmap strips of the background: the bitmap's height over the view's height.
    static int subImageCount(double bitmapHeight, double viewHeight, bool hasBitmap);

protected:
    explicit EViewObject(const std::string& type);

private:
    VSTGUI::CView* control_ = nullptr;
    EControlEx* controlEx_ = nullptr;
    const CTextValueTable* textTable_ = nullptr;
    mutable bool typeCodeValid_ = false;
    mutable uint32_t typeCodeRevision_ = 0;
    mutable int typeCode_ = -1;
};

// Every view object the toolkit makes: starts as a knob description.
class EViewPrototype : public EViewObject {
public:
    EViewPrototype();
};

// Text conversions installed on the text fields and menus. `view` is the EViewObject.
// The value's text: the bound parameter's text for the control's part, a text field's own text,
// or the number ("%3.f"). Always true; `out` holds 256 bytes.
bool viewValueToString(float value, char out[256], void* view);
// The typed text as the bound parameter's normalized value, or as a decimal number ("." in any
// locale). Always true; `out` is left alone when the text is no number.
bool viewStringToValue(const char* text, float& out, void* view);

// The current text of a text field, which the text controls implement for the conversions.
class ETextSource {
public:
    virtual ~ETextSource() = default;
    virtual std::string currentText() const = 0;
};
