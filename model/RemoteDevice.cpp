/*
 * Builds and tears down the synth model and gives access to the things it keeps by name.
 * Descriptions register banks, parameters, conditions, value lists and messages in the tables; the
 * setters by name look a parameter up there and change it, sending. Services the model does not
 * own are bare pointers that start at shared do-nothing objects, and settings are kept here as
 * well as passed to an attached device object. Two small queue classes turn pushed MIDI into
 * routeMidi() calls with a fixed direction and port. The destructor depends on its order: hardware
 * first, then the tables, then the librarian and the queues.
 */
#include "model/RemoteDevice.h"

#include "base/MsgBox.h"
#include "model/Condition.h"
#include "model/DeviceManagerInterface.h"
#include "model/DeviceObjectInterface.h"
#include "model/InternalParameterFactory.h"
#include "model/IssueRecorder.h"
#include "model/MidiMessage.h"
#include "model/ModelDescriptor.h"
#include "model/Parameter.h"
#include "model/ParameterBank.h"
#include "model/ParameterInstance.h"
#include "model/PreferenceStore.h"
#include "model/RemoteTemplateStore.h"
#include "model/RepositoryInterface.h"
#include "model/SoftknobManager.h"
#include "model/ValueList.h"

#include <cstring>

namespace {

// What a model uses until its creator hands in the real services.
CPreferenceStore gNoPreferences;
CDeviceObjectFactory gNoDeviceObjects;
CIssueRecorder gNoIssueRecorder;
CDeviceManagerInterface gNoDeviceManager;
CPreferenceKeyFactory gNoPreferenceKeys;
CInternalParameterFactory gPlainInternalParameters;

} // namespace

const int32_t CRemoteDevice::kUsbTreeBlockId = fourCharCode("Unfo");

bool CRemoteDeviceFromHostQueue::push(const uint8_t* data, uint32_t length, int time, int) {
    if (!model) return false;
    // The caller's tag is dropped in favour of the fixed port. routeMidi() returns nothing, so
    // true only means that a model was there to take the message, not that it reached the device.
    model->routeMidi(data, static_cast<int>(length), true, time, 2, intoParameters);
    return true;
}

bool CRemoteDeviceFromDeviceQueue::push(const uint8_t* data, uint32_t length, int time, int) {
    if (!model) return false;
    model->routeMidi(data, static_cast<int>(length), false, time, 0, intoParameters);
    return true;
}

CRemoteDevice::CRemoteDevice(std::unique_ptr<CRepositoryInterface> librarianIn)
    : preferences(&gNoPreferences),
      librarian(librarianIn ? std::move(librarianIn) : std::make_unique<CRepositoryInterface>()),
      modelDescriptor(&kModelTable[0]), deviceObjectFactory(&gNoDeviceObjects),
      issueRecorder(&gNoIssueRecorder), deviceManager(&gNoDeviceManager),
      preferenceKeyFactory(&gNoPreferenceKeys), internalFactory(&gPlainInternalParameters) {
    // The tables the MIDI paths touch at run time (dump memories, pending parameter table, incoming
    // ring) are members taken whole here, so those paths never allocate for them.
    pendingBank.fill(-1);
    // The elements are atomics, which cannot be copy-assigned, so they are set one by one where
    // the plain integers of pendingBank can use fill().
    for (auto& program : unitProgram)
        program = -1;
    // -1 marks a controller the host has not sent; 0 would not do, being a valid controller value.
    for (auto& channel : hostControllers)
        for (auto& value : channel)
            value = -1;
    communicationStates.fill(-1);
    for (auto& peak : activityPeaks)
        peak = 0;
    fromDeviceQueue = std::make_unique<CRemoteDeviceFromDeviceQueue>(this);
    fromHostQueue = std::make_unique<CRemoteDeviceFromHostQueue>(this);
    shownStateToDevice = std::make_unique<CRemoteDeviceFromHostQueue>(this, false);
    shownStateToParameters = std::make_unique<CRemoteDeviceFromDeviceQueue>(this, false);
    softknobManager = std::make_unique<CSoftknobManager>();
}

CRemoteDevice::~CRemoteDevice() {
    pendingMessageBox.reset();
    // Only this model's block: another model may have registered one under the same id since.
    issueRecorder->unregisterHandlerBlock(kUsbTreeBlockId, this);
    // Freed only after the block was unregistered, because the block's handler fills this buffer
    // and hands out pointers into it.
    usbTreeText.reset();
    // The cache is written while the tables are still full, and the pointer is cleared so that no
    // later step of the teardown follows it.
    if (internal.remoteTemplates) {
        internal.remoteTemplates->writeCache();
        internal.remoteTemplates = nullptr;
    }
    {
        // Taking the lock makes this wait for whoever is working under it before the model stops
        // being alive. The scope ends before disconnectHardware(), so the lock is not held while
        // the device object is taken down.
        std::lock_guard<Ardent::Threading::Lock> guard(stateLock);
        alive = false;
    }
    // The hardware goes before the parameters it refers to.
    disconnectHardware();
    // Value lists go first: their entries stop listening to conditions that still exist.
    helpMenuList.reset();
    // Each clear() frees everything its table ever owned, replaced objects included. Bare
    // parameter pointers in other members are left as they are, so no step after this may follow
    // them.
    valueLists.clear();
    conditions.clear();
    banks.clear();
    parameters.clear();
    messages.clear();
    // Modified patches are written before the librarian is released. The tables are empty by now,
    // so nothing can be looked up by name here.
    librarian->saveModified();
    librarian.reset();
    fromHostQueue.reset();
    fromDeviceQueue.reset();
    shownStateToDevice.reset();
    shownStateToParameters.reset();
    softknobManager.reset();
}

// --- set-up ---

void CRemoteDevice::setModelDescriptor(const ModelDescriptor* row) {
    // A null row or one with a negative model id leaves the current row in place. As the
    // constructor starts with the table's first row, modelDescriptor is never null and the getters
    // read it unchecked.
    if (row && row->modelId >= 0) modelDescriptor = row;
}

int CRemoteDevice::getPartCount() const {
    // Only the 16 parts exist, whatever a row says.
    int parts = modelDescriptor->partCount;
    // A row with 20 parts gives 16 and one with -1 gives 0, so a loop over the count stays inside
    // the arrays of kParts entries.
    return parts < 0 ? 0 : parts > kParts ? kParts : parts;
}

int CRemoteDevice::getModelId() const {
    return modelDescriptor->modelId;
}

void CRemoteDevice::setPreferences(CPreferenceStore* store) {
    // Null goes back to the shared do-nothing store, so the pointer can be used without a check.
    // The other service setters below keep the same rule.
    preferences = store ? store : &gNoPreferences;
}

void CRemoteDevice::setDeviceObjectFactory(CDeviceObjectFactory* factory) {
    deviceObjectFactory = factory ? factory : &gNoDeviceObjects;
}

void CRemoteDevice::setIssueRecorder(CIssueRecorder* recorder) {
    issueRecorder = recorder ? recorder : &gNoIssueRecorder;
}

void CRemoteDevice::setDeviceManager(CDeviceManagerInterface* manager) {
    deviceManager = manager ? manager : &gNoDeviceManager;
}

void CRemoteDevice::setPreferenceKeyFactory(CPreferenceKeyFactory* factory) {
    preferenceKeyFactory = factory ? factory : &gNoPreferenceKeys;
}

void CRemoteDevice::setInternalParameterFactory(CInternalParameterFactory* factory) {
    internalFactory = factory ? factory : &gPlainInternalParameters;
}

void CRemoteDevice::setHelpMenuList(std::unique_ptr<CValueList> list) {
    helpMenuList = std::move(list);
}

void CRemoteDevice::setUseParameterMapping(bool use) {
    useParameterMapping = use;
    automation.setStateFlag(use);
}

void CRemoteDevice::setNumInputs(unsigned count) {
    // The count is kept first, so it is not lost when no device object is attached yet; an
    // attached one gets it at once.
    numInputs = count;
    if (deviceObject) deviceObject->setNumInputs(static_cast<int>(count));
}

void CRemoteDevice::setNumOutputs(unsigned count) {
    numOutputs = count;
    if (deviceObject) deviceObject->setNumOutputs(static_cast<int>(count));
}

void CRemoteDevice::setDevicePreferences(std::unique_ptr<CPreferenceStore> store) {
    // The previous store is released here, which is when a store writes its values; passing null
    // therefore saves and closes the unit's preferences.
    devicePreferences = std::move(store);
}

void CRemoteDevice::setBrowserParameters(CParameter* first, CParameter* second) {
    internal.selectedBanks = {first, second};
}

void CRemoteDevice::setOutputSelectParameters(CParameter* first, CParameter* second) {
    outputSelectParameters = {first, second};
    listenTo(first);
    listenTo(second);
}

// --- primary operations ---

void CRemoteDevice::setHardwareFlag(bool flag) {
    rezovizava = flag;
    if (deviceObject) deviceObject->setReportHub(flag);
}

int CRemoteDevice::getUSBBlockSize() {
    return deviceObject ? deviceObject->getUSBBlockSize() : 0;
}

uint8_t* CRemoteDevice::getLastSingleDump(int part) {
    if (part < 0 || part >= kParts) return nullptr;
    // The dumps lie end to end, 524 bytes per part: part 3 starts at byte 1572. The pointer is
    // into the model's own memory and must not be freed.
    return lastSingleDumps.get() + size_t(part) * kDumpBytes;
}

uint8_t* CRemoteDevice::getPreviousSingleDump(int part) {
    if (part < 0 || part >= kParts) return nullptr;
    return previousSingleDumps.get() + size_t(part) * kDumpBytes;
}

int32_t CRemoteDevice::getDumpState(int part) const {
    // A part out of range reads as 0, the same as a part whose state has not changed since
    // construction.
    return part >= 0 && part < kParts ? dumpStates[size_t(part)] : 0;
}

// --- the issue report's USB tree block ---

bool CRemoteDevice::getUsbTreeText(const uint8_t** data, uint32_t* length) {
    // The 1 is for the closing zero byte and the 2 per line for CR LF: the lines "ab" and "c" need
    // 1 + 4 + 3 = 8 bytes. Without lines the text is the zero byte alone, with length 1. The copy
    // loop below must write exactly what is counted here.
    size_t total = 1;
    for (const std::string& line : usbTreeLines)
        total += line.size() + 2;
    // This frees the text of the previous call, so a pointer obtained earlier is no longer valid.
    usbTreeText = std::make_unique<uint8_t[]>(total);
    uint8_t* p = usbTreeText.get();
    for (const std::string& line : usbTreeLines) {
        std::memcpy(p, line.data(), line.size());
        p += line.size();
        *p++ = '\r';
        *p++ = '\n';
    }
    *p = 0;
    if (data) *data = usbTreeText.get();
    if (length) *length = static_cast<uint32_t>(total);
    return true;
}

bool CRemoteDevice::usbTreeBlockHandler(int32_t, const char*, void* user, const uint8_t** data,
                                        uint32_t* length) {
    return user && static_cast<CRemoteDevice*>(user)->getUsbTreeText(data, length);
}

// --- tables ---

void CRemoteDevice::registerParameterBank(CParameterBank* bank) {
    // An object registered under a second name is still owned once, since put() adds it to the
    // owned list only the first time.
    if (bank) banks.put(bank->getName(), bank);
}

void CRemoteDevice::registerParameter(const std::string& setName, CParameter* parameter) {
    // Lookups need this joined form: "Rise Message" in the set "Actions" is found as "Actions/Rise
    // Message". The set name is not checked against the registered banks.
    if (parameter) parameters.put(setName + "/" + parameter->getName(), parameter);
}

void CRemoteDevice::registerCondition(CCondition* condition) {
    if (condition) conditions.put(condition->getName(), condition);
}

void CRemoteDevice::settleConditions() {
    // Walks the owned list, so conditions settle in the order they were first registered, not in
    // the order of their names.
    for (const std::unique_ptr<CCondition>& condition : conditions.owned)
        condition->settle();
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

// --- setting by name ---

void CRemoteDevice::setParameterValue(const std::string& fullName, int part, int position, bool force) {
    CParameter* parameter = findParameter(fullName);
    if (!parameter) return;
    // If the part is at 5, setting 5 ends here unless forced. Past this point the mark covers the
    // whole parameter, while the position changes for this part only.
    if (!force && parameter->getPosition(part) == position) return;
    parameter->markForResend();
    parameter->setPosition(part, position, true);
}

void CRemoteDevice::setParameterText(const std::string& fullName, int part, const std::string& text) {
    CParameter* parameter = findParameter(fullName);
    if (!parameter) return;
    parameter->markForResend();
    parameter->setValueFromText(part, text, true);
}

void CRemoteDevice::markAllParametersForResend() {
    // Walks the names, not the owned objects: a parameter whose name was taken over by another is
    // not marked.
    for (auto& [name, parameter] : parameters.table)
        parameter->markForResend();
}

void CRemoteDevice::setPositionSending(const std::string& fullName, int part, int position) {
    // Unlike setParameterValue(), this neither compares the position first nor marks the parameter
    // for resending.
    if (CParameter* parameter = findParameter(fullName)) parameter->setPosition(part, position, true);
}

void CRemoteDevice::listenTo(CParameter* parameter) {
    if (parameter) parameter->addListener(this);
}
