#include "model/DeviceDescription.h"

#include "base/Resource.h"
#include "base/XmlHelpers.h"
#include "model/CompositeParameter.h"
#include "model/Condition.h"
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
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

bool isElement(xmlNodePtr node, const char* name) {
    return node && node->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

xmlNodePtr firstChildNamed(xmlNodePtr parent, const char* name) {
    if (!parent) return nullptr;
    for (xmlNodePtr n = parent->children; n; n = n->next)
        if (isElement(n, name)) return n;
    return nullptr;
}

// From the first child of that name on, every element child whatever its name.
template <class F> void forEachFrom(xmlNodePtr parent, const char* name, F f) {
    for (xmlNodePtr n = firstChildNamed(parent, name); n; n = n->next)
        if (n->type == XML_ELEMENT_NODE) f(n);
}

// From the first child of that name on, only the children of that name.
template <class F> void forEachNamed(xmlNodePtr parent, const char* name, F f) {
    for (xmlNodePtr n = firstChildNamed(parent, name); n; n = n->next)
        if (isElement(n, name)) f(n);
}

std::optional<std::string> attribute(xmlNodePtr node, const char* name) {
    std::string text;
    if (!Ardent::readXmlAttribute(node, name, text)) return std::nullopt;
    return text;
}

std::string attributeOr(xmlNodePtr node, const char* name, const char* fallback) {
    return attribute(node, name).value_or(fallback);
}

// As strtol with base 10 reads it (no digits: 0), saturated to the int range.
int toInt(const std::string& text) {
    long v = std::strtol(text.c_str(), nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

int intOr(xmlNodePtr node, const char* name, int fallback) {
    std::optional<std::string> text = attribute(node, name);
    return text ? toInt(*text) : fallback;
}

// Keeps `sticky` when the attribute is missing: such elements take the value read before them.
void readSticky(xmlNodePtr node, const char* name, int& sticky) {
    if (std::optional<std::string> text = attribute(node, name)) sticky = toInt(*text);
}

void readSticky(xmlNodePtr node, const char* name, std::string& sticky) {
    if (std::optional<std::string> text = attribute(node, name)) sticky = *text;
}

bool toBool(const std::string& text) {
    std::string lower;
    for (char c : text)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return lower == "true" || lower == "yes" || lower == "on" || lower == "1";
}

std::optional<bool> boolAttribute(xmlNodePtr node, const char* name) {
    std::optional<std::string> text = attribute(node, name);
    if (!text) return std::nullopt;
    return toBool(*text);
}

std::string elementText(xmlNodePtr node) {
    xmlChar* content = xmlNodeGetContent(node);
    if (!content) return {};
    std::string text(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}

// CR, LF and TAB become blanks, then the blanks at both ends go.
std::string entryText(xmlNodePtr node) {
    std::string text = elementText(node);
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
    explicit DescriptionReader(CRemoteDevice* model) : model(model) {}

    void read(xmlNodePtr root);

private:
    void readParameterSet(xmlNodePtr set);
    CParameter* readParameter(xmlNodePtr element, CParameterBank* bank);
    void readClients(xmlNodePtr element, CMetaParameter* meta);
    void readMembers(xmlNodePtr element, CSectionParameter* section);
    void readValueList(xmlNodePtr element);
    void readCondition(xmlNodePtr element);
    void readMessage(xmlNodePtr element);
    void readInitialisation(xmlNodePtr section);
    void bind();

    CRemoteDevice* model;
    std::vector<PendingBinding> pending;
    // Attributes that an element may omit to take the value read before it in the document.
    int entryIndex = 0;
    std::string listName;
    int testMin = 0;
    int testMax = 0;
    std::string testParameter;
    int byteIndex = 0;
    std::string byteContent;
    int byteTag = 0;
    int mapIndex = 0;
    int initPart = 0;
};

void DescriptionReader::read(xmlNodePtr root) {
    // The root's name, version and release date only identify the document in traces.
    if (xmlNodePtr sets = firstChildNamed(root, "ParameterSets"))
        for (xmlNodePtr n = sets->children; n; n = n->next)
            if (n->type == XML_ELEMENT_NODE) readParameterSet(n);

    forEachFrom(firstChildNamed(root, "Valuelists"), "Valuelist", [&](xmlNodePtr n) { readValueList(n); });
    forEachFrom(firstChildNamed(root, "Conditionsets"), "Condition", [&](xmlNodePtr n) { readCondition(n); });
    forEachFrom(firstChildNamed(root, "MIDIMessages"), "MIDIMessage", [&](xmlNodePtr n) { readMessage(n); });

    // Conditions and value lists by name, now that the whole document is read.
    for (const PendingBinding& b : pending)
        if (!b.condition.empty())
            if (CCondition* condition = model->findCondition(b.condition))
                condition->addListener(b.parameter);
    for (const PendingBinding& b : pending)
        if (!b.valueList.empty()) b.parameter->setValueList(model->findValueList(b.valueList));

    forEachNamed(firstChildNamed(root, "SoftknobMapping"), "Mapping", [&](xmlNodePtr n) {
        std::optional<std::string> name = attribute(n, "parameter");
        std::optional<std::string> index = attribute(n, "index");
        if (!name || !index) return;
        model->getSoftknobManager()->addMapping(
            SoftknobMapping{toInt(*index), *name, model->findParameter(*name)});
    });

    readInitialisation(firstChildNamed(root, "Initialisation"));

    for (const PendingBinding& b : pending)
        if (!b.message.empty()) b.parameter->setMidiMessage(model->findMidiMessage(b.message));
}

void DescriptionReader::readParameterSet(xmlNodePtr set) {
    std::optional<std::string> setName = attribute(set, "name");
    if (!setName) return;
    auto* bank = new CParameterBank(*setName);
    model->registerParameterBank(bank);
    bool composite = boolAttribute(set, "compositeText").value_or(false);
    CCompositeParameter* name = nullptr;
    forEachFrom(set, "Parameter", [&](xmlNodePtr n) {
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

CParameter* DescriptionReader::readParameter(xmlNodePtr element, CParameterBank* bank) {
    std::optional<std::string> name = attribute(element, "name");
    if (!name) return nullptr;
    int min = intOr(element, "minValue", 0);
    int max = intOr(element, "maxValue", 127);
    int defaultValue = intOr(element, "defaultValue", 0);
    bool perPart = attributeOr(element, "part", "none") == "all";
    std::string type = attributeOr(element, "type", "");
    bool meta = boolAttribute(element, "meta").value_or(false);
    std::string message = attributeOr(element, "defaultmessage", "");
    int controllerIndex = intOr(element, "controllerindex", 0);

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

    if (boolAttribute(element, "automatable").value_or(false)) parameter->setAutomatable(true);
    parameter->setPerformanceControl(false);
    if (std::optional<bool> performance = boolAttribute(element, "performanceCtrl")) {
        parameter->setPerformanceControl(*performance);
        // Pedals (cc 64 and up) carry the flag but are not re-sent; a false flag joins nothing.
        if (*performance && !(message == "cc" && controllerIndex >= 64))
            for (int part = 0; part < instanceCount; ++part)
                model->getPerformanceControls().push_back(parameter->getInstance(part));
    }
    if (std::optional<bool> catchAlways = boolAttribute(element, "catchAlways"))
        for (int part = 0; part < instanceCount; ++part)
            parameter->getInstance(part)->setCatchAlways(*catchAlways);
    if (meta)
        if (std::optional<bool> retrigger = boolAttribute(element, "retrigger"))
            static_cast<CMetaParameter*>(parameter)->setRetrigger(*retrigger);

    parameter->setControllerIndex(controllerIndex);
    if (!message.empty()) parameter->setMidiQueue(model);

    bank->addParameter(parameter);
    model->registerParameter(bank->getName(), parameter);
    if (std::optional<std::string> shortName = attribute(element, "shortname"))
        parameter->setPathName(*shortName);
    if (std::optional<std::string> displayName = attribute(element, "displayname"))
        parameter->setAltPathName(*displayName);

    std::string valueList = attributeOr(element, "valuelist", "");
    std::string condition = attributeOr(element, "condition", "");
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

void DescriptionReader::readClients(xmlNodePtr element, CMetaParameter* meta) {
    forEachFrom(element, "Client", [&](xmlNodePtr client) {
        // An unknown client is skipped with its maps, which would otherwise land in the previous link.
        CParameter* parameter = model->findParameter(attributeOr(client, "name", ""));
        if (!parameter) return;
        meta->addClient(parameter, intOr(client, "a", 1), intOr(client, "b", 0),
                        boolAttribute(client, "notrigger").value_or(false),
                        boolAttribute(client, "nosource").value_or(false));
        forEachFrom(client, "Map", [&](xmlNodePtr map) {
            // The tables have 128 entries; setMap ignores pairs outside them.
            meta->setMap(intOr(map, "clientval", 0), intOr(map, "metaval", 0));
        });
    });
}

void DescriptionReader::readMembers(xmlNodePtr element, CSectionParameter* section) {
    forEachFrom(element, "Child", [&](xmlNodePtr child) {
        if (!child->children || child->children->type != XML_TEXT_NODE) return;
        if (CParameter* member = model->findParameter(elementText(child))) section->addMember(member);
    });
}

void DescriptionReader::readValueList(xmlNodePtr element) {
    readSticky(element, "name", listName);
    // A list needs a name to be found by; the first one without a name has none to take over.
    if (listName.empty()) return;
    auto* list = new CValueList(listName);
    forEachFrom(element, "Entry", [&](xmlNodePtr entry) {
        readSticky(entry, "index", entryIndex);
        list->addEntry(entryIndex, entryText(entry), intOr(entry, "value", entryIndex));
    });
    model->registerValueList(list);
}

void DescriptionReader::readCondition(xmlNodePtr element) {
    std::optional<std::string> name = attribute(element, "name");
    if (!name) return;
    auto* condition = new CCondition();
    condition->init(*name, attributeOr(element, "result", "normal") != "normal",
                    attributeOr(element, "operand", "or") != "or");
    forEachFrom(element, "Test", [&](xmlNodePtr test) {
        std::optional<std::string> type = attribute(test, "type");
        if (!type) return;
        readSticky(test, "minvalue", testMin);
        readSticky(test, "maxvalue", testMax);
        readSticky(test, "param", testParameter);
        int kind = *type == "inside"    ? ConditionTest::Inside
                   : *type == "outside" ? ConditionTest::Outside
                                        : ConditionTest::Equal;
        if (CParameter* parameter = model->findParameter(testParameter))
            condition->addTest(parameter, kind, testMin, testMax);
    });
    model->registerCondition(condition);
}

void DescriptionReader::readMessage(xmlNodePtr element) {
    std::optional<std::string> name = attribute(element, "name");
    if (!name) return;
    auto* message = new CMidiMessage();
    message->setName(*name);
    forEachFrom(element, "byte", [&](xmlNodePtr byte) {
        std::optional<std::string> type = attribute(byte, "type");
        if (!type) return;
        readSticky(byte, "index", byteIndex);
        readSticky(byte, "content", byteContent);
        if (*type == "parameter") {
            // addParameterByte refuses positions, parts, masks and shifts out of range.
            if (CParameter* parameter = model->findParameter(byteContent))
                message->addParameterByte(byteIndex, parameter, intOr(byte, "part", -1),
                                          intOr(byte, "mask", 127), intOr(byte, "shift", 0));
            return;
        }
        if (*type != "structure") return;
        int kind = mmStructure::kindOf(byteContent);
        if (kind < 0) return;
        if (kind == mmStructure::Byte) readSticky(byte, "tag", byteTag);
        mmBaseClass* slot =
            message->addStructureByte(byteIndex, kind, kind == mmStructure::Byte ? byteTag : 0);
        if (kind != mmStructure::ControllerId) return;
        // Null when the byte was refused: its map is then read but not lent to an earlier byte.
        auto* map = static_cast<mmMappedController*>(slot);
        forEachFrom(byte, "parameter", [&](xmlNodePtr entry) {
            readSticky(entry, "mapindex", mapIndex);
            readSticky(entry, "content", byteContent);
            CParameter* parameter = model->findParameter(byteContent);
            // addMapping ignores map indexes outside 0..127.
            if (parameter && map) map->addMapping(message, mapIndex, parameter);
        });
    });
    message->finalize();
    model->registerMidiMessage(message);
}

void DescriptionReader::readInitialisation(xmlNodePtr section) {
    if (!section) return;
    forEachNamed(section, "GlobalInit", [&](xmlNodePtr n) {
        std::optional<std::string> param = attribute(n, "param");
        std::optional<std::string> value = attribute(n, "value");
        if (!param || !value) return;
        model->getGlobalInitialisations().push_back(
            InitRecord{*param, model->findParameter(*param), 0, *value});
    });
    forEachNamed(section, "ParamInit", [&](xmlNodePtr n) {
        std::optional<std::string> param = attribute(n, "param");
        std::optional<std::string> value = attribute(n, "value");
        if (!param || !value) return;
        // Written 1-based; without "part" the record takes the one before it, less one.
        if (std::optional<std::string> part = attribute(n, "part")) initPart = toInt(*part);
        if (initPart > INT_MIN) --initPart;
        // Only the 16 parts exist.
        if (initPart < 0 || initPart >= CParameter::kParts) return;
        model->getPartInitialisations().push_back(
            InitRecord{*param, model->findParameter(*param), initPart, *value});
    });
}

} // namespace

void ParseRemoteDeviceXml(CRemoteDevice* model, xmlDocPtr document) {
    if (!model || !document) return;
    xmlNodePtr root = xmlDocGetRootElement(document);
    if (!root) return;
    DescriptionReader(model).read(root);
}

xmlDocPtr ReadDeviceDescriptionDocument(const unsigned char* data, size_t size) {
    if (!data || size == 0 || size > static_cast<size_t>(INT_MAX) - 2) return nullptr;
    // Two zero bytes behind the document, as the parser's callers have always given it.
    std::vector<char> buffer(size + 2, 0);
    std::memcpy(buffer.data(), data, size);
    // Compact and without the blank text between elements: the readers only read, and skip blank
    // text, and a fresh process pays for every node of the document in page faults.
    return xmlReadMemory(buffer.data(), static_cast<int>(size), nullptr, nullptr,
                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS |
                             XML_PARSE_COMPACT);
}

void LoadDeviceDescriptions(CRemoteDevice* model) {
    if (!model) return;
    model->getGlobalInitialisations().clear();
    model->getPartInitialisations().clear();
    const ModelDescriptor* row = model->getModelDescriptor();
    // The second document is parsed on a worker while this thread parses and reads the first; they
    // are read in their order. The resources' bytes are the module's own and stay put.
    xmlInitParser(); // not safe on a first concurrent call
    std::future<xmlDocPtr> second;
    if (row->editorDeviceResource) {
        Ardent::IO::Resource resource("XML", row->editorDeviceResource);
        const unsigned char* data = resource.getData();
        const size_t size = resource.getSize();
        try {
            second = std::async(std::launch::async,
                                [data, size] { return ReadDeviceDescriptionDocument(data, size); });
        } catch (const std::system_error&) {
            second = std::async(std::launch::deferred,
                                [data, size] { return ReadDeviceDescriptionDocument(data, size); });
        }
    }
    if (row->remoteDeviceResource) {
        Ardent::IO::Resource resource("XML", row->remoteDeviceResource);
        xmlDocPtr document = ReadDeviceDescriptionDocument(resource.getData(), resource.getSize());
        ParseRemoteDeviceXml(model, document);
        if (document) xmlFreeDoc(document);
    }
    if (second.valid()) {
        xmlDocPtr document = second.get();
        ParseRemoteDeviceXml(model, document);
        if (document) xmlFreeDoc(document);
    }
    // Each parameter's enabled state follows its condition from the first moment (nothing sent).
    model->settleConditions();
}
