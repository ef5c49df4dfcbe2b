/*
 * Files parameters under the name they have when added; null is ignored.
 */
#include "model/ParameterBank.h"

#include "model/Parameter.h"

void CParameterBank::addParameter(CParameter* parameter) {
    if (!parameter) return;
    parameter->setBank(this);
    parameters[parameter->getName()] = parameter;
}
