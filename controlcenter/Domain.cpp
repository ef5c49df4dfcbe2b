/*
 * Creates the engine's named nodes and finds them again. The factories name a node before
 * appending it and return the pointer the list now holds, so callers can go on filling it. Lookups
 * narrow the node found to the wanted kind with a cast, which gives null both for no node and for
 * one of another kind.
 */
#include "controlcenter/Domain.h"

#include "controlcenter/Expression.h"
#include "controlcenter/Parameter.h"
#include "controlcenter/Stringlist.h"

#include <cstring>
#include <string>

namespace Ardent::LogicEngine {

Parameter* Set::newParameter(const char* name) {
    auto* p = new Parameter;
    p->setName(name);
    append(p);
    return p;
}

bool Set::addParameter(Parameter* parameter) {
    return append(parameter);
}

Parameter* Set::findParameter(const char* name) const {
    return dynamic_cast<Parameter*>(find(name));
}

Stringlist* Domain::newList(const char* name) {
    auto* l = new Stringlist;
    l->setName(name);
    append(l);
    return l;
}

Set* Domain::newSet(const char* name) {
    auto* s = new Set;
    s->setName(name);
    append(s);
    return s;
}

Expression* Domain::newExpression(const char* name, int resultCount) {
    auto* e = new Expression(resultCount);
    e->setName(name);
    append(e);
    return e;
}

Stringlist* Domain::findList(const char* name) const {
    return dynamic_cast<Stringlist*>(find(name));
}

Set* Domain::findSet(const char* name) const {
    return dynamic_cast<Set*>(find(name));
}

Expression* Domain::findExpression(const char* name) const {
    return dynamic_cast<Expression*>(find(name));
}

Parameter* Domain::findParameter(const char* path) const {
    if (!path) return nullptr;
    const char* slash = std::strchr(path, '/');
    if (!slash) return nullptr;
    // "A/B/C" looks in set "A" for "B/C". The set's part has no terminator of its own, hence the
    // temporary string, which lives through the call.
    Set* set = findSet(std::string(path, slash).c_str());
    return set ? set->findParameter(slash + 1) : nullptr;
}

} // namespace Ardent::LogicEngine
