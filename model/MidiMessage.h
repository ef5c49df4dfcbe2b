// MIDI message templates: a message made of byte slots that either hold structure (fixed bytes,
// status with channel, device id, part, controller id, value) or carry bits of one parameter.
// The same template builds bytes from parameter values and decodes incoming bytes into them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CMidiMessage;
class CMidiQueue;
class CParameter;
class CParameterInstance;

class mmBaseClass {
public:
    mmBaseClass(int position, int fixedValue) : position(position), fixedValue(fixedValue) {}
    virtual ~mmBaseClass() = default;
    virtual void write(uint8_t* buffer, int part) {}
    virtual bool match(const uint8_t* data, int part, bool direct) { return true; }
    virtual void writeMask(uint8_t* pattern, uint8_t* mask) {}
    virtual int readPart(const uint8_t* data) const { return fixedValue; }
    virtual void setFixed(uint8_t* buffer, int value) { fixedValue = value; }
    virtual bool isFor(const CParameter* parameter) const { return false; }
    // Whether the byte is acceptable here, without decoding anything.
    virtual bool accepts(const uint8_t* data) const { return true; }

    int position;
    int fixedValue;
    bool soleOwner = true;
};

class mmStructure : public mmBaseClass {
public:
    enum Kind {
        SysexStart = 0,
        SysexEnd = 1,
        Byte = 2,
        DeviceId = 3,
        Part = 4,
        ControllerId = 5,
        Value = 6,
        Controller = 7,
        PolyPressure = 8,
        ProgramChange = 9,
    };
    static constexpr uint8_t kDeviceId = 0x10;

    mmStructure(int position, int kind, int fixedValue) : mmBaseClass(position, fixedValue), kind(kind) {}
    void write(uint8_t* buffer, int part) override;
    bool match(const uint8_t* data, int part, bool direct) override { return accepts(data); }
    void writeMask(uint8_t* pattern, uint8_t* mask) override;
    int readPart(const uint8_t* data) const override;
    void setFixed(uint8_t* buffer, int value) override;
    bool accepts(const uint8_t* data) const override;

    // -1 when the word names no kind.
    static int kindOf(const std::string& word);

    int kind;
};

class mmMappedController : public mmStructure {
public:
    static constexpr int kIds = 128;

    mmMappedController(int position, int fixedValue) : mmStructure(position, ControllerId, fixedValue) {}
    void write(uint8_t* buffer, int part) override {}
    bool match(const uint8_t* data, int part, bool direct) override;
    bool accepts(const uint8_t* data) const override { return valuePosition >= 0 && data[position] < kIds; }
    void addMapping(CMidiMessage* message, int controllerId, CParameter* parameter);
    void setValuePosition(int p) { valuePosition = p; }
    const std::vector<CParameter*>& mappedTo(int controllerId) const {
        return controllers[controllerId & 0x7F];
    }

    std::vector<CParameter*> controllers[kIds];
    int valuePosition = -1;
};

class mmController : public mmBaseClass {
public:
    mmController(int position, CParameter* parameter, int part, int mask, int shift)
        : mmBaseClass(position, 0), parameter(parameter), part(part), mask(mask), shift(shift) {}
    void write(uint8_t* buffer, int part) override;
    bool match(const uint8_t* data, int part, bool direct) override;
    bool isFor(const CParameter* p) const override { return p == parameter; }

    CParameter* parameter;
    int part;
    int mask;
    int shift;
};

class CMidiMessage {
public:
    // Byte positions the template can hold; slots past it are refused when loaded.
    static constexpr int kMaxPositions = 1024;
    static constexpr int kSendStackBytes = 300;
    static constexpr int kDumpStackBytes = 569;
    static constexpr int kTag = 2;

    CMidiMessage() = default;
    virtual ~CMidiMessage();
    CMidiMessage(const CMidiMessage&) = delete;
    CMidiMessage& operator=(const CMidiMessage&) = delete;

    void setName(const std::string& n) { name = n; }
    const std::string& getName() const { return name; }
    // Null when the position or kind is out of range (nothing is added then).
    mmBaseClass* addStructureByte(int position, int kind, int fixedValue);
    // False when the position, mask or shift is out of range or the parameter is null.
    bool addParameterByte(int position, CParameter* parameter, int part, int mask, int shift);
    void finalize();

    void send(CMidiQueue* queue, int part, int controllerIndex, int value) const;
    void sendDump(CMidiQueue* queue, int part) const;
    bool match(const uint8_t* data, int length, bool direct);
    // buffer must hold getLength() bytes.
    void writeAll(uint8_t* buffer, int part) const;
    // Writes only slots that fall inside bufferLength (a stored dump may be of the shorter format).
    void writeParameterInto(uint8_t* buffer, int bufferLength, const CParameterInstance* instance) const;

    int getLength() const { return length; }
    mmMappedController* getControllerIdSlot() const { return controllerIdSlot; }
    mmBaseClass* getValueSlot() const { return valueSlot; }
    mmBaseClass* getPartSlot() const { return partSlot; }
    const std::vector<mmBaseClass*>& getStructureSlots() const { return structureSlots; }
    const std::vector<mmController*>& getParameterSlots() const { return parameterSlots; }

private:
    void build(uint8_t* buffer, int part) const;

    std::vector<mmBaseClass*> structureSlots;
    std::vector<mmController*> parameterSlots;
    std::vector<mmBaseClass*> extraSlots;
    int length = 0;
    mmBaseClass* partSlot = nullptr;
    mmBaseClass* valueSlot = nullptr;
    mmMappedController* controllerIdSlot = nullptr;
    std::string name;
};

// Single dump layout (system-exclusive patch dump): header F0 00 20 33 01, device id, 0x10.
namespace SingleDump {
constexpr int kLength = 524;      // current format
constexpr int kShortLength = 267; // older format
constexpr int kDeviceId = 5;
constexpr int kType = 6;
constexpr int kBank = 7;
constexpr int kSlot = 8;
constexpr int kFormat = 9;
constexpr int kName = 249;
constexpr int kNameLength = 10;
constexpr int kChecksumFrom = 5;
constexpr int kChecksum1 = 265; // over bytes 5..264
constexpr int kChecksum2 = 522; // the same sum continued over 265..521
constexpr uint8_t kFormatCurrent = 12;
constexpr uint8_t kFormatShort = 7;
static_assert(kName + kNameLength < kChecksum1, "name lies inside the first checksummed range");
static_assert(kChecksum1 + 2 == kShortLength, "short format: checksum, then F7");
static_assert(kChecksum2 + 2 == kLength, "long format: second checksum, then F7");
} // namespace SingleDump

bool retargetSingleDump(uint8_t* buffer, int length, int slot);
bool setSingleDumpName(uint8_t* buffer, int length, const std::string& name);
// Nothing is written into a buffer too short to hold the checksum byte.
void fixSingleDumpChecksum(uint8_t* buffer, int length);
