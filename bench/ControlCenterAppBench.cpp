// The device manager program's 50 ms idle tick with one unit listed on the selection page: the
// application's idle work (the device manager's refresh, the list generation, the reboot and help
// checks) and the window's redraw. Budget: 2 % of the tick, 1 ms. Two cases: a tick that changes
// nothing, and one in which the row's name changes so that its label is redrawn.
#include "controlcenter/ControlCenterApp.h"
#include "controlcenter/Window.h"
#include "device/OrvixDeviceManager.h"
#include "model/ModelDescriptor.h"
#include "platform/clock/Clock.h"
#include "tools/firmware/GeneratedPackage.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

class ListedUnits : public OrvixDeviceManager {
public:
    bool registerApplication(const char*, const char*) override { return true; }
    bool refresh() override { return false; }
    void add(const DeviceListEntry& e) { appendEntry(new DeviceListEntry(e)); }
};

class SelectionPage {
public:
    SelectionPage() {
        char root[] = "/tmp/orvix-bench-XXXXXX";
        if (mkdtemp(root)) {
            root_ = root;
            setenv("ORVIX_ROOT", root, 1);
        }
        firmware_package::installGenerated();
        DeviceListEntry e{};
        e.model = findModelDescriptor(0);
        e.status = DeviceListEntry::kReady;
        std::snprintf(e.serialNumber, sizeof e.serialNumber, "DD000000001");
        std::snprintf(e.modelName, sizeof e.modelName, "Orvix NX Plinth");
        std::snprintf(e.displayName, sizeof e.displayName, "Studio");
        manager_.add(e);
        app_ = std::make_unique<Ardent::ControlCenterApp>(&manager_);
        ok_ = app_->boot(true) && app_->getWindow()->open();
        for (int i = 0; i < 3 && ok_; ++i)
            tick();
    }
    ~SelectionPage() {
        if (app_->getWindow()) app_->getWindow()->close();
        app_.reset();
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }
    bool ok() const { return ok_; }
    void tick() { app_->getWindow()->timerTick(); }
    Ardent::ControlCenterApp& app() { return *app_; }

private:
    platform::Clock::VirtualScope clock_;
    std::string root_;
    ListedUnits manager_;
    std::unique_ptr<Ardent::ControlCenterApp> app_;
    bool ok_ = false;
};

void BM_IdleTickListedUnit(benchmark::State& state) {
    SelectionPage page;
    if (!page.ok()) state.SkipWithError("the program did not boot");
    for (auto _ : state)
        page.tick();
}
BENCHMARK(BM_IdleTickListedUnit)->Unit(benchmark::kMicrosecond);

void BM_IdleTickWithRowRedraw(benchmark::State& state) {
    SelectionPage page;
    if (!page.ok()) state.SkipWithError("the program did not boot");
    bool flip = false;
    for (auto _ : state) {
        page.app().setTextValue("SelectOrvix/Row0OrvixName", (flip = !flip) ? "Studio" : "Stage");
        page.tick();
    }
}
BENCHMARK(BM_IdleTickWithRowRedraw)->Unit(benchmark::kMicrosecond);

} // namespace

