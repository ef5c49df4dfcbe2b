// Reads arbitrary bytes as a logic engine description, then sets every parameter it made (as an
// index, normalized, as text) and re-evaluates every expression, so that the links the description
// set up (enabling expressions, tokens reading and copying parameters) are all walked.
#include "controlcenter/Core.h"
#include "controlcenter/Domain.h"
#include "controlcenter/Expression.h"
#include "controlcenter/Parameter.h"
#include "controlcenter/StringParameter.h"
#include "controlcenter/XmlParser.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Ardent::LogicEngine;
    Core core;
    core.init(4096);
    Ardent::XML::Parser parser(&core);
    parser.parseMemory(reinterpret_cast<const char*>(data), size);
    for (const char* domainName : {"D", "ControlCenter", "a", "0"}) {
        Domain* domain = core.findDomain(domainName);
        if (!domain) continue;
        for (auto* node = domain->getFirst(); node; node = node->getNext()) {
            if (auto* set = dynamic_cast<Set*>(node)) {
                for (auto* p = set->getFirst(); p; p = p->getNext()) {
                    auto* parameter = dynamic_cast<Parameter*>(p);
                    if (!parameter) std::abort();
                    const int count = parameter->getInstanceCount() < 4 ? parameter->getInstanceCount() : 4;
                    for (int i = -1; i <= count; ++i) {
                        for (int v : {-1, 0, 1, 65536, parameter->getMax(), parameter->getMin()})
                            parameter->set(i, v, 1);
                        for (float x : {0.f, 0.5f, 1.f, -3.f, NAN})
                            parameter->setNormalized(i, x, 0);
                        const float n = parameter->getNormalized(i);
                        if (!std::isfinite(n)) std::abort();
                        parameter->setText(i, "1", 0);
                        parameter->getValueText(i);
                        parameter->getListText(i);
                    }
                }
            } else if (auto* e = dynamic_cast<Expression*>(node)) {
                for (int i = 0; i < e->getResultCount() && i < 4; ++i)
                    e->getResult(i)->evaluate(2);
            }
        }
    }
    return 0;
}
