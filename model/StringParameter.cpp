/*
 * Stores the transformed text, then tells the listeners; user entry takes the same path with send
 * set.
 */
#include "model/StringParameter.h"

void CStringParameterInstance::setValueFromText(const std::string& newText, bool send) {
    text = transformText(newText);
    lastSend = send;
    cast([&](CNotificationListener* l) { l->instanceValueChanged(this); });
}

void CStringParameterInstance::setValueFromTextUser(const std::string& newText) {
    setValueFromText(newText, true);
}
