/*
 * Builds the engine's domains, lists, sets, parameters and expressions from XML events, and looks
 * them up by path. A state machine follows the nesting: startElement clears a pending record,
 * attribute calls fill it, and endElement turns it into an engine object. Lists and expressions
 * are made earlier, because entries and tokens are added to them while they are still open. Each
 * state accepts only the element names it expects at its depth, so unknown elements change
 * nothing. The string pool must be set up before load, since the names are copied into it.
 */
#include "controlcenter/Core.h"

#include "base/Resource.h"
#include "base/Strings.h"
#include "base/System.h"
#include "controlcenter/Expression.h"
#include "controlcenter/Parameter.h"
#include "controlcenter/StringParameter.h"
#include "controlcenter/Stringlist.h"
#include "controlcenter/XmlParser.h"

#include <cstring>

namespace Ardent::LogicEngine {
namespace {

bool exact(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

// The two agree over the length of the shorter one.
bool prefix(const char* a, const char* b) {
    // Compares only up to the end of the shorter text, so "p" matches "parameter" and the other
    // way round. An empty text matches everything.
    for (; *a && *b; ++a, ++b)
        if (*a != *b) return false;
    return true;
}

// Both ends are allowed: 0 and 65536 pass, -1 and 65537 do not.
bool inSizeRange(int n) {
    return n >= 0 && n <= 65536;
}

} // namespace

Core::Core() = default;

// The map holds bare pointers to the domains the vector owns, so it is emptied first.
Core::~Core() {
    domainMap_.clear();
    domains_.clear();
}

// Without a pool every name becomes null, and newDomain then leaves its domain out of the map. A
// second call replaces the pool that earlier names point into.
void Core::init(size_t poolSize) {
    pool_ = std::make_unique<Utils::Staticpool>(poolSize);
}

const char* Core::pool(const char* text) {
    return pool_ && text ? pool_->add(text) : nullptr;
}

bool Core::load(const IO::Resource& resource) {
    if (!resource.isLoaded()) return false;
    XML::Parser parser(this);
    return parser.parseMemory(reinterpret_cast<const char*>(resource.getData()), resource.getSize());
}

Domain* Core::findDomain(const char* name) const {
    if (!name) return nullptr;
    auto it = domainMap_.find(name);
    return it == domainMap_.end() ? nullptr : it->second;
}

// Only the first slash is split off here: for "A/B/C" the domain "A" is asked for "B/C". A path
// without a slash finds nothing.
Parameter* Core::findParameter(const char* path) const {
    if (!path) return nullptr;
    const char* slash = std::strchr(path, '/');
    if (!slash) return nullptr;
    Domain* d = findDomain(std::string(path, slash).c_str());
    return d ? d->findParameter(slash + 1) : nullptr;
}

Expression* Core::findExpression(const char* path) const {
    if (!path) return nullptr;
    const char* slash = std::strchr(path, '/');
    if (!slash) return nullptr;
    Domain* d = findDomain(std::string(path, slash).c_str());
    return d ? d->findExpression(slash + 1) : nullptr;
}

// Only the reading state is reset. Domains already built stay, so a further description adds to
// them.
void Core::init(const char*) {
    state_ = State::ExpectRoot;
    domain_ = nullptr;
    set_ = nullptr;
    list_ = nullptr;
    expression_ = nullptr;
    links_.clear();
}

// The message is only traced; the reading state is left as it is.
void Core::error(int, const char* message) {
    traceMessage("%s\n", message);
}

void Core::endOfFile() {}

void Core::startElement(const char* name, int depth) {
    switch (state_) {
    case State::ExpectRoot:
        if (depth == 1 && exact(name, "pe")) state_ = State::InRoot;
        break;
    case State::InRoot:
        if (depth == 2 && exact(name, "domain")) state_ = State::InDomain;
        break;
    case State::InDomain:
        if (depth != 3) break;
        if (exact(name, "list")) {
            // The list is made once its name and both sizes have been seen; the cleared flags and
            // null pointer make sure that an earlier list's do not count.
            flags_ = 0;
            list_ = nullptr;
            pendingList_ = {};
            state_ = State::InList;
        } else if (exact(name, "set")) {
            set_ = nullptr;
            state_ = State::InSet;
        } else if (exact(name, "expression")) {
            // One result is assumed unless an attribute gives another count.
            pendingExpression_ = {nullptr, 1};
            expression_ = nullptr;
            state_ = State::InExpression;
        }
        break;
    case State::InList:
        if (depth == 4 && prefix(name, "e")) {
            pendingEntry_ = {};
            state_ = State::InEntry;
        }
        break;
    case State::InSet:
        if (depth != 4) break;
        if (prefix(name, "p")) {
            pendingParameter_ = PendingParameter{};
            state_ = State::InParameter;
        } else if (prefix(name, "s")) {
            pendingParameter_ = PendingParameter{};
            // The record's default of 127 is meant for numeric parameters; a string without a max
            // attribute gets the limit 0.
            pendingParameter_.max = 0;
            state_ = State::InString;
        }
        break;
    case State::InExpression:
        if (depth == 4 && prefix(name, "t")) {
            // The expression is made at its first token, when its name and result count have been
            // read. One without tokens is therefore never made, and with a count out of range the
            // pointer stays null and endToken drops the tokens.
            if (!expression_ && domain_ && inSizeRange(pendingExpression_.resultCount))
                expression_ = domain_->newExpression(pendingExpression_.name, pendingExpression_.resultCount);
            pendingToken_ = {kNoKind, 0, nullptr, nullptr};
            state_ = State::InToken;
        }
        break;
    default:
        break;
    }
}

void Core::endElement(const char* name, int) {
    switch (state_) {
    case State::InRoot:
        if (exact(name, "pe")) state_ = State::ExpectRoot;
        break;
    case State::InDomain:
        if (exact(name, "domain")) {
            // Only now have all the domain's expressions been read, including those that follow
            // the parameters naming them.
            resolveLinks();
            state_ = State::InRoot;
        }
        break;
    case State::InList:
        if (exact(name, "list") || exact(name, "set")) state_ = State::InDomain;
        break;
    case State::InEntry:
        if (prefix(name, "e")) {
            endEntry();
            state_ = State::InList;
        }
        break;
    case State::InSet:
        if (exact(name, "set")) state_ = State::InDomain;
        break;
    case State::InParameter:
        if (prefix(name, "p")) {
            endParameter();
            state_ = State::InSet;
        }
        break;
    case State::InString:
        if (prefix(name, "s")) {
            endString();
            state_ = State::InSet;
        }
        break;
    case State::InExpression:
        if (exact(name, "expression")) {
            endExpression();
            state_ = State::InDomain;
        }
        break;
    case State::InToken:
        if (prefix(name, "t")) {
            endToken();
            state_ = State::InExpression;
        }
        break;
    default:
        break;
    }
}

void Core::attribute(const char* name, const char* value, const char*) {
    switch (state_) {
    case State::InDomain:
        if (prefix(name, "name")) newDomain(value);
        break;
    case State::InList:
        listAttribute(name, value);
        break;
    case State::InEntry:
        entryAttribute(name, value);
        break;
    case State::InSet:
        if (exact(name, "name") && domain_) set_ = domain_->newSet(pool(value));
        break;
    case State::InParameter:
        parameterAttribute(name, value);
        break;
    case State::InString:
        stringAttribute(name, value);
        break;
    case State::InExpression:
        if (exact(name, "name"))
            pendingExpression_.name = pool(value);
        else if (prefix(name, "m"))
            pendingExpression_.resultCount = parseInteger(value);
        break;
    case State::InToken:
        tokenAttribute(name, value);
        break;
    default:
        break;
    }
}

void Core::text(const char* text, const char*) {
    // Text outside a string element is ignored, and a later call for the same string replaces the
    // earlier text.
    if (state_ == State::InString) pendingParameter_.text = text;
}

void Core::newDomain(const char* name) {
    const char* pooled = pool(name);
    auto d = std::make_unique<Domain>(pooled);
    domain_ = d.get();
    // With a repeated name emplace keeps the first entry: the later domain is still owned and
    // filled, but lookups return the first.
    if (pooled) domainMap_.emplace(pooled, domain_);
    domains_.push_back(std::move(d));
}

void Core::listAttribute(const char* name, const char* value) {
    if (prefix(name, "name")) {
        pendingList_.name = pool(value);
        flags_ |= kListName;
    } else if (prefix(name, "i")) {
        pendingList_.largestIndex = parseInteger(value);
        flags_ |= kListIndex;
    } else if (prefix(name, "v")) {
        pendingList_.largestValue = parseInteger(value);
        flags_ |= kListValue;
    }
    // The three attributes may come in any order; whichever completes the set makes the list, and
    // the check of list_ keeps a repeated attribute from making a second one.
    if (flags_ != (kListName | kListIndex | kListValue) || list_ || !domain_) return;
    if (!inSizeRange(pendingList_.largestIndex) || !inSizeRange(pendingList_.largestValue)) return;
    list_ = domain_->newList(pendingList_.name);
    list_->setSizes(pendingList_.largestIndex, pendingList_.largestValue);
}

void Core::entryAttribute(const char* name, const char* value) {
    if (prefix(name, "i")) {
        pendingEntry_.index = parseInteger(value);
        // Index and value stand in for each other when only one is given: 3 as the index alone
        // yields 3 and 3. If the value 5 follows, the index stays 3 and the value becomes 5; the
        // reverse order gives the same.
        if (!(flags_ & kEntryValue)) pendingEntry_.value = pendingEntry_.index;
        flags_ |= kEntryIndex;
    } else if (prefix(name, "v")) {
        pendingEntry_.value = parseInteger(value);
        if (!(flags_ & kEntryIndex)) pendingEntry_.index = pendingEntry_.value;
        flags_ |= kEntryValue;
    } else if (prefix(name, "s")) {
        pendingEntry_.text = pool(value);
        flags_ |= kEntryText;
    }
}

void Core::endEntry() {
    const int list = kListName | kListIndex | kListValue;
    if (list_ && (flags_ & list) == list && (flags_ & kEntryText) && (flags_ & (kEntryIndex | kEntryValue)))
        list_->addEntry(pendingEntry_.text, pendingEntry_.index, pendingEntry_.value);
    // Clears the entry bits for the next entry. It also sets all three list bits, even if one was
    // missing, so the test of list_ is what keeps entries out of a list that was never made.
    flags_ = list;
}

void Core::parameterAttribute(const char* name, const char* value) {
    PendingParameter& p = pendingParameter_;
    // The exact names must be tested first: "min" and "max" would otherwise match the one-letter
    // "m" and be taken for the count. A list is looked up at once, so it has to precede the set in
    // the same domain.
    if (exact(name, "name"))
        p.name = pool(value);
    else if (exact(name, "min"))
        p.min = parseInteger(value);
    else if (exact(name, "max"))
        p.max = parseInteger(value);
    else if (prefix(name, "d"))
        p.def = parseInteger(value);
    else if (prefix(name, "c"))
        p.centre = parseInteger(value);
    else if (prefix(name, "m"))
        p.count = parseInteger(value);
    else if (prefix(name, "l"))
        p.list = domain_ ? domain_->findList(value) : nullptr;
    else if (prefix(name, "e"))
        p.enabling = value;
}

void Core::stringAttribute(const char* name, const char* value) {
    PendingParameter& p = pendingParameter_;
    if (exact(name, "name"))
        p.name = pool(value);
    else if (exact(name, "max"))
        p.max = parseInteger(value);
    else if (prefix(name, "e"))
        p.enabling = value;
}

void Core::endParameter() {
    const PendingParameter& p = pendingParameter_;
    // Without a set, or with a count out of range, nothing is made and no link is noted.
    if (!set_ || !inSizeRange(p.count)) return;
    Parameter* parameter = set_->newParameter(p.name);
    parameter->setup(p.min, p.max, p.def, p.centre, p.list, p.count);
    // Kept as text because the expression may come later in the domain; resolveLinks binds it.
    if (!p.enabling.empty()) links_.emplace_back(parameter, p.enabling);
}

void Core::endString() {
    const PendingParameter& p = pendingParameter_;
    if (!set_ || !inSizeRange(p.max)) return;
    auto* parameter = new StringParameter;
    parameter->setString(p.text.c_str(), p.max);
    parameter->setName(p.name);
    set_->addParameter(parameter);
    if (!p.enabling.empty()) links_.emplace_back(parameter, p.enabling);
}

void Core::tokenAttribute(const char* name, const char* value) {
    auto& t = pendingToken_;
    // An operator code sets the kind whatever the order of attributes, while the others set it
    // only if none is known yet. A copy token with a parameter thus stays kCopy and still carries
    // its parameter.
    if (prefix(name, "o")) {
        const int code = operatorCode(value);
        if (code)
            t.kind = code;
        else if (t.kind == kNoKind)
            traceMessage("ERROR: illegal token\n");
    } else if (prefix(name, "c")) {
        t.constant = parseInteger(value);
        if (t.kind == kNoKind) t.kind = kConst;
    } else if (prefix(name, "p")) {
        t.parameter = findParameter(value);
        if (t.kind == kNoKind) t.kind = kParam;
    } else if (prefix(name, "e")) {
        t.expression = findExpression(value);
        if (t.kind == kNoKind) t.kind = kExpr;
    }
}

void Core::endToken() {
    const auto& t = pendingToken_;
    if (!expression_) return;
    switch (t.kind) {
    case kNoKind:
        break;
    case kParam:
        expression_->addParameterToken(t.parameter);
        break;
    case kCopy:
        expression_->addCopyToken(t.parameter);
        break;
    case kExpr:
        expression_->addExpressionToken(t.expression);
        break;
    // Constants and operators share this call; an operator without a constant attribute passes 0.
    default:
        expression_->addToken(t.kind, t.constant);
        break;
    }
}

void Core::endExpression() {
    if (!expression_) return;
    // The results can be evaluated only now that the last token is in place.
    for (int i = 0; i < expression_->getResultCount(); ++i)
        expression_->getResult(i)->evaluate(0);
}

// Names are sought in the current domain only, and a name that is not found leaves its parameter
// without an enabling expression. Clearing the list keeps these links from being tried again in
// the next domain.
void Core::resolveLinks() {
    for (auto& [parameter, name] : links_)
        if (Expression* e = domain_ ? domain_->findExpression(name.c_str()) : nullptr)
            parameter->setEnablingExpression(e);
    links_.clear();
}

} // namespace Ardent::LogicEngine
