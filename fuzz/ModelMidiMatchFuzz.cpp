// Offers arbitrary bytes to the controller, parameter-page and a dump-like template; a message
// that does not match must leave every parameter as it was.
#include "model/MidiMessage.h"
#include "model/Parameter.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Counts every value change of the parameters it listens to.
struct ChangeCounter : CNotificationListener {
    long changes = 0;
    void parameterValueChanged(CNotificationCaster*, int) override { ++changes; }
};

// The templates are built once and keep raw pointers to the parameters, so the parameters live
// here as long as the templates do.
struct Model {
    ChangeCounter counter;
    // Held by pointer so that the addresses add() hands out stay valid when the vector grows.
    std::vector<std::unique_ptr<CParameter>> parameters;
    CMidiMessage cc, page, dump;

    CParameter* add(bool perPart) {
        parameters.push_back(std::make_unique<CParameter>());
        parameters.back()->init("P" + std::to_string(parameters.size()), 0, 127, 0, perPart, -1);
        return parameters.back().get();
    }

    Model() {
        cc.addStructureByte(0, mmStructure::Controller, 0);
        cc.addStructureByte(1, mmStructure::ControllerId, 0);
        cc.addStructureByte(2, mmStructure::Value, 0);
        cc.finalize();

        const int fixed[] = {0x00, 0x20, 0x33, 0x01};
        page.addStructureByte(0, mmStructure::SysexStart, 0);
        for (int i = 0; i < 4; ++i)
            page.addStructureByte(1 + i, mmStructure::Byte, fixed[i]);
        page.addStructureByte(5, mmStructure::DeviceId, 0);
        page.addStructureByte(6, mmStructure::Byte, 0x70);
        page.addStructureByte(7, mmStructure::Part, 0);
        page.addStructureByte(8, mmStructure::ControllerId, 0);
        page.addStructureByte(9, mmStructure::Value, 0);
        page.addStructureByte(10, mmStructure::SysexEnd, 0);
        page.finalize();

        dump.addStructureByte(0, mmStructure::SysexStart, 0);
        dump.addStructureByte(1, mmStructure::Byte, 0x33);
        dump.addStructureByte(2, mmStructure::Part, 0);
        // Seven parameters share position 3, told apart only by the last argument, 0 to 6.
        for (int i = 0; i < 7; ++i)
            dump.addParameterByte(3, add(true), -1, 1, i);
        dump.addParameterByte(4, add(false), -1, 127, 0);
        dump.addParameterByte(5, add(true), 3, 0x0F, 4);
        // A fixed byte after the parameter bytes: a message can fit up to position 5 and still
        // fail here, when no parameter may have changed yet.
        dump.addStructureByte(6, mmStructure::Byte, 0x55);
        dump.addStructureByte(7, mmStructure::SysexEnd, 0);
        dump.finalize();

        // Ids 0, 3, 6 up to 126 are mapped, the even ones per part; ids between, such as 1 and 2,
        // have no mapping. Both templates share the parameter of an id.
        for (int id = 0; id < 128; id += 3) {
            CParameter* p = add(id % 2 == 0);
            cc.getControllerIdSlot()->addMapping(&cc, id, p);
            page.getControllerIdSlot()->addMapping(&page, id, p);
        }
        for (auto& p : parameters)
            p->addListener(&counter);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Parameter values carry over from one input to the next.
    static Model model;
    if (size == 0) return 0;
    bool direct = data[0] & 1;
    // A one-byte input gives an empty message, which is still offered with length 0.
    std::vector<uint8_t> message(data + 1, data + size);
    for (CMidiMessage* m : {&model.cc, &model.page, &model.dump}) {
        // Taken anew for each template, so changes made by an earlier match are not held against a
        // later refusal.
        long before = model.counter.changes;
        if (!m->match(message.data(), int(message.size()), direct) && model.counter.changes != before)
            std::abort();
    }
    return 0;
}
