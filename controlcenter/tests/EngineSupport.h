// Helpers of the engine tests: a core read from a text, and a sink that records notifications.
#pragma once

#include "base/Resource.h"
#include "controlcenter/Core.h"
#include "controlcenter/Expression.h"
#include "controlcenter/Parameter.h"
#include "controlcenter/XmlParser.h"

#include <memory>
#include <string>
#include <vector>

namespace cctest {

// Builds a core straight from XML text. init must run before the parser, because names read from
// the text are kept in a pool of the given byte size; a tiny pool lets a test see names being
// lost. The outcome of parsing is not returned: after a syntax error the caller still gets a core
// holding what was built up to that point.
inline std::unique_ptr<Ardent::LogicEngine::Core> engineFromText(const std::string& text,
                                                                 size_t pool = 65536) {
    auto core = std::make_unique<Ardent::LogicEngine::Core>();
    core->init(pool);
    Ardent::XML::Parser parser(core.get());
    parser.parseMemory(text.c_str());
    return core;
}

// The shipped engine description, as the program loads it.
inline std::unique_ptr<Ardent::LogicEngine::Core> shippedEngine() {
    auto core = std::make_unique<Ardent::LogicEngine::Core>();
    core->init(65536);
    // The result of load is dropped here, so a failed load shows up later as lookups that return
    // null.
    core->load(Ardent::IO::Resource("XML/Engine.xml"));
    return core;
}

// One line per notification: "parameterChanged <name> <index> <tag>" and so on.
class RecordingEngineSink : public Ardent::LogicEngine::Notification::Sink {
public:
    using Parameter = Ardent::LogicEngine::Parameter;
    using Instance = Ardent::LogicEngine::Instance;
    using Expression = Ardent::LogicEngine::Expression;
    using Result = Ardent::LogicEngine::Result;

    // An instance has no name in the line of its own, so its owner's name and the instance's index
    // identify it.
    void instanceChanged(Instance* i, int tag, uintptr_t a, uintptr_t b) override {
        add("instanceChanged", i->getOwner()->getName(), i->getIndex(), tag, a, b);
    }
    void parameterChanged(Parameter* p, int index, int tag, uintptr_t a, uintptr_t b) override {
        add("parameterChanged", p->getName(), index, tag, a, b);
    }
    void instanceEnabledChanged(Instance* i, int tag, uintptr_t a, uintptr_t b) override {
        add("instanceEnabledChanged", i->getOwner()->getName(), i->getIndex(), tag, a, b);
    }
    void parameterEnabledChanged(Parameter* p, int index, int tag, uintptr_t a, uintptr_t b) override {
        add("parameterEnabledChanged", p->getName(), index, tag, a, b);
    }
    void expressionChanged(Expression* e, int index, int tag, uintptr_t a, uintptr_t b) override {
        add("expressionChanged", e->getName(), index, tag, a, b);
    }
    void resultChanged(Result* r, int tag, uintptr_t a, uintptr_t b) override {
        add("resultChanged", r->getOwner()->getName(), r->getIndex(), tag, a, b);
    }

    // Kept in order of arrival and not cleared between steps, so a test compares everything
    // recorded since the sink was created.
    std::vector<std::string> lines;

private:
    void add(const char* what, const char* name, int index, int tag, uintptr_t a, uintptr_t b) {
        std::string line = std::string(what) + " " + (name ? name : "?") + " " + std::to_string(index) + " " +
                           std::to_string(tag);
        // The two registration words appear only when at least one is not zero: a sink added with
        // 3 and 4 gives "parameterChanged P 0 9 [3,4]", one added without words ends after the
        // tag.
        if (a || b) line += " [" + std::to_string(a) + "," + std::to_string(b) + "]";
        lines.push_back(line);
    }
};

} // namespace cctest
