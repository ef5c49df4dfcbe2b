// Domains and sets: the engine's name spaces. A domain holds its string lists, sets and expressions
// in one list in creation order; a name is looked up as the first node of that name, which must then
// be of the wanted kind. A set holds its parameters (string parameters too) in creation order.
#pragma once

#include "controlcenter/SingleList.h"

namespace Ardent::LogicEngine {

class Parameter;
class Stringlist;
class Expression;

class Set : public Utils::SingleList::Node, public Utils::SingleList::List {
public:
    Set() = default;

    // A new parameter named `name` (pooled, not copied), appended.
    Parameter* newParameter(const char* name);
    // Appends a parameter made elsewhere and takes ownership of it.
    bool addParameter(Parameter* parameter);
    Parameter* findParameter(const char* name) const;
};

class Domain : public Utils::SingleList::List {
public:
    explicit Domain(const char* name) : name_(name) {}

    const char* getName() const { return name_; }

    Stringlist* newList(const char* name);
    Set* newSet(const char* name);
    Expression* newExpression(const char* name, int resultCount);

    Stringlist* findList(const char* name) const;
    Set* findSet(const char* name) const;
    Expression* findExpression(const char* name) const;
    // "Set/Parameter", split at the first "/"; nothing without one.
    Parameter* findParameter(const char* path) const;

private:
    const char* name_;
};

} // namespace Ardent::LogicEngine
