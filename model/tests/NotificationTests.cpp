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

} // namespace
