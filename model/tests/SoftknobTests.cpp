/*
 * Exercises knobs that stand in for another parameter. For each part a destination parameter
 * selects what the knob is bound to; from then on a change of the bound parameter shows in the
 * knob and reaches its listeners, while a value set on the knob goes to the bound parameter and is
 * stored in the knob too. The binding is made when the selector changes, so the steps set the
 * selector before they look at the knob.
 */
#include "model/Parameter.h"
#include "model/ParameterBank.h"
#include "model/ParameterInstance.h"
#include "model/RemoteDevice.h"
#include "model/SoftknobHandler.h"
#include "model/SoftknobManager.h"
#include "model/tests/ModelFakes.h"
#include "model/tests/Recorders.h"

#include <gtest/gtest.h>

namespace {

TEST(Softknobs, ManagerBuildsThreeAutomatableKnobs) {
    // Never registered in a model: the manager frees them (the leak checker would report them).
    CSoftknobManager manager;
    ASSERT_EQ(manager.getHandlers().size(), 3u);
    for (int n = 1; n <= 3; ++n) {
        CSoftknobHandler* knob = manager.getHandlers()[size_t(n - 1)];
        EXPECT_EQ(knob->getName(), "Softknob " + std::to_string(n));
        EXPECT_EQ(knob->getManager(), &manager);
        EXPECT_TRUE(knob->isPerPart());
        EXPECT_TRUE(knob->isAutomatable());
        EXPECT_TRUE(knob->getInstance(15)->isAutomatable());
        EXPECT_EQ(knob->getMax(0), 127);
    }
    // The flag tells who frees the handlers. It is still false here, and it turns true once a
    // model has taken them in, as the next test checks after initialize.
    EXPECT_FALSE(manager.handlersHandedOver());
}

TEST(Softknobs, KnobsFollowTheirDestinations) {
    CRemoteDevice model;
    addStatusParameters(model);
    model.initialize();
    // Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. The
    // ASSERT_TRUE below then ends the test before a null pointer is used.
    auto param = [&](const std::string& name) {
        CParameter* p = model.findParameter(name);
        EXPECT_NE(p, nullptr) << name;
        return p;
    };
    CParameter* knob1 = param("Softknobs/Softknob 1");
    CParameter* knob2 = param("Softknobs/Softknob 2");
    CParameter* destination1 = param("Soft Knobs/Destination 1");
    CParameter* destination2 = param("Soft Knobs/Destination 2");
    CParameter* wheel = param("Internal MIDI Standard Parameters/01 Modulation Wheel");
    CParameter* foot = param("Internal MIDI Standard Parameters/04 Foot Controller");
    ASSERT_TRUE(knob1 && knob2 && destination1 && destination2 && wheel && foot);
    EXPECT_EQ(knob1->getPathName(), "Softknob 1")
        << "registered under the full name, shown under the bare one";
    EXPECT_EQ(knob1->getBank(), model.findParameterBank("Softknobs"));
    EXPECT_TRUE(model.getSoftknobManager()->handlersHandedOver());
    // The cast is unchecked and relies on the parameters of the "Softknobs" bank having instances
    // of this class.
    auto* knob = static_cast<CSoftknobHandlerInstance*>(knob1->getInstance(3));
    EXPECT_EQ(knob->getSelector(), destination1->getInstance(3));
    EXPECT_EQ(knob->getDestination(), nullptr) << "chosen at the selector's next change";

    RecordingListener host;
    knob1->addListener(&host);
    // Value 1 selects "01 Modulation Wheel" and value 4, further down, "04 Foot Controller". Only
    // part 3 is set, so the other parts stay unbound.
    destination1->setValue(3, 1, false);
    EXPECT_EQ(knob->getDestination(), wheel->getInstance(3));
    EXPECT_EQ(knob->getValueList(), wheel->getInstance(3)->getValueList());
    wheel->setValue(3, 33, false);
    EXPECT_EQ(knob1->getValue(3), 33);
    EXPECT_EQ(knob1->getPosition(3), 33);
    EXPECT_FALSE(host.valueParts.empty());
    EXPECT_EQ(host.valueParts.back(), 3);

    // Part 3's first knob moves from the modulation wheel to the foot controller.
    destination1->setValue(3, 4, false);
    EXPECT_EQ(knob->getDestination(), foot->getInstance(3));
    foot->setValue(3, 80, false);
    EXPECT_EQ(knob1->getValue(3), 80);
    wheel->setValue(3, 10, false);
    EXPECT_EQ(knob1->getValue(3), 80) << "the wheel is no longer followed";
    EXPECT_EQ(static_cast<CSoftknobHandlerInstance*>(knob1->getInstance(2))->getDestination(), nullptr)
        << "part 2 is unaffected";
    foot->setValue(2, 99, false);
    EXPECT_EQ(knob1->getValue(2), 0);

    // An assignment reaches the destination first, with the caller's send flag.
    destination2->setValue(0, 1, false);
    knob2->setValue(0, 100, false);
    EXPECT_EQ(wheel->getValue(0), 100);
    EXPECT_FALSE(wheel->getInstance(0)->getLastSend());
    // The qualified call skips a virtual override and reads what the base class stored, so the 100
    // seen here is the knob's own copy and not the wheel's value.
    EXPECT_EQ(knob2->getInstance(0)->CParameterInstance::getValue(), 100) << "and is stored in the knob";
    knob2->setValue(0, 101, true);
    EXPECT_TRUE(wheel->getInstance(0)->getLastSend());

    // Destination 0 maps to "Dummy/Do Nothing", which no parameter bears.
    destination2->setValue(0, 0, false);
    auto* unassigned = static_cast<CSoftknobHandlerInstance*>(knob2->getInstance(0));
    EXPECT_EQ(unassigned->getDestination(), nullptr);
    knob2->setValue(0, 55, false);
    EXPECT_EQ(knob2->getValue(0), 55);
    EXPECT_EQ(wheel->getValue(0), 101) << "nothing is forwarded";
    // The listener is declared after the model and so destroyed before it, and must be taken off
    // while both still exist.
    knob1->removeListener(&host);
}

} // namespace
