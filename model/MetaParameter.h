// A parameter that drives client parameters through a linear map (client = meta x a + b) and
// optional value tables, and follows them back.
#pragma once

#include "model/Parameter.h"
#include "model/ParameterInstance.h"

#include <memory>
#include <vector>

struct MetaClientLink {
    static constexpr int kTableSize = 128;

    // The client-to-meta and meta-to-client tables. Every link starts on the process's one identity
    // pair; the links of one client (one per part) share the pair its maps make. Never written
    // once a link uses it.
    struct Tables {
        int clientToMeta[kTableSize];
        int metaToClient[kTableSize];
    };
    static const std::shared_ptr<const Tables>& identity();

    MetaClientLink(CParameterInstance* client, int a, int b, bool noTrigger, bool noSource);
    // Values outside the tables map to themselves, as the identity tables would if they were longer.
    int clientFor(int metaIndex) const;
    int metaFor(int clientValue) const;

    CParameterInstance* client;
    int a;
    int b;
    std::shared_ptr<const Tables> tables;
    bool busy = false;
    bool noTrigger;
    bool noSource;
};

class CMetaParameterInstance : public CParameterInstance {
public:
    ~CMetaParameterInstance() override = default;

    void instanceValueChanged(CParameterInstance* source) override;
    void setEnabled(bool enabled) override;
    void setValue(int value, bool send) override;
    void setNormalizedUser(float x) override;

    void addLink(CParameterInstance* client, int a, int b, bool noTrigger, bool noSource);
    std::vector<MetaClientLink>& getLinks() { return links; }
    void setRetrigger(bool flag) { retrigger = flag; }
    bool getRetrigger() const { return retrigger; }

private:
    std::vector<MetaClientLink> links;
    bool retrigger = false;
};

class CMetaParameter : public CParameter {
public:
    ~CMetaParameter() override = default;

    InstanceBlock createInstances(size_t count) override {
        return InstanceBlock::make<CMetaParameterInstance>(count);
    }
    // Without a range the span is rounded up to an even number.
    void init(const std::string& name, int min, int max, int defaultValue, bool perPart, int range) override;

    // Per part: instance i links the client's instance for part i; global: the client's part 0.
    void addClient(CParameter* client, int a, int b, bool noTrigger, bool noSource);
    // Sets the pair in the last link of every instance; values outside 0..127 are ignored.
    void setMap(int clientValue, int metaValue);
    void setRetrigger(bool flag);

private:
    CMetaParameterInstance* ownInstance(int index) const {
        return static_cast<CMetaParameterInstance*>(instances[static_cast<size_t>(index)]);
    }
    int ownInstanceCount() const { return instances.empty() ? 0 : (perPart ? kParts : 1); }

    // The tables the maps of the last client added write, made by its first map.
    std::shared_ptr<MetaClientLink::Tables> lastClientTables;
};
