/*
 * Turns a condition's cast or an enabled state into the value 1 or 0, always with send on.
 */
#include "model/ConditionParameter.h"

void CConditionParameterInstance::conditionInstanceChanged(CConditionInstance*, bool state) {
    setValue(state ? 1 : 0, true);
}

void CConditionParameterInstance::setEnabled(bool state) {
    setValue(state ? 1 : 0, true);
}

void CConditionParameterInstance::setPosition(int, bool) {
    setValue(value, true);
}
