#include "model/RemoteDevice.h"

#include "model/Condition.h"
#include "model/MidiMessage.h"
#include "model/Parameter.h"
#include "model/ParameterBank.h"
#include "model/SoftknobManager.h"
#include "model/ValueList.h"

CRemoteDevice::CRemoteDevice() : softknobManager(std::make_unique<CSoftknobManager>()) {}

CRemoteDevice::~CRemoteDevice() {
    // Value lists go first: their entries stop listening to conditions that still exist.
    valueLists.clear();
    conditions.clear();
    banks.clear();
    parameters.clear();
    messages.clear();
}

bool CRemoteDevice::push(const uint8_t*, uint32_t, int, int) {
    return false;
}

void CRemoteDevice::registerParameterBank(CParameterBank* bank) {
    if (bank) banks.put(bank->getName(), bank);
}

void CRemoteDevice::registerParameter(const std::string& setName, CParameter* parameter) {
    if (parameter) parameters.put(setName + "/" + parameter->getName(), parameter);
}

void CRemoteDevice::registerCondition(CCondition* condition) {
    if (condition) conditions.put(condition->getName(), condition);
}

void CRemoteDevice::registerValueList(CValueList* list) {
    if (list) valueLists.put(list->getName(), list);
}

void CRemoteDevice::registerMidiMessage(CMidiMessage* message) {
    if (message) messages.put(message->getName(), message);
}

CParameter* CRemoteDevice::findParameter(const std::string& fullName) const {
    return parameters.find(fullName);
}

CParameterInstance* CRemoteDevice::findParameterInstance(const std::string& fullName, int part) const {
    CParameter* parameter = findParameter(fullName);
    return parameter ? parameter->getInstance(part) : nullptr;
}

CParameterBank* CRemoteDevice::findParameterBank(const std::string& name) const {
    return banks.find(name);
}

CCondition* CRemoteDevice::findCondition(const std::string& name) const {
    if (name.empty()) return nullptr;
    return conditions.find(name);
}

CValueList* CRemoteDevice::findValueList(const std::string& name) const {
    return valueLists.find(name);
}

CMidiMessage* CRemoteDevice::findMidiMessage(const std::string& name) const {
    return messages.find(name);
}
