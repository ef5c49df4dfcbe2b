#include "model/ModelDescriptor.h"
#include "model/Parameter.h"
#include "model/ParameterBank.h"
#include "model/RemoteDevice.h"
#include "model/SoftknobHandler.h"
#include "model/SoftknobManager.h"

#include <string>

namespace {

const char* const kLinkParameters[] = {"OrvixControl Links/Filter Link", "OrvixControl Links/Vocoder Link",
                                       "OrvixControl Links/LFO1 Mod Link",
                                       "OrvixControl Links/LFO2 Mod Link"};

// With parameter mapping on, part p's host indexes 6p .. 6p+5 stand for these.
const char* const kMappedParameters[] = {
    "Filter 1/Cutoff",      "Filter 1/Resonance",   "Oscillators/Volume+Saturation",
    "Softknobs/Softknob 1", "Softknobs/Softknob 2", "Softknobs/Softknob 3"};

void buildSoftknobs(CRemoteDevice* model) {
    auto* set = new CParameterBank("Softknobs");
    model->registerParameterBank(set);
    CSoftknobManager* manager = model->getSoftknobManager();
    int n = 1;
    for (CSoftknobHandler* handler : manager->getHandlers()) {
        model->registerParameter(set->getName(), handler);
        set->addParameter(handler);
        // Registered under the full name, shown under the bare one.
        handler->setPathName(handler->getName());
        handler->setAltPathName(handler->getName());
        handler->setSelector(model->findParameter("Soft Knobs/Destination " + std::to_string(n++)));
    }
    manager->handOverHandlers();
}

} // namespace

void CreateInternalBanks(CRemoteDevice* model) {
    if (!model) return;
    buildSoftknobs(model);

    const int parts = model->getPartCount();
    for (int part = 0; part < parts; ++part)
        for (const char* link : kLinkParameters)
            model->setParameterValue(link, part, 0, true);

    const bool compact = model->getModelId() == 1;
    model->setOutputSelectParameters(
        model->findParameter(compact ? "Multi Part Parameter/gl Output Select Control2"
                                     : "Multi Part Parameter/Output Select Control2"),
        model->findParameter(compact ? "Multi Part Parameter/gl Output Select Control3"
                                     : "Multi Part Parameter/Output Select Control3"));

    if (model->getUseParameterMapping()) {
        constexpr int kPerPart = int(sizeof kMappedParameters / sizeof kMappedParameters[0]);
        for (int part = 0; part < parts; ++part)
            for (int i = 0; i < kPerPart; ++i)
                model->getAutomation().bindParameter(kPerPart * part + i,
                                                     model->findParameter(kMappedParameters[i]), part);
    } else {
        model->readAutomationList();
    }
}
