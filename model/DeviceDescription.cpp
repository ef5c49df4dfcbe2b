#include "model/DeviceDescription.h"

#include "base/XmlHelpers.h"
#include "model/CompositeParameter.h"
#include "model/Condition.h"
#include "model/DescriptionCache.h"
#include "model/DescriptionTree.h"
#include "model/ConditionParameter.h"
#include "model/MetaParameter.h"
#include "model/MidiMessage.h"
#include "model/ModelDescriptor.h"
#include "model/ParameterBank.h"
#include "model/RemoteDevice.h"
#include "model/SectionParameter.h"
#include "model/SoftknobManager.h"
#include "model/ValueList.h"

#include <libxml/parser.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

using Node = const DescriptionTree::Element*;

Node firstChildNamed(const DescriptionTree& t, Node parent, const char* name) {
    if (!parent) return nullptr;
    for (Node n = t.firstChild(parent); n; n = t.nextSibling(n))
        if (std::strcmp(t.name(n), name) == 0) return n;
    return nullptr;
}

// From the first child of that name on, every element child whatever its name.
template <class F> void forEachFrom(const DescriptionTree& t, Node parent, const char* name, F f) {
    for (Node n = firstChildNamed(t, parent, name); n; n = t.nextSibling(n))
        f(n);
}

// From the first child of that name on, only the children of that name.
template <class F> void forEachNamed(const DescriptionTree& t, Node parent, const char* name, F f) {
    for (Node n = firstChildNamed(t, parent, name); n; n = t.nextSibling(n))
        if (std::strcmp(t.name(n), name) == 0) f(n);
}

std::optional<std::string> attribute(const DescriptionTree& t, Node node, const char* name) {
    const char* value = t.attribute(node, name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string attributeOr(const DescriptionTree& t, Node node, const char* name, const char* fallback) {
    const char* value = t.attribute(node, name);
    return value ? value : fallback;
}

// As strtol with base 10 reads it (no digits: 0), saturated to the int range.
int toInt(const char* text) {
    long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

int toInt(const std::string& text) {
    return toInt(text.c_str());
}

int intOr(const DescriptionTree& t, Node node, const char* name, int fallback) {
    const char* value = t.attribute(node, name);
    return value ? toInt(value) : fallback;
}

// Keeps `sticky` when the attribute is missing: such elements take the value read before them.
void readSticky(const DescriptionTree& t, Node node, const char* name, int& sticky) {
    if (const char* value = t.attribute(node, name)) sticky = toInt(value);
}

void readSticky(const DescriptionTree& t, Node node, const char* name, std::string& sticky) {
    if (const char* value = t.attribute(node, name)) sticky = value;
}

bool toBool(const std::string& text) {
    std::string lower;
    for (char c : text)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return lower == "true" || lower == "yes" || lower == "on" || lower == "1";
}

std::optional<bool> boolAttribute(const DescriptionTree& t, Node node, const char* name) {
    const char* value = t.attribute(node, name);
    if (!value) return std::nullopt;
    return toBool(value);
}

// CR, LF and TAB become blanks, then the blanks at both ends go.
std::string entryText(const DescriptionTree& t, Node node) {
    std::string text = t.text(node);
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

struct PendingBinding {
    CParameter* parameter;
    std::string valueList;
    std::string condition;
    std::string message;
};

class DescriptionReader {
public:
    DescriptionReader(CRemoteDevice* model, const DescriptionTree& tree) : model(model), t(tree) {}

    void read(Node root);

private:
    void readParameterSet(Node set);
    CParameter* readParameter(Node element, CParameterBank* bank);
    void readClients(Node element, CMetaParameter* meta);
    void readMembers(Node element, CSectionParameter* section);
    void readValueLists(Node valuelists);
    void readCondition(Node element);
    void readMessage(Node element);
    void readInitialisation(Node section);
    void bind();

    CRemoteDevice* model;
    const DescriptionTree& t;
    std::vector<PendingBinding> pending;
    // Attributes that an element may omit to take the value read before it in the document.
    int testMin = 0;
    int testMax = 0;
    std::string testParameter;
    int byteIndex = 0;
    std::string byteContent;
    int byteTag = 0;
    int mapIndex = 0;
    int initPart = 0;
};

void DescriptionReader::read(Node root) {
    // The root's name, version and release date only identify the document in traces.
    if (Node sets = firstChildNamed(t, root, "ParameterSets"))
        for (Node n = t.firstChild(sets); n; n = t.nextSibling(n))
            readParameterSet(n);

    readValueLists(firstChildNamed(t, root, "Valuelists"));
    forEachFrom(t, firstChildNamed(t, root, "Conditionsets"), "Condition", [&](Node n) { readCondition(n); });
    forEachFrom(t, firstChildNamed(t, root, "MIDIMessages"), "MIDIMessage", [&](Node n) { readMessage(n); });

    // Conditions and value lists by name, now that the whole document is read.
    for (const PendingBinding& b : pending)
        if (!b.condition.empty())
            if (CCondition* condition = model->findCondition(b.condition))
                condition->addListener(b.parameter);
    for (const PendingBinding& b : pending)
        if (!b.valueList.empty()) b.parameter->setValueList(model->findValueList(b.valueList));

    forEachNamed(t, firstChildNamed(t, root, "SoftknobMapping"), "Mapping", [&](Node n) {
        std::optional<std::string> name = attribute(t, n, "parameter");
        std::optional<std::string> index = attribute(t, n, "index");
        if (!name || !index) return;
        model->getSoftknobManager()->addMapping(
            SoftknobMapping{toInt(*index), *name, model->findParameter(*name)});
    });

    readInitialisation(firstChildNamed(t, root, "Initialisation"));

    for (const PendingBinding& b : pending)
        if (!b.message.empty()) b.parameter->setMidiMessage(model->findMidiMessage(b.message));
}

void DescriptionReader::readParameterSet(Node set) {
    std::optional<std::string> setName = attribute(t, set, "name");
    if (!setName) return;
    auto* bank = new CParameterBank(*setName);
    model->registerParameterBank(bank);
    bool composite = boolAttribute(t, set, "compositeText").value_or(false);
    CCompositeParameter* name = nullptr;
    forEachFrom(t, set, "Parameter", [&](Node n) {
        CParameter* parameter = readParameter(n, bank);
        if (!parameter || !composite) return;
        if (!name) {
            name = new CCompositeParameter();
            name->init("Name", 0, 0, 0, parameter->isPerPart(), -1);
            bank->addParameter(name);
            model->registerParameter(*setName, name);
        }
        name->addChildParameter(parameter);
    });
}

CParameter* DescriptionReader::readParameter(Node element, CParameterBank* bank) {
    std::optional<std::string> name = attribute(t, element, "name");
    if (!name) return nullptr;
    int min = intOr(t, element, "minValue", 0);
    int max = intOr(t, element, "maxValue", 127);
    int defaultValue = intOr(t, element, "defaultValue", 0);
    bool perPart = attributeOr(t, element, "part", "none") == "all";
    std::string type = attributeOr(t, element, "type", "");
    bool meta = boolAttribute(t, element, "meta").value_or(false);
    std::string message = attributeOr(t, element, "defaultmessage", "");
    int controllerIndex = intOr(t, element, "controllerindex", 0);

    CParameter* parameter;
    if (meta)
        parameter = new CMetaParameter();
    else if (type == "section")
        parameter = new CSectionParameter();
    else if (type == "reflector")
        parameter = new CConditionParameter();
    else
        parameter = new CParameter();
    parameter->init(*name, min, max, defaultValue, perPart, -1);
    int instanceCount = perPart ? CParameter::kParts : 1;

    if (boolAttribute(t, element, "automatable").value_or(false)) parameter->setAutomatable(true);
    parameter->setPerformanceControl(false);
    if (std::optional<bool> performance = boolAttribute(t, element, "performanceCtrl")) {
        parameter->setPerformanceControl(*performance);
        // Pedals (cc 64 and up) carry the flag but are not re-sent; a false flag joins nothing.
        if (*performance && !(message == "cc" && controllerIndex >= 64))
            for (int part = 0; part < instanceCount; ++part)
                model->getPerformanceControls().push_back(parameter->getInstance(part));
    }
    if (std::optional<bool> catchAlways = boolAttribute(t, element, "catchAlways"))
        for (int part = 0; part < instanceCount; ++part)
            parameter->getInstance(part)->setCatchAlways(*catchAlways);
    if (meta)
        if (std::optional<bool> retrigger = boolAttribute(t, element, "retrigger"))
            static_cast<CMetaParameter*>(parameter)->setRetrigger(*retrigger);

    parameter->setControllerIndex(controllerIndex);
    if (!message.empty()) parameter->setMidiQueue(model);

    bank->addParameter(parameter);
    model->registerParameter(bank->getName(), parameter);
    if (std::optional<std::string> shortName = attribute(t, element, "shortname"))
        parameter->setPathName(*shortName);
    if (std::optional<std::string> displayName = attribute(t, element, "displayname"))
        parameter->setAltPathName(*displayName);

    std::string valueList = attributeOr(t, element, "valuelist", "");
    std::string condition = attributeOr(t, element, "condition", "");
    if (!valueList.empty() || !condition.empty() || !message.empty())
        pending.push_back(PendingBinding{parameter, valueList, condition, message});

    if (meta) {
        readClients(element, static_cast<CMetaParameter*>(parameter));
    } else if (type == "section") {
        model->getSectionParameters().push_back(parameter);
        readMembers(element, static_cast<CSectionParameter*>(parameter));
    }
    return parameter;
}

void DescriptionReader::readClients(Node element, CMetaParameter* meta) {
    forEachFrom(t, element, "Client", [&](Node client) {
        // An unknown client is skipped with its maps, which would otherwise land in the previous link.
        CParameter* parameter = model->findParameter(attributeOr(t, client, "name", ""));
        if (!parameter) return;
        meta->addClient(parameter, intOr(t, client, "a", 1), intOr(t, client, "b", 0),
                        boolAttribute(t, client, "notrigger").value_or(false),
                        boolAttribute(t, client, "nosource").value_or(false));
        forEachFrom(t, client, "Map", [&](Node map) {
            // The tables have 128 entries; setMap ignores pairs outside them.
            meta->setMap(intOr(t, map, "clientval", 0), intOr(t, map, "metaval", 0));
        });
    });
}

void DescriptionReader::readMembers(Node element, CSectionParameter* section) {
    forEachFrom(t, element, "Child", [&](Node child) {
        if (!child->textFirst) return;
        if (CParameter* member = model->findParameter(t.text(child))) section->addMember(member);
    });
}

// The value lists of one description, read once per tree: the models of a process share them.
struct DescribedValueLists {
    std::vector<std::shared_ptr<const CValueList::Content>> lists;
};

void DescriptionReader::readValueLists(Node valuelists) {
    static const char kKey = 0;
    const std::shared_ptr<const DescribedValueLists> described = t.derived<DescribedValueLists>(&kKey, [&] {
        auto made = std::make_unique<DescribedValueLists>();
        // Attributes that an element may omit to take the value read before it in the document.
        std::string listName;
        int entryIndex = 0;
        forEachFrom(t, valuelists, "Valuelist", [&](Node element) {
            readSticky(t, element, "name", listName);
            // A list needs a name to be found by; the first one without a name has none to take over.
            if (listName.empty()) return;
            CValueList list(listName);
            forEachFrom(t, element, "Entry", [&](Node entry) {
                readSticky(t, entry, "index", entryIndex);
                list.addEntry(entryIndex, entryText(t, entry), intOr(t, entry, "value", entryIndex));
            });
            made->lists.push_back(list.share());
        });
        return made;
    });
    for (const std::shared_ptr<const CValueList::Content>& content : described->lists)
        model->registerValueList(new CValueList(content));
}

void DescriptionReader::readCondition(Node element) {
    std::optional<std::string> name = attribute(t, element, "name");
    if (!name) return;
    auto* condition = new CCondition();
    condition->init(*name, attributeOr(t, element, "result", "normal") != "normal",
                    attributeOr(t, element, "operand", "or") != "or");
    forEachFrom(t, element, "Test", [&](Node test) {
        std::optional<std::string> type = attribute(t, test, "type");
        if (!type) return;
        readSticky(t, test, "minvalue", testMin);
        readSticky(t, test, "maxvalue", testMax);
        readSticky(t, test, "param", testParameter);
        int kind = *type == "inside"    ? ConditionTest::Inside
                   : *type == "outside" ? ConditionTest::Outside
                                        : ConditionTest::Equal;
        if (CParameter* parameter = model->findParameter(testParameter))
            condition->addTest(parameter, kind, testMin, testMax);
    });
    model->registerCondition(condition);
}

void DescriptionReader::readMessage(Node element) {
    std::optional<std::string> name = attribute(t, element, "name");
    if (!name) return;
    auto* message = new CMidiMessage();
    message->setName(*name);
    forEachFrom(t, element, "byte", [&](Node byte) {
        std::optional<std::string> type = attribute(t, byte, "type");
        if (!type) return;
        readSticky(t, byte, "index", byteIndex);
        readSticky(t, byte, "content", byteContent);
        if (*type == "parameter") {
            // addParameterByte refuses positions, parts, masks and shifts out of range.
            if (CParameter* parameter = model->findParameter(byteContent))
                message->addParameterByte(byteIndex, parameter, intOr(t, byte, "part", -1),
                                          intOr(t, byte, "mask", 127), intOr(t, byte, "shift", 0));
            return;
        }
        if (*type != "structure") return;
        int kind = mmStructure::kindOf(byteContent);
        if (kind < 0) return;
        if (kind == mmStructure::Byte) readSticky(t, byte, "tag", byteTag);
        mmBaseClass* slot =
            message->addStructureByte(byteIndex, kind, kind == mmStructure::Byte ? byteTag : 0);
        if (kind != mmStructure::ControllerId) return;
        // Null when the byte was refused: its map is then read but not lent to an earlier byte.
        auto* map = static_cast<mmMappedController*>(slot);
        forEachFrom(t, byte, "parameter", [&](Node entry) {
            readSticky(t, entry, "mapindex", mapIndex);
            readSticky(t, entry, "content", byteContent);
            CParameter* parameter = model->findParameter(byteContent);
            // addMapping ignores map indexes outside 0..127.
            if (parameter && map) map->addMapping(message, mapIndex, parameter);
        });
    });
    message->finalize();
    model->registerMidiMessage(message);
}

void DescriptionReader::readInitialisation(Node section) {
    if (!section) return;
    forEachNamed(t, section, "GlobalInit", [&](Node n) {
        std::optional<std::string> param = attribute(t, n, "param");
        std::optional<std::string> value = attribute(t, n, "value");
        if (!param || !value) return;
        model->getGlobalInitialisations().push_back(
            InitRecord{*param, model->findParameter(*param), 0, *value});
    });
    forEachNamed(t, section, "ParamInit", [&](Node n) {
        std::optional<std::string> param = attribute(t, n, "param");
        std::optional<std::string> value = attribute(t, n, "value");
        if (!param || !value) return;
        // Written 1-based; without "part" the record takes the one before it, less one.
        if (std::optional<std::string> part = attribute(t, n, "part")) initPart = toInt(*part);
        if (initPart > INT_MIN) --initPart;
        // Only the 16 parts exist.
        if (initPart < 0 || initPart >= CParameter::kParts) return;
        model->getPartInitialisations().push_back(
            InitRecord{*param, model->findParameter(*param), initPart, *value});
    });
}

} // namespace

void ParseRemoteDeviceXml(CRemoteDevice* model, const DescriptionTree* tree) {
    if (!model || !tree || !tree->root()) return;
    DescriptionReader(model, *tree).read(tree->root());
}

void ParseRemoteDeviceXml(CRemoteDevice* model, const unsigned char* data, size_t size) {
    if (!model) return;
    std::unique_ptr<DescriptionTree> tree = DescriptionTree::read(data, size);
    ParseRemoteDeviceXml(model, tree.get());
}

void ParseRemoteDeviceXml(CRemoteDevice* model, xmlDocPtr document) {
    if (!model || !document) return;
    // Read as its text reads, so every caller goes through the one reader.
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(document, &text, &size, "UTF-8");
    if (text && size > 0) ParseRemoteDeviceXml(model, text, static_cast<size_t>(size));
    xmlFree(text);
}

xmlDocPtr ReadDeviceDescriptionDocument(const unsigned char* data, size_t size) {
    if (!data || size == 0 || size > static_cast<size_t>(INT_MAX) - 2) return nullptr;
    // Two zero bytes behind the document, as the parser's callers have always given it.
    std::vector<char> buffer(size + 2, 0);
    std::memcpy(buffer.data(), data, size);
    // Compact and without the blank text between elements: a fresh process pays for every node
    // of the document in page faults.
    return xmlReadMemory(buffer.data(), static_cast<int>(size), nullptr, nullptr,
                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS |
                             XML_PARSE_COMPACT);
}

void StartPartsAsInitialised(CRemoteDevice* model) {
    if (!model) return;
    for (const InitRecord& init : model->getPartInitialisations())
        if (CParameter* parameter = model->findParameter(init.name))
            parameter->setValueFromText(init.part, init.value, false);
}

void LoadDeviceDescriptions(CRemoteDevice* model) {
    if (!model) return;
    model->getGlobalInitialisations().clear();
    model->getPartInitialisations().clear();
    const ModelDescriptor* row = model->getModelDescriptor();
    // Every model of the process reads the same two trees. On the first read the second document
    // is parsed on a worker while this thread parses and reads the first; they are read in order.
    xmlInitParser(); // not safe on a first concurrent call
    std::future<std::shared_ptr<const DescriptionTree>> second;
    if (const char* name = row->editorDeviceResource) {
        auto parse = [name] { return DescriptionCache::get(name); };
        try {
            second = std::async(std::launch::async, parse);
        } catch (const std::system_error&) {
            second = std::async(std::launch::deferred, parse);
        }
    }
    if (row->remoteDeviceResource)
        ParseRemoteDeviceXml(model, DescriptionCache::get(row->remoteDeviceResource).get());
    if (second.valid()) ParseRemoteDeviceXml(model, second.get().get());
    // Each parameter's enabled state follows its condition from the first moment (nothing sent).
    model->settleConditions();
}
