#include "model/NotificationCaster.h"
#include "model/tests/Recorders.h"

#include <gtest/gtest.h>

namespace {

struct Named : CNotificationListener {
    std::string id;
    std::vector<std::string>* log;
    Named(std::string id, std::vector<std::string>* log) : id(std::move(id)), log(log) {}
    void parameterValueChanged(CNotificationCaster*, int) override { log->push_back(id); }
};

TEST(Notifications, ListenersAreCalledOnceEachInOrderOfAddition) {
    std::vector<std::string> log;
    Named a("a", &log), b("b", &log), c("c", &log);
    CNotificationCaster caster;
    caster.addListener(&a);
    caster.addListener(&b);
    caster.addListener(&a);
    caster.addListener(&c);
    caster.castParameterValueChanged(&caster, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));

    log.clear();
    caster.removeListener(&b);
    caster.removeListener(&b); // not in the list any more: nothing happens
    caster.castParameterValueChanged(&caster, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "c"}));
}

// The list holds one listener in place and more in a block: the order and a removal hold across the
// change, and a listener added during a cast (the list growing under the walk) is reached in it.
TEST(Notifications, TheListKeepsItsOrderAsItGrowsAndShrinks) {
    std::vector<std::string> log;
    Named a("a", &log), b("b", &log), c("c", &log), d("d", &log), e("e", &log);
    struct Adder : CNotificationListener {
        CNotificationCaster* caster;
        std::vector<CNotificationListener*> toAdd;
        void parameterValueChanged(CNotificationCaster*, int) override {
            for (CNotificationListener* l : toAdd)
                caster->addListener(l);
            toAdd.clear();
        }
    };
    CNotificationCaster caster;
    Adder adder;
    adder.caster = &caster;
    adder.toAdd = {&b, &c, &d, &e};
    caster.addListener(&adder);
    caster.castParameterValueChanged(&caster, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"b", "c", "d", "e"}));
    EXPECT_EQ(caster.getListeners().size(), 5u);

    log.clear();
    for (CNotificationListener* l : {static_cast<CNotificationListener*>(&adder), static_cast<CNotificationListener*>(&c),
                                     static_cast<CNotificationListener*>(&e)})
        caster.removeListener(l);
    caster.addListener(&a);
    caster.castParameterValueChanged(&caster, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"b", "d", "a"}));

    log.clear();
    CNotificationCaster one;
    one.addListener(&a);
    one.removeListener(&b); // not there: the one stays
    one.castParameterValueChanged(&one, 0);
    one.removeListener(&a);
    EXPECT_TRUE(one.getListeners().empty());
    one.addListener(&c);
    one.castParameterValueChanged(&one, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "c"}));
}

} // namespace
