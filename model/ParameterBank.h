// A named set of parameters; a parameter's path is the set name, "/" and its own name.
#pragma once

#include <map>
#include <string>

class CParameter;

class CParameterBank {
public:
    explicit CParameterBank(std::string name) : name(std::move(name)) {}
    virtual ~CParameterBank() = default;

    // A second parameter of the same name replaces the entry.
    void addParameter(CParameter* parameter);
    const std::string& getName() const { return name; }
    const std::map<std::string, CParameter*>& getParameters() const { return parameters; }

private:
    std::map<std::string, CParameter*> parameters;
    std::string name;
};
