// The logic engine: domains of string lists, sets of parameters and expressions, built from the
// embedded engine description, whose reader this object is (an XML event sink). Parameters are
// addressed "Domain/Set/Name", expressions "Domain/Name".
//
// The description is read in one pass: a token can refer only to parameters and expressions read
// before it, while enabling expressions named by parameters are bound when their domain ends.
// Element and attribute names are matched as the reader's tables say: some exactly, most by their
// first letter. Numbers are checked before use: a size, count or length outside 0..65,536 leaves
// its element out, and an entry outside its list's sizes is not added.
#pragma once

#include "controlcenter/Domain.h"
#include "controlcenter/SingleList.h"
#include "controlcenter/Staticpool.h"
#include "controlcenter/XmlEventSink.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Ardent::IO {
class Resource;
}

namespace Ardent::LogicEngine {

class Core : public Utils::SingleList::List, public XML::EventSink {
public:
    Core();
    ~Core() override;

    // The string pool every name goes into.
    void init(size_t poolSize);
    // Reads a description; false only when the resource is not loaded.
    bool load(const IO::Resource& resource);

    Domain* findDomain(const char* name) const;
    Parameter* findParameter(const char* path) const;
    Expression* findExpression(const char* path) const;
    // A copy in the pool (null when it is full or there is none).
    const char* pool(const char* text);

    // Reader
    void init(const char* source) override;
    void error(int code, const char* message) override;
    void endOfFile() override;
    void startElement(const char* name, int depth) override;
    void endElement(const char* name, int depth) override;
    void attribute(const char* name, const char* value, const char* element) override;
    void text(const char* text, const char* element) override;

private:
    enum class State {
        ExpectRoot,
        InRoot,
        InDomain,
        InList,
        InEntry,
        InSet,
        InParameter,
        InString,
        InExpression,
        InToken
    };
    enum ListFlags {
        kListName = 1,
        kListIndex = 2,
        kListValue = 4,
        kEntryIndex = 8,
        kEntryValue = 16,
        kEntryText = 32
    };
    enum TokenKind { kNoKind = 0 };

    void newDomain(const char* name);
    void listAttribute(const char* name, const char* value);
    void entryAttribute(const char* name, const char* value);
    void parameterAttribute(const char* name, const char* value);
    void stringAttribute(const char* name, const char* value);
    void tokenAttribute(const char* name, const char* value);
    void endEntry();
    void endParameter();
    void endString();
    void endToken();
    void endExpression();
    void resolveLinks();

    std::unique_ptr<Utils::Staticpool> pool_;
    std::vector<std::unique_ptr<Domain>> domains_;
    std::map<std::string, Domain*> domainMap_;

    // Reader state
    State state_ = State::ExpectRoot;
    Domain* domain_ = nullptr;
    Set* set_ = nullptr;
    Stringlist* list_ = nullptr;
    Expression* expression_ = nullptr;
    int flags_ = 0;
    struct {
        const char* name;
        int largestIndex, largestValue;
    } pendingList_{};
    struct {
        int index, value;
        const char* text;
    } pendingEntry_{};
    struct PendingParameter {
        const char* name = nullptr;
        int min = 0, max = 127, def = 0, centre = 0, count = 1;
        Stringlist* list = nullptr;
        std::string enabling;
        std::string text;
    } pendingParameter_;
    struct {
        const char* name;
        int resultCount;
    } pendingExpression_{};
    struct {
        int kind, constant;
        Parameter* parameter;
        Expression* expression;
    } pendingToken_{};
    std::vector<std::pair<Parameter*, std::string>> links_;
};

} // namespace Ardent::LogicEngine
