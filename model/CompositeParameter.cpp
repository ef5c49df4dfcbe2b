/*
 * Keeps a string and a row of child values in step. Text written from outside is split into
 * characters and handed to the children and never stored directly; the string is rebuilt from the
 * children's positions when one of them reports a change, and this instance's listeners are told
 * after that. Children must be added in text order, once the instances exist.
 */
#include "model/CompositeParameter.h"

#include <algorithm>

void CCompositeParameterInstance::addChild(CParameterInstance* child) {
    if (!child) return;
    children.push_back(child);
    child->addListener(this);
    addListener(child);
    rebuildText();
}

void CCompositeParameterInstance::rebuildText() {
    text.clear();
    for (CParameterInstance* child : children)
        text.push_back(static_cast<char>(child->getPosition()));
}

void CCompositeParameterInstance::instanceValueChanged(CParameterInstance* source) {
    // A child listens to its composite too, so a nested composite hears its parent's cast; the
    // parent is not among its children, and the call ends here.
    if (std::find(children.begin(), children.end(), source) == children.end()) return;
    rebuildText();
    cast([&](CNotificationListener* l) { l->instanceValueChanged(this); });
}

void CCompositeParameterInstance::setValueFromText(const std::string& newText, bool send) {
    for (size_t i = 0; i < children.size(); ++i) {
        // Short text is padded with spaces, so "Bass" on ten children sets the last six to 32;
        // extra characters are dropped. Bytes above 127 become negative positions: 0xE9 gives -23,
        // which rebuildText casts back to the same byte.
        signed char c = i < newText.size() ? static_cast<signed char>(newText[i]) : ' ';
        children[i]->setPosition(c, send);
    }
}

void CCompositeParameterInstance::setValueFromTextUser(const std::string& newText) {
    for (size_t i = 0; i < children.size(); ++i) {
        signed char c = i < newText.size() ? static_cast<signed char>(newText[i]) : ' ';
        children[i]->setValueUser(c);
    }
}

void CCompositeParameter::init(const std::string& newName, int newMin, int newMax, int newDefault,
                               bool newPerPart, int newRange) {
    CParameter::init(newName, newMin, newMax, newDefault, newPerPart, newRange);
    // Range -1 keeps the instance's own: the float range of a span near INT_MAX holds no int.
    if (!newPerPart && !instances.empty()) instances[0]->init(this, name, min, max, defaultValue, 0, -1);
}

void CCompositeParameter::addChildParameter(CParameter* child) {
    if (!child || instances.empty()) return;
    if (perPart) {
        for (int part = 0; part < kParts; ++part)
            static_cast<CCompositeParameterInstance*>(instances[static_cast<size_t>(part)])
                ->addChild(child->getInstance(part));
    } else {
        static_cast<CCompositeParameterInstance*>(instances[0])->addChild(child->getInstance(0));
    }
}
