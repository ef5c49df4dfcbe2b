// The second base of every editor control: what the toolkit adds to a view of the view layer.
// It holds the bound parameter and part (-1: the part the editor shows), the condition that shows
// the control (in the user data slot), the editor's own visibility, the pressed and active
// states, and sixteen bitmaps and bitmap fonts by role. beginDraw picks the background of the
// control's state: pressed, focused, hovered or normal, and for a control without mouse the
// disabled background or the normal one at reduced alpha.
//
// A hidden control neither draws nor takes the mouse: its mouseable area moves far outside any
// frame.
#pragma once

#include "model/NotificationCaster.h"

#include <map>

namespace VSTGUI {
class CBitmap;
class CDrawContext;
class CView;
} // namespace VSTGUI

class EBitmapFont;

// Bitmap and font roles, named after the view attributes that fill them.
enum EBitmapRole {
    kRoleNormalBack = 0,
    kRoleDisabledBack,
    kRolePressedBack,
    kRoleFocusBack,
    kRoleHoverBack,
    kRoleNormalFore,
    kRoleDisabledFore,
    kRolePressedFore,
    kRoleFocusFore,
    kRoleHoverFore,
    kRoleNormalHandle,
    kRoleHorizontalHandle,
    kRoleVerticalHandle,
    kRoleControlFont,
    kRoleDisabledFont,
    kRoleSelectedFont,
    kRoleCount
};

// The attribute names of the roles, in role order.
extern const char* const kBitmapRoleNames[kRoleCount];

class EControlEx : public CNotificationListener {
public:
    // Alpha of the normal background of a control without mouse and without a disabled one.
    static constexpr float kDisabledAlpha = 95.f / 255.f;
    // The mouseable area of a hidden control.
    static constexpr double kHiddenEdge = -1000;

    EControlEx() = default;
    // Takes the same bitmaps and fonts, each retained once more; the view is found again.
    EControlEx(const EControlEx& other);
    EControlEx& operator=(const EControlEx&) = delete;
    ~EControlEx() override;

    virtual void setParameter(CNotificationCaster* parameter) { parameter_ = parameter; }
    virtual CNotificationCaster* getParameter() const { return parameter_; }
    virtual bool isParameter(CNotificationCaster* parameter) const {
        return parameter && parameter == parameter_;
    }
    virtual void setUserData(void* data) { userData_ = data; }
    virtual void* getUserData() const { return userData_; }
    virtual void setPart(int part) { part_ = part; }
    virtual int getPart() const { return part_; }
    virtual int extensionHook() { return 0; }

    // Mouse down and up of the control; a control with a pressed background redraws.
    virtual void beginInteraction();
    virtual void endInteraction();
    // First and last of every draw: beginDraw sets the background and the drawing alpha.
    virtual void beginDraw(VSTGUI::CDrawContext* context);
    virtual void endDraw(VSTGUI::CDrawContext* context) {}

    virtual void setVisible(bool visible);
    virtual bool isVisible() const { return visible_; }
    virtual void visibilityHook() {}
    virtual void setActive(bool active) { active_ = active; }
    bool isActive() const { return active_; }
    bool isPressed() const { return pressed_; }
    float getDrawAlpha() const { return alpha_; }

    // Kept for the description's sake; nothing reads them.
    virtual void setIntegerSetting(int value) { integerSetting_ = value; }
    virtual void setFloatSetting(float value) { floatSetting_ = value; }

    // Retained while held; null removes the role. Getters answer null for an empty role.
    virtual void setBitmap(int role, VSTGUI::CBitmap* bitmap);
    virtual VSTGUI::CBitmap* getBitmap(int role) const;
    virtual void setFont(int role, EBitmapFont* font);
    virtual EBitmapFont* getFont(int role) const;

    // The control itself as a view of the view layer (null for an extension without one).
    virtual VSTGUI::CView* getView() const;

private:
    CNotificationCaster* parameter_ = nullptr;
    void* userData_ = nullptr;
    int part_ = -1;
    bool visible_ = true;
    bool pressed_ = false;
    bool active_ = true;
    std::map<int, VSTGUI::CBitmap*> bitmaps_;
    std::map<int, EBitmapFont*> fonts_;
    float alpha_ = 1.f;
    int integerSetting_ = 0;
    float floatSetting_ = 0.1f;
    mutable VSTGUI::CView* view_ = nullptr;
    mutable bool viewKnown_ = false;
};
