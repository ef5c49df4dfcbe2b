// The remote templates as the synth model reaches them: the store of 32 templates that is also the
// parameter "Remote Templates/Selected Template", the intake of template records, and the writer
// of one template's records. The store itself comes with the remote templates; this base is what a
// model holds until they exist: a plain parameter that takes no records.
#pragma once

#include "model/Parameter.h"

#include <cstdint>

class CMidiQueue;

class CRemoteTemplateStore : public CParameter {
public:
    static constexpr int kTemplates = 32;

    ~CRemoteTemplateStore() override = default;

    // A template or knob record (27, 28 or 65 bytes) from the unit, the host or a file; other
    // messages are ignored.
    virtual bool push(const uint8_t* data, uint32_t length, int time, int port) { return false; }
    // The other parameters of the "Remote Templates" set.
    virtual void buildParameters() {}
    // The cache of all templates, read at start-up and written when the model goes.
    virtual void readCache() {}
    virtual void writeCache() {}
    // Template t's record, then its 32 knob records, each with time 0 and port 2.
    virtual void writeTemplate(CMidiQueue* queue, int t) {}
};
