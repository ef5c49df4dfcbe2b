/*
 * Carries a change of a meta instance out to its clients and a client's change back. Outward the
 * value passes the linear map, then the link's table; inward the table, then the inverse map. A
 * link is marked busy during either trip, so a change doesn't return through the link it came by.
 * Instances must exist before clients are added, and a client before its maps.
 */
#include "model/MetaParameter.h"

#include "model/VSTAutomationObject.h"

#include <cstdint>
#include <memory>
#include <utility>

const std::shared_ptr<const MetaClientLink::Tables>& MetaClientLink::identity() {
    static const std::shared_ptr<const Tables> tables = [] {
        auto made = std::make_shared<Tables>();
        for (int i = 0; i < kTableSize; ++i)
            made->clientToMeta[i] = made->metaToClient[i] = i;
        return std::shared_ptr<const Tables>(std::move(made));
    }();
    return tables;
}

MetaClientLink::MetaClientLink(CParameterInstance* client, int a, int b, bool noTrigger, bool noSource)
    : client(client), a(a), b(b), tables(identity()), noTrigger(noTrigger), noSource(noSource) {}

int MetaClientLink::clientFor(int metaIndex) const {
    return metaIndex >= 0 && metaIndex < kTableSize ? tables->metaToClient[metaIndex] : metaIndex;
}

int MetaClientLink::metaFor(int clientValue) const {
    return clientValue >= 0 && clientValue < kTableSize ? tables->clientToMeta[clientValue] : clientValue;
}

namespace {

// v x a + b without signed overflow: the result saturates.
int scaled(int v, int a, int b) {
    // Widened first: 2,000,000,000 x 2 would overflow an int, and here ends as 2,147,483,647.
    long long r = static_cast<long long>(v) * a + b;
    if (r > INT32_MAX) return INT32_MAX;
    if (r < INT32_MIN) return INT32_MIN;
    return static_cast<int>(r);
}

} // namespace

void CMetaParameterInstance::addLink(CParameterInstance* client, int a, int b, bool noTrigger,
                                     bool noSource) {
    if (!client) return;
    links.emplace_back(client, a, b, noTrigger, noSource);
    // A noSource client is driven but not listened to, so this link gives its changes no way back.
    if (!noSource) client->addListener(this);
}

void CMetaParameterInstance::setValue(int v, bool send) {
    CParameterInstance::setValue(v, send);
    // While disabled, the new value isn't passed on to the clients; setEnabled can send it later.
    if (!enabled) return;
    // By index: a client's notification may come back here and must not invalidate the walk.
    for (size_t i = 0; i < links.size(); ++i) {
        if (links[i].busy || links[i].noTrigger) continue;
        links[i].busy = true;
        // With a = 2 and b = 10, value 3 becomes 16, and entry 16 of the table is what the client
        // gets.
        links[i].client->setValue(links[i].clientFor(scaled(value, links[i].a, links[i].b)), send);
        links[i].busy = false;
    }
}

void CMetaParameterInstance::setNormalizedUser(float x) {
    if (automationSlot) {
        CParameterInstance::setNormalizedUser(x);
    } else {
        int position = normalizedToValue(x);
        // The qualified call bypasses this class's setValue, which would already drive the clients
        // once before the reporting loop below.
        CParameterInstance::setValue(remapped ? valueOfPosition(clampValue(position)) : position, true);
    }
    if (!enabled) return;
    for (size_t i = 0; i < links.size(); ++i) {
        if (links[i].busy || links[i].noTrigger) continue;
        links[i].busy = true;
        links[i].client->setValueAndReport(links[i].clientFor(scaled(value, links[i].a, links[i].b)), true,
                                           false);
        links[i].busy = false;
    }
}

void CMetaParameterInstance::instanceValueChanged(CParameterInstance* source) {
    for (size_t i = 0; i < links.size(); ++i) {
        MetaClientLink& link = links[i];
        if (link.client != source || link.busy || link.noSource) continue;
        long long mapped = link.metaFor(source->getValue());
        // With a = 2 and b = 10, table values 16 and 17 both give 3, as the division truncates.
        // The link is busy by then, so it doesn't push 16 back over the client's 17. A zero a has
        // no inverse and gives 0.
        int v = link.a != 0 ? static_cast<int>((mapped - link.b) / link.a) : 0;
        link.busy = true;
        if (link.noTrigger)
            setValueAndReport(v, true, true);
        else
            setValue(v, source->getLastSend());
        links[i].busy = false;
    }
}

void CMetaParameterInstance::setEnabled(bool newEnabled) {
    bool changed = newEnabled != enabled;
    enabled = newEnabled;
    // The enabled flag is already set here, as setValue would otherwise stop short of the clients.
    // forceResend is left on, so a repeated enable can resend without a change.
    if (retrigger && newEnabled && (changed || forceResend)) {
        forceResend = true;
        setValue(value, owner ? owner->getSendFlag() : lastSend);
    }
    cast([&](CNotificationListener* l) { l->instanceEnabledChanged(this, newEnabled); });
}

void CMetaParameter::init(const std::string& newName, int newMin, int newMax, int newDefault, bool newPerPart,
                          int newRange) {
    if (newRange < 0) {
        // 0..127 gives 128, as the ends differ in parity; 1..127 stays at 126.
        long long span = static_cast<long long>(newMax) + ((newMax ^ newMin) & 1) - newMin;
        newRange = static_cast<int>(span > INT32_MAX ? INT32_MAX : span < INT32_MIN ? INT32_MIN : span);
    }
    lastClientTables.reset();
    CParameter::init(newName, newMin, newMax, newDefault, newPerPart, newRange);
}

void CMetaParameter::addClient(CParameter* client, int a, int b, bool noTrigger, bool noSource) {
    if (!client) return;
    // The next map then starts fresh tables instead of altering those of the client before.
    lastClientTables.reset();
    for (int i = 0; i < ownInstanceCount(); ++i)
        ownInstance(i)->addLink(client->getInstance(perPart ? i : 0), a, b, noTrigger, noSource);
}

void CMetaParameter::setMap(int clientValue, int metaValue) {
    if (clientValue < 0 || clientValue >= MetaClientLink::kTableSize) return;
    if (metaValue < 0 || metaValue >= MetaClientLink::kTableSize) return;
    // The client's first map gives its links (one per part) tables of their own, one pair for all
    // of them; it is written only here, while the description is read.
    if (!lastClientTables) {
        lastClientTables = std::make_shared<MetaClientLink::Tables>(*MetaClientLink::identity());
        for (int i = 0; i < ownInstanceCount(); ++i) {
            std::vector<MetaClientLink>& links = ownInstance(i)->getLinks();
            if (!links.empty()) links.back().tables = lastClientTables;
        }
    }
    // metaValue is the result of the linear map, not the meta's own value. Older pairs stay: after
    // maps (5, 2) and (9, 2), clients 5 and 9 both give 2, while 2 gives 9.
    lastClientTables->clientToMeta[clientValue] = metaValue;
    lastClientTables->metaToClient[metaValue] = clientValue;
}

void CMetaParameter::setRetrigger(bool flag) {
    for (int i = 0; i < ownInstanceCount(); ++i)
        ownInstance(i)->setRetrigger(flag);
}
