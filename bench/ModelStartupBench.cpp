// The synth model's one-time start-up (construction and initialize: the full model, parameter
// mapping off, no hardware) beside its reference, parsing and freeing the three descriptions it
// reads with libxml2 alone. The start-up should stay within three times the reference.
#include "base/Resource.h"
#include "model/DeviceDescription.h"
#include "model/ModelDescriptor.h"
#include "model/Parameter.h"
#include "model/RemoteDevice.h"

#include <benchmark/benchmark.h>

#include <libxml/parser.h>

#include <memory>

namespace {

// The status parameter the editor's description tests, which the status banks provide.
void addStatusParameter(CRemoteDevice& model) {
    auto* error = new CParameter();
    error->init("Error", 0, 9, 0, false, -1);
    model.registerParameter("SystemStatus", error);
}

void BM_ModelStartUp(benchmark::State& state) {
    for (auto _ : state) {
        auto model = std::make_unique<CRemoteDevice>();
        model->setModelDescriptor(&kModelTable[0]);
        addStatusParameter(*model);
        model->initialize();
        benchmark::DoNotOptimize(model->getStateQueueSize());
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ModelStartUp)->Unit(benchmark::kMillisecond);

void BM_ParseDescriptionsReference(benchmark::State& state) {
    const ModelDescriptor& row = kModelTable[0];
    const Ardent::IO::Resource remote("XML", row.remoteDeviceResource),
        editor("XML", row.editorDeviceResource), automation("XML", row.automationResource);
    for (auto _ : state) {
        for (const Ardent::IO::Resource* document : {&remote, &editor, &automation}) {
            xmlDocPtr doc =
                xmlReadMemory(reinterpret_cast<const char*>(document->getData()),
                              static_cast<int>(document->getSize()), nullptr, nullptr, XML_PARSE_NONET);
            benchmark::DoNotOptimize(doc);
            xmlFreeDoc(doc);
        }
    }
}
BENCHMARK(BM_ParseDescriptionsReference)->Unit(benchmark::kMillisecond);

} // namespace
