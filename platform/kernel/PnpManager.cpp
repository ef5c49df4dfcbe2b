// Driver packages, kernel start and stop, the PnP manager's device tree and device interfaces.
#include "platform/kernel/DebugLog.h"
#include "platform/kernel/IoInternal.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelInternal.h"
#include "platform/kernel/PnpInternal.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Rtl.h"

#include <algorithm>
#include <cstring>
#include <deque>

using namespace platform::kernel;
using namespace platform::kernel::detail;

namespace platform::kernel::detail {

// Keeps the tree of devices in step with what buses report, matches new devices to driver
// packages, and starts and removes them with PnP IRPs. Device events are queued as tasks, which
// pnpLoop runs one at a time on the PnP thread; removals of unplugged devices finish on threads of
// their own. Tree, packages, interfaces and queue share one mutex, which is released before IRPs,
// driver routines and listeners are called. One condition variable serves the queue, the waits for
// removals and waitForPnp. Call start before expecting tasks to run; shutdown removes devices
// first, then unloads drivers.
Pnp& pnp() {
    static Pnp* p = new Pnp;
    return *p;
}

} // namespace platform::kernel::detail

namespace {

// Case is ignored, and a trailing '*' makes the pattern a prefix: "Ab*" matches "ABC" because the
// first two characters agree. A lone "*" matches every id, and an id shorter than the prefix does
// not match.
bool idMatches(const std::string& pattern, const std::string& id) {
    std::string p = lowerAscii(pattern), i = lowerAscii(id);
    if (!p.empty() && p.back() == '*') return i.compare(0, p.size() - 1, p, 0, p.size() - 1) == 0;
    return p == i;
}

// Splits a list of null-terminated strings that an empty string ends. For "A\0BC\0\0" the steps
// are 2 and 3 characters, then the last null stops the loop. The list must carry that last null,
// as no length is passed in.
std::vector<std::string> parseMultiSz(const WCHAR* s) {
    std::vector<std::string> out;
    if (!s) return out;
    while (*s) {
        size_t n = 0;
        while (s[n])
            ++n;
        out.push_back(toUtf8(s, n));
        s += n + 1;
    }
    return out;
}

// Runs a PnP IRP to the top of the node's stack; PASSIVE_LEVEL, PnP thread or caller.
NTSTATUS sendPnp(PDEVICE_OBJECT pdo, UCHAR minor, const std::function<void(PIO_STACK_LOCATION)>& setup,
                 ULONG_PTR* info = nullptr) {
    // The reference keeps the top device object registered until the IRP has come back.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    NTSTATUS s = sendSynchronous(top, IRP_MJ_PNP, minor, setup, info);
    ObDereferenceObject(top);
    return s;
}

// The minor code decides which parameter `type` goes into: an id type for IRP_MN_QUERY_ID, a text
// type otherwise. A failed request and one without a string both give an empty result.
std::string queryText(PDEVICE_OBJECT pdo, UCHAR minor, int type) {
    ULONG_PTR info = 0;
    NTSTATUS s = sendPnp(
        pdo, minor,
        [&](PIO_STACK_LOCATION st) {
            if (minor == IRP_MN_QUERY_ID)
                st->Parameters.QueryId.IdType = static_cast<BUS_QUERY_ID_TYPE>(type);
            else
                st->Parameters.QueryDeviceText.DeviceTextType = static_cast<DEVICE_TEXT_TYPE>(type);
        },
        &info);
    if (!NT_SUCCESS(s) || !info) return {};
    auto* w = reinterpret_cast<WCHAR*>(info);
    size_t n = 0;
    while (w[n])
        ++n;
    std::string r = toUtf8(w, n);
    // The driver hands over the pool buffer with its answer, so it is freed here once the text has
    // been copied.
    ExFreePool(w);
    return r;
}

// Like queryText, but for ids that come as a list; the strings are copied out before the buffer is
// freed.
std::vector<std::string> queryIds(PDEVICE_OBJECT pdo, BUS_QUERY_ID_TYPE type) {
    ULONG_PTR info = 0;
    NTSTATUS s = sendPnp(
        pdo, IRP_MN_QUERY_ID, [&](PIO_STACK_LOCATION st) { st->Parameters.QueryId.IdType = type; }, &info);
    if (!NT_SUCCESS(s) || !info) return {};
    auto* w = reinterpret_cast<WCHAR*>(info);
    auto ids = parseMultiSz(w);
    ExFreePool(w);
    return ids;
}

// Listeners are copied under the lock and called without it, so that one may call back into code
// that takes the same mutex. A listener taken off after the copy can still get this change. The
// caller must not hold pnp().m.
void notify(const win32::DeviceChange& change) {
    std::vector<win32::DeviceBroker::Listener> ls;
    {
        std::lock_guard<std::mutex> lk(pnp().m);
        for (auto& [id, l] : pnp().listeners)
            ls.push_back(l);
    }
    for (auto& l : ls)
        l(change);
}

win32::DeviceInterfaceRecord recordOf(const Interface& i) {
    win32::DeviceInterfaceRecord r;
    r.classGuid = i.guid;
    r.path = userPath(i);
    r.devInst = i.node ? i.node->devInst : 0;
    return r;
}

// Caller holds pnp().m. An interface enabled before its device has started stays hidden until
// startNode sets the state to Started.
bool visibleLocked(const Interface& i) {
    return i.enabled && i.node && i.node->state == DeviceState::Started;
}

// Re-evaluates which interfaces of `node` user mode sees and reports the changes.
void announceInterfaces(DevNode* node) {
    std::vector<win32::DeviceChange> changes;
    {
        std::lock_guard<std::mutex> lk(pnp().m);
        for (auto& i : pnp().interfaces) {
            if (i->node != node) continue;
            bool v = visibleLocked(*i);
            // `announced` holds what user mode was last told, so repeated calls report nothing
            // new. An enabled interface of a started node with announced == false gives an
            // arrival; once the node leaves Started, the next call gives a removal.
            if (v == i->announced) continue;
            i->announced = v;
            win32::DeviceChange c;
            c.kind = v ? win32::DeviceChange::InterfaceArrival : win32::DeviceChange::InterfaceRemoval;
            c.interface = recordOf(*i);
            changes.push_back(c);
        }
    }
    // Sent only after the lock is released, as notify takes the same mutex.
    for (auto& c : changes)
        notify(c);
}

void notifyNodesChanged() {
    win32::DeviceChange c;
    c.kind = win32::DeviceChange::DevNodesChanged;
    notify(c);
}

// Declared ahead because the calls form a cycle: startNode asks for children through
// queryRelations, which calls enumerate, which starts each child. A whole branch is thus brought
// up, depth first, before the outer call returns.
void queryRelations(DevNode* node);
void enumerate(PDEVICE_OBJECT pdo, DevNode* parent);

void startNode(DevNode* node) {
    NTSTATUS s = sendPnp(node->pdo, IRP_MN_START_DEVICE, nullptr);
    {
        std::lock_guard<std::mutex> lk(pnp().m);
        node->state = NT_SUCCESS(s) ? DeviceState::Started : DeviceState::StartFailed;
    }
    if (!NT_SUCCESS(s)) {
        DbgPrint("PnP: start of %s failed with %08X\n", node->instanceId.c_str(), static_cast<unsigned>(s));
        notifyNodesChanged();
        return;
    }
    // The state must already be Started here, or visibleLocked would still hide the interfaces.
    // Children are asked for last, so a parent is announced before them.
    announceInterfaces(node);
    notifyNodesChanged();
    queryRelations(node);
}

// Takes over one reference on `pdo` from the caller; removeNodes releases it when the node goes.
void enumerate(PDEVICE_OBJECT pdo, DevNode* parent) {
    auto owned = std::make_unique<DevNode>();
    DevNode* node = owned.get();
    {
        std::lock_guard<std::mutex> lk(pnp().m);
        node->devInst = pnp().nextDevInst++;
        node->parent = parent;
        node->pdo = pdo;
        parent->children.push_back(node);
        pnp().nodes.push_back(std::move(owned));
        // Linked before the device is queried, so nodeOf finds the node from now on and a second
        // arrival of the same device is dropped.
        deviceInfo(pdo)->devnode = node;
    }
    std::string deviceId = queryText(pdo, IRP_MN_QUERY_ID, BusQueryDeviceID);
    std::vector<std::string> hw = queryIds(pdo, BusQueryHardwareIDs);
    std::vector<std::string> compat = queryIds(pdo, BusQueryCompatibleIDs);
    std::string instance = queryText(pdo, IRP_MN_QUERY_ID, BusQueryInstanceID);
    std::string description = queryText(pdo, IRP_MN_QUERY_DEVICE_TEXT, DeviceTextDescription);
    DEVICE_CAPABILITIES caps{};
    caps.Size = sizeof caps;
    caps.Version = 1;
    caps.Address = 0xFFFFFFFF;
    caps.UINumber = 0xFFFFFFFF;
    // The status is not looked at: if the driver fills in nothing, RawDeviceOK keeps the zero set
    // above and the device needs a driver of its own.
    sendPnp(pdo, IRP_MN_QUERY_CAPABILITIES,
            [&](PIO_STACK_LOCATION st) { st->Parameters.DeviceCapabilities.Capabilities = &caps; });
    // Fallbacks keep the instance id complete and distinct. A device that reports no ids at all
    // and has devInst 5 becomes "UNKNOWN\&5", and devInst is not reused before the next start.
    if (deviceId.empty() && !hw.empty()) deviceId = hw.front();
    if (deviceId.empty()) deviceId = "UNKNOWN";
    if (instance.empty()) instance = "&" + std::to_string(node->devInst);

    std::string driverName;
    PDRIVER_OBJECT driver = nullptr;
    {
        std::unique_lock<std::mutex> lk(pnp().m);
        // A device back under the same instance waits for the removal of its former self.
        const std::string instanceId = deviceId + "\\" + instance;
        // The wait releases the mutex, which the removal thread needs to finish; that thread's
        // notifyAll then wakes this one. Without the wait two nodes could carry the same instance
        // id.
        pnp().cv.wait(lk, [&] {
            return std::none_of(pnp().nodes.begin(), pnp().nodes.end(), [&](auto& n) {
                return n.get() != node && n->removing && n->instanceId == instanceId;
            });
        });
        node->deviceId = deviceId;
        node->instanceId = instanceId;
        node->hardwareIds = hw;
        node->compatibleIds = compat;
        node->description = description;
        // The order decides the winner: hardware ids before compatible ids, ids as the device
        // lists them, then packages in order of registration. A hardware id matched by the second
        // package therefore beats a compatible id matched by the first.
        for (auto* list : {&hw, &compat}) {
            for (auto& id : *list) {
                for (auto& name : pnp().order) {
                    auto& pkg = pnp().packages[name];
                    // A package without a driver object is not loaded, for example because its
                    // DriverEntry failed, and cannot take a device.
                    if (!pkg.driver) continue;
                    for (auto& pattern : pkg.deviceIds) {
                        if (idMatches(pattern, id)) {
                            driver = pkg.driver;
                            driverName = name;
                            break;
                        }
                    }
                    if (driver) break;
                }
                if (driver) break;
            }
            if (driver) break;
        }
        node->driver = driver;
        node->driverName = driverName;
    }
    if (!driver) {
        // A device that allows raw use is started without AddDevice, on the stack it already has.
        // Others stay in the tree as NoDriver; a package registered later does not pick them up,
        // since registerDriver only loads the driver.
        if (!caps.RawDeviceOK) {
            std::lock_guard<std::mutex> lk(pnp().m);
            node->state = DeviceState::NoDriver;
        } else {
            startNode(node);
            return;
        }
        notifyNodesChanged();
        return;
    }
    PDRIVER_ADD_DEVICE add = driver->DriverExtension->AddDevice;
    // A driver without AddDevice counts as failed, so the node ends as StartFailed and no start
    // IRP is sent.
    NTSTATUS s = add ? add(driver, pdo) : STATUS_NOT_SUPPORTED;
    if (!NT_SUCCESS(s)) {
        DbgPrint("PnP: AddDevice of %s for %s failed with %08X\n", driverName.c_str(),
                 node->instanceId.c_str(), static_cast<unsigned>(s));
        std::lock_guard<std::mutex> lk(pnp().m);
        node->state = DeviceState::StartFailed;
        return;
    }
    startNode(node);
}

// Children first.
void postOrder(DevNode* node, std::vector<DevNode*>& out) {
    // For A with children B and C, where B has a child D, the result is D, B, C, A.
    for (auto* c : node->children)
        postOrder(c, out);
    out.push_back(node);
}

// Caller holds p.m. An ended removal thread has nothing left but its return: the join is brief.
void joinEndedRemovalsLocked(Pnp& p) {
    for (const std::thread::id id : p.endedRemovals) {
        auto t = std::find_if(p.removals.begin(), p.removals.end(), [&](auto& r) { return r.get_id() == id; });
        if (t == p.removals.end()) continue;
        // The join must come before the erase, since destroying a joinable std::thread ends the
        // process. Joining under the lock cannot deadlock, because the thread recorded its id the
        // last time its function took this mutex.
        t->join();
        p.removals.erase(t);
    }
    p.endedRemovals.clear();
}

// Sends IRP_MN_REMOVE_DEVICE to each node of `order` (children first) and forgets it.
void removeNodes(const std::vector<DevNode*>& order) {
    for (auto* n : order) {
        {
            std::lock_guard<std::mutex> lk(pnp().m);
            n->state = DeviceState::Removed;
        }
        // Comes after the state change, so that visibleLocked turns false, and before the
        // interfaces are erased, so that their paths can still be reported.
        announceInterfaces(n);
        sendPnp(n->pdo, IRP_MN_REMOVE_DEVICE, nullptr);
        PDEVICE_OBJECT pdo;
        {
            std::lock_guard<std::mutex> lk(pnp().m);
            auto& ifs = pnp().interfaces;
            // Interfaces point at the node without owning it, so they go before the node does.
            ifs.erase(std::remove_if(ifs.begin(), ifs.end(), [n](auto& i) { return i->node == n; }),
                      ifs.end());
            // The parent is still valid here because `order` lists children first.
            auto& sib = n->parent->children;
            sib.erase(std::remove(sib.begin(), sib.end(), n), sib.end());
            pdo = n->pdo;
            // Tasks already queued for this device now get null from nodeOf and do nothing.
            deviceInfo(pdo)->devnode = nullptr;
            auto& nodes = pnp().nodes;
            // This erase frees the node, so `n` must not be used after it; `pdo` was copied for
            // that reason.
            nodes.erase(std::remove_if(nodes.begin(), nodes.end(), [n](auto& p) { return p.get() == n; }),
                        nodes.end());
        }
        // Done without the lock, because the last reference runs the object's destroy callback.
        ObDereferenceObject(pdo);
    }
    notifyNodesChanged();
}

// `detached`: the device left the bus; its removal goes on on a thread of its own after the
// surprise removal, so that its drivers may wait for their clients' files meanwhile.
void removeSubtree(DevNode* top, bool surprise, bool detached = false) {
    std::vector<DevNode*> order;
    {
        std::unique_lock<std::mutex> lk(pnp().m);
        if (top->removing) return; // already on its way
        // Children whose removal is on its way go first.
        pnp().cv.wait(lk, [&] {
            std::vector<DevNode*> all;
            postOrder(top, all);
            return std::none_of(all.begin(), all.end(), [](DevNode* n) { return n->removing; });
        });
        // The list is built again after the wait, since the tree could change while the mutex was
        // released.
        postOrder(top, order);
        // The mark turns away a second removal of the same node and makes enumerate hold back a
        // device that returns under the same instance id.
        for (auto* n : order)
            n->removing = true;
    }
    if (surprise) {
        bool any = false;
        for (auto* n : order) {
            bool started;
            {
                std::lock_guard<std::mutex> lk(pnp().m);
                started = n->state == DeviceState::Started;
                if (started) n->state = DeviceState::SurpriseRemoved;
            }
            // Nodes that never started, or have already left the Started state, get no surprise
            // removal, only the final remove IRP.
            if (!started) continue;
            any = true;
            announceInterfaces(n);
            sendPnp(n->pdo, IRP_MN_SURPRISE_REMOVAL, nullptr);
        }
        // The tree changed: programs rescan and close what they hold of the device, which its
        // removal may be waiting for.
        if (any && detached) notifyNodesChanged();
    }
    // Without `detached` the whole removal is finished when this call returns; shutdown relies on
    // that to go through the root's children.
    if (!detached || order.empty()) {
        removeNodes(order);
        return;
    }
    auto& p = pnp();
    std::lock_guard<std::mutex> lk(p.m);
    joinEndedRemovalsLocked(p);
    // Counted before the thread exists and while the PnP task is still busy, so waitForPnp finds
    // no moment at which the work looks done. Holding the lock also stops the new thread from
    // recording its id before it is in `removals`.
    ++p.pendingRemovals;
    p.removals.push_back(platform::startRegisteredThread([order] {
        removeNodes(order);
        {
            std::lock_guard<std::mutex> done(pnp().m);
            --pnp().pendingRemovals;
            pnp().endedRemovals.push_back(std::this_thread::get_id());
        }
        // Wakes whoever waits for this removal: enumerate for a returning device, removeSubtree
        // for a child on its way out, and waitForPnp.
        pnp().cv.notifyAll();
    }));
}

// Compares the bus driver's list with the known children. With children A and B and a list of B
// and C, A is removed, B stays and C is enumerated.
void queryRelations(DevNode* node) {
    ULONG_PTR info = 0;
    NTSTATUS s = sendPnp(
        node->pdo, IRP_MN_QUERY_DEVICE_RELATIONS,
        [](PIO_STACK_LOCATION st) { st->Parameters.QueryDeviceRelations.Type = BusRelations; }, &info);
    if (!NT_SUCCESS(s)) return;
    std::vector<PDEVICE_OBJECT> reported;
    // A successful answer without a list counts as an empty bus, so every known child is taken as
    // gone.
    if (auto* rel = reinterpret_cast<PDEVICE_RELATIONS>(info)) {
        for (ULONG i = 0; i < rel->Count; ++i)
            reported.push_back(rel->Objects[i]);
        ExFreePool(rel);
    }
    std::vector<DevNode*> gone;
    std::vector<PDEVICE_OBJECT> fresh;
    {
        std::lock_guard<std::mutex> lk(pnp().m);
        for (auto* c : node->children)
            if (std::find(reported.begin(), reported.end(), c->pdo) == reported.end()) gone.push_back(c);
        for (auto* pdo : reported) {
            bool known = std::any_of(node->children.begin(), node->children.end(),
                                     [pdo](DevNode* c) { return c->pdo == pdo; });
            // The node holds a reference of its own, so this one is not the last and no destroy
            // callback runs under the lock.
            if (known)
                fresh.push_back(nullptr), dereferenceObject(pdo); // the list's reference on a known child
            else
                fresh.push_back(pdo);
        }
    }
    // Removals come before arrivals, and both run without the lock because they send IRPs.
    for (auto* c : gone)
        removeSubtree(c, true);
    for (auto* pdo : fresh)
        if (pdo) enumerate(pdo, node);
}

// Gives null for a null device, one without internal data and one that has no node in the tree.
DevNode* nodeOf(PDEVICE_OBJECT pdo) {
    std::lock_guard<std::mutex> lk(pnp().m);
    return pdo && pdo->Internal ? deviceInfo(pdo)->devnode : nullptr;
}

void queueTask(std::function<void()> task) {
    auto& p = pnp();
    {
        std::lock_guard<std::mutex> lk(p.m);
        p.tasks.push_back(std::move(task));
    }
    p.cv.notifyAll();
}

void pnpLoop() {
    auto& p = pnp();
    std::unique_lock<std::mutex> lk(p.m);
    for (;;) {
        p.cv.wait(lk, [&] { return p.stopping || !p.tasks.empty(); });
        // Reached with an empty queue only when stopping, so tasks queued before the stop are
        // still run.
        if (p.tasks.empty()) break;
        auto task = std::move(p.tasks.front());
        p.tasks.pop_front();
        // Covers the time in which the queue is already empty but its last task still runs;
        // waitForPnp needs both facts. The lock is released for the task because tasks take it
        // themselves.
        p.busy = true;
        lk.unlock();
        task();
        lk.lock();
        p.busy = false;
        p.cv.notifyAll();
    }
}

NTSTATUS loadDriver(const std::string& name, Package& pkg) {
    // One block holds the driver object and, right behind it, its extension, so a single
    // kernelFree releases both.
    auto* d = static_cast<PDRIVER_OBJECT>(kernelAllocate(sizeof(DRIVER_OBJECT) + sizeof(DRIVER_EXTENSION)));
    if (!d) return STATUS_INSUFFICIENT_RESOURCES;
    d->Type = 4;
    d->Size = sizeof(DRIVER_OBJECT);
    d->DriverExtension = reinterpret_cast<DRIVER_EXTENSION*>(d + 1);
    d->DriverExtension->DriverObject = d;
    // Each major function starts with a handler, so DriverEntry only has to set those the driver
    // supports.
    for (auto& f : d->MajorFunction)
        f = invalidDeviceRequest;
    pkg.registryPath = toUtf16("\\REGISTRY\\Machine\\System\\CurrentControlSet\\Services\\" + name);
    UNICODE_STRING path;
    // The string points into the package, not at a local copy, so the buffer outlives this call.
    // Lengths are in bytes: 10 characters give 20.
    path.Buffer = pkg.registryPath.data();
    path.Length = static_cast<USHORT>(pkg.registryPath.size() * 2);
    path.MaximumLength = path.Length;
    NTSTATUS s = pkg.entry(d, &path);
    if (!NT_SUCCESS(s)) {
        DbgPrint("PnP: DriverEntry of %s failed with %08X\n", name.c_str(), static_cast<unsigned>(s));
        kernelFree(d);
        return s;
    }
    // Set only after DriverEntry succeeded; enumerate, registerDriver and unloadDriver read a
    // non-null driver as loaded.
    pkg.driver = d;
    return s;
}

void unloadDriver(const std::string& name, Package& pkg) {
    if (!pkg.driver) return;
    if (pkg.driver->DriverUnload) pkg.driver->DriverUnload(pkg.driver);
    if (pkg.driver->DeviceObject)
        DbgPrint("PnP: driver %s unloaded with device objects left\n", name.c_str());
    kernelFree(pkg.driver);
    pkg.driver = nullptr;
}

} // namespace

namespace platform::kernel::detail {

// The link must have at least four characters, as substr throws beyond the end;
// IoRegisterDeviceInterface builds links with the four-character prefix that is cut off here.
std::string userPath(const Interface& i) {
    // "\??\X" -> "\\?\x"
    return "\\\\?\\" + lowerAscii(i.link.substr(4));
}

DevNode* devnodeByInst(DWORD devInst) {
    auto& p = pnp();
    // The root is a member of Pnp and not an entry of `nodes`, so it is checked by itself.
    if (devInst == p.root.devInst) return &p.root;
    for (auto& n : p.nodes)
        if (n->devInst == devInst) return n.get();
    return nullptr;
}

void queuePnpTask(std::function<void()> task) {
    queueTask(std::move(task));
}

} // namespace platform::kernel::detail

// ---- Driver packages and the kernel's life -------------------------------------------------------
namespace platform::kernel {

void registerDriver(const std::string& name, DriverEntryFunction entry, std::vector<std::string> deviceIds) {
    bool load = false;
    {
        std::lock_guard<std::mutex> lk(pnp().m);
        auto& p = pnp();
        // Registering a name again keeps its place in the order and any loaded driver object; only
        // the entry and the ids are replaced.
        if (!p.packages.count(name)) p.order.push_back(name);
        auto& pkg = p.packages[name];
        pkg.entry = entry;
        pkg.deviceIds = std::move(deviceIds);
        load = p.running && !pkg.driver;
    }
    // Called without the lock because it runs DriverEntry.
    if (load) loadDriver(name, pnp().packages[name]);
}

void unregisterDriver(const std::string& name) {
    std::lock_guard<std::mutex> lk(pnp().m);
    auto& p = pnp();
    auto it = p.packages.find(name);
    if (it == p.packages.end() || it->second.driver) return; // loaded drivers stay until shutdown
    p.packages.erase(it);
    p.order.erase(std::remove(p.order.begin(), p.order.end(), name), p.order.end());
}

bool start() {
    auto& p = pnp();
    std::vector<std::string> order;
    {
        std::lock_guard<std::mutex> lk(p.m);
        // The flag is set in the same locked section, so of two concurrent calls only one goes on.
        if (p.running) return false;
        p.running = true;
        p.stopping = false;
        // Each start begins with a fresh root as devInst 1, and devices are numbered from 2 again.
        p.root = DevNode{};
        p.root.devInst = 1;
        p.root.instanceId = "HTREE\\ROOT\\0";
        p.root.state = DeviceState::Started;
        p.nextDevInst = 2;
        order = p.order;
    }
    startDpcThread();
    p.thread = platform::startRegisteredThread([] { pnpLoop(); });
    for (auto& name : order)
        loadDriver(name, p.packages[name]);
    installBroker();
    return true;
}

void shutdown() {
    auto& p = pnp();
    {
        std::lock_guard<std::mutex> lk(p.m);
        if (!p.running) return;
    }
    // Lets queued tasks and detached removals finish before the PnP thread is told to stop.
    waitForPnp();
    {
        std::lock_guard<std::mutex> lk(p.m);
        p.stopping = true;
    }
    p.cv.notifyAll();
    p.thread.join();
    // Joined without the lock, which a removal thread needs to finish.
    for (auto& t : p.removals)
        t.join();
    p.removals.clear();
    p.endedRemovals.clear();
    // Devices go before their drivers, children before parents.
    for (;;) {
        // The first child is fetched anew each time, since removeSubtree takes it out of the list;
        // a plain loop over the children would use invalid iterators.
        DevNode* first = nullptr;
        {
            std::lock_guard<std::mutex> lk(p.m);
            if (!p.root.children.empty()) first = p.root.children.front();
        }
        if (!first) break;
        removeSubtree(first, false);
    }
    uninstallBroker();
    // DPCs still queued have to finish before the code and objects they use are unloaded.
    KeFlushQueuedDpcs();
    std::vector<std::string> order;
    {
        std::lock_guard<std::mutex> lk(p.m);
        order = p.order;
    }
    // Drivers go in the reverse order of their registration.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        unloadDriver(*it, p.packages[*it]);
    stopDpcThread();
    joinSystemThreads();
    std::lock_guard<std::mutex> lk(p.m);
    p.tasks.clear();
    p.interfaces.clear();
    p.listeners.clear();
    // Cleared last, so a start during shutdown returns false, while isRunning stays true until
    // here.
    p.running = false;
}

bool isRunning() {
    std::lock_guard<std::mutex> lk(pnp().m);
    return pnp().running;
}

PDRIVER_OBJECT driverObject(const std::string& name) {
    std::lock_guard<std::mutex> lk(pnp().m);
    auto it = pnp().packages.find(name);
    return it == pnp().packages.end() ? nullptr : it->second.driver;
}

void deviceArrived(PDEVICE_OBJECT pdo, PDEVICE_OBJECT parent) {
    if (!pdo) return;
    // Keeps the device alive until the task runs. The task passes the reference on to enumerate,
    // or gives it back when the device already has a node.
    ObReferenceObject(pdo);
    queueTask([pdo, parent] {
        DevNode* p = parent ? nodeOf(parent) : &pnp().root;
        // A parent that has no node, for example because it was removed meanwhile, is replaced by
        // the root.
        if (!p) p = &pnp().root;
        if (nodeOf(pdo)) {
            ObDereferenceObject(pdo);
            return;
        }
        enumerate(pdo, p);
    });
}

void deviceRemoved(PDEVICE_OBJECT pdo) {
    queueTask([pdo] {
        // Surprise and detached: the PnP thread itself sends the surprise removals, and only the
        // final remove IRPs move to another thread.
        if (DevNode* n = nodeOf(pdo)) removeSubtree(n, true, true);
    });
}

void setSystemPowerState(SYSTEM_POWER_STATE state) {
    queueTask([state] {
        std::vector<DevNode*> order;
        std::vector<PDEVICE_OBJECT> targets;
        {
            std::lock_guard<std::mutex> lk(pnp().m);
            for (auto* c : pnp().root.children)
                postOrder(c, order);
            // Going to sleep, children come before their parents; on waking the list is reversed,
            // so that a parent is powered before its children. D, B, A becomes A, B, D.
            if (state == PowerSystemWorking) std::reverse(order.begin(), order.end());
            // The references are taken under the lock, so the loop below needs only the device
            // objects and no longer the nodes.
            for (auto* n : order)
                if (n->state == DeviceState::Started) targets.push_back(IoGetAttachedDeviceReference(n->pdo));
        }
        for (auto* top : targets) {
            sendSynchronous(
                top, IRP_MJ_POWER, IRP_MN_SET_POWER,
                [state](PIO_STACK_LOCATION s) {
                    s->Parameters.Power.Type = SystemPowerState;
                    s->Parameters.Power.State.SystemState = state;
                },
                nullptr);
            ObDereferenceObject(top);
        }
    });
}

// Asks the whole branch, children first, before anything is removed. If D and B accept and A
// refuses, B and then D get the cancel IRP and the tree stays as it was.
void deviceEjected(PDEVICE_OBJECT pdo) {
    queueTask([pdo] {
        DevNode* node = nodeOf(pdo);
        if (!node) return;
        std::vector<DevNode*> order;
        {
            std::lock_guard<std::mutex> lk(pnp().m);
            postOrder(node, order);
        }
        std::vector<DevNode*> accepted;
        for (auto* n : order) {
            if (NT_SUCCESS(sendPnp(n->pdo, IRP_MN_QUERY_REMOVE_DEVICE, nullptr))) {
                accepted.push_back(n);
                continue;
            }
            for (auto it = accepted.rbegin(); it != accepted.rend(); ++it)
                sendPnp((*it)->pdo, IRP_MN_CANCEL_REMOVE_DEVICE, nullptr);
            return;
        }
        // An orderly removal: no surprise IRPs, and it is complete before the PnP thread takes its
        // next task.
        removeSubtree(node, false);
    });
}

void deviceRestarted(PDEVICE_OBJECT pdo) {
    queueTask([pdo] {
        DevNode* node = nodeOf(pdo);
        if (!node) return;
        if (!NT_SUCCESS(sendPnp(pdo, IRP_MN_QUERY_STOP_DEVICE, nullptr))) {
            sendPnp(pdo, IRP_MN_CANCEL_STOP_DEVICE, nullptr);
            return;
        }
        sendPnp(pdo, IRP_MN_STOP_DEVICE, nullptr);
        {
            std::lock_guard<std::mutex> lk(pnp().m);
            // Leaving Started makes announceInterfaces report the interfaces as removed; startNode
            // then reports them as arrived again, so user mode sees the restart as a removal and
            // an arrival.
            node->state = DeviceState::Initialized;
        }
        announceInterfaces(node);
        startNode(node);
    });
}

// Sends the IRP on the calling thread and not through the queue, so it can run at the same time as
// a PnP task. `setup` may be null.
NTSTATUS sendPnpRequest(PDEVICE_OBJECT pdo, UCHAR minor, ULONG_PTR* information,
                        void (*setup)(PIO_STACK_LOCATION, void*), void* context) {
    if (!pdo) return STATUS_INVALID_PARAMETER;
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) return STATUS_INVALID_LEVEL;
    return sendPnp(
        pdo, minor,
        [&](PIO_STACK_LOCATION s) {
            if (setup) setup(s, context);
        },
        information);
}

void waitForPnp() {
    auto& p = pnp();
    std::unique_lock<std::mutex> lk(p.m);
    // All three are needed: nothing queued, nothing running and no detached removal left. Called
    // from within a PnP task it would never return, because busy stays set until that task ends.
    p.cv.wait(lk, [&] { return p.tasks.empty() && !p.busy && p.pendingRemovals == 0; });
}

// Returns copies that stay valid after the lock is released. The root is not listed, though its
// children name it as parentDevInst 1.
std::vector<DeviceInfoView> devices() {
    std::vector<DeviceInfoView> out;
    std::lock_guard<std::mutex> lk(pnp().m);
    for (auto& n : pnp().nodes) {
        DeviceInfoView v;
        v.devInst = n->devInst;
        v.parentDevInst = n->parent ? n->parent->devInst : 0;
        v.instanceId = n->instanceId;
        v.hardwareIds = n->hardwareIds;
        v.compatibleIds = n->compatibleIds;
        v.description = n->description;
        v.driverName = n->driverName;
        v.state = n->state;
        out.push_back(v);
    }
    return out;
}

bool findDevice(PDEVICE_OBJECT pdo, DeviceInfoView* out) {
    DevNode* node = nodeOf(pdo);
    if (!node) return false;
    for (auto& v : devices()) {
        if (v.devInst == node->devInst) {
            if (out) *out = v;
            return true;
        }
    }
    return false;
}

} // namespace platform::kernel

// ---- Calls of drivers ------------------------------------------------------------------------------
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT pdo, const GUID* guid, PUNICODE_STRING reference,
                                   PUNICODE_STRING link) {
    if (!pdo || !guid || !link) return STATUS_INVALID_PARAMETER;
    std::string ref = reference && reference->Buffer ? toUtf8(reference->Buffer, reference->Length / 2) : "";
    std::string name;
    {
        std::lock_guard<std::mutex> lk(pnp().m);
        // The node is linked by enumerate, so a device the PnP manager has not yet met is refused.
        DevNode* node = pdo->Internal ? deviceInfo(pdo)->devnode : nullptr;
        if (!node) return STATUS_INVALID_DEVICE_REQUEST;
        Interface* found = nullptr;
        // The same device, GUID and reference string, ignoring case, give the existing link
        // instead of a second interface.
        for (auto& i : pnp().interfaces)
            if (i->node == node && i->guid == *guid && lowerAscii(i->reference) == lowerAscii(ref))
                found = i.get();
        if (!found) {
            auto i = std::make_unique<Interface>();
            i->node = node;
            i->guid = *guid;
            i->reference = ref;
            std::string id = node->instanceId;
            std::replace(id.begin(), id.end(), '\\', '#');
            i->link = "\\??\\" + id + "#" + guidToString(*guid) + (ref.empty() ? "" : "\\" + ref);
            found = i.get();
            pnp().interfaces.push_back(std::move(i));
        }
        name = found->link;
    }
    std::u16string w = toUtf16(name);
    // The caller owns this buffer and frees it. For 10 characters it has 22 bytes, with Length 20
    // and MaximumLength 22, as only the latter counts the null. If the allocation fails the
    // interface stays registered, and a new call finds it.
    auto* buf = static_cast<PWCH>(ExAllocatePoolWithTag(PagedPool, (w.size() + 1) * 2, 0));
    if (!buf) return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(buf, w.c_str(), (w.size() + 1) * 2);
    link->Buffer = buf;
    link->Length = static_cast<USHORT>(w.size() * 2);
    link->MaximumLength = static_cast<USHORT>(w.size() * 2 + 2);
    return STATUS_SUCCESS;
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING link, BOOLEAN enable) {
    if (!link || !link->Buffer) return STATUS_INVALID_PARAMETER;
    std::string name = lowerAscii(toUtf8(link->Buffer, link->Length / 2));
    DevNode* node = nullptr;
    {
        std::lock_guard<std::mutex> lk(pnp().m);
        for (auto& i : pnp().interfaces) {
            if (lowerAscii(i->link) == name) {
                // The flag changes at once but user mode is told by the queued task. Enabling and
                // disabling again before that task runs therefore reports nothing.
                i->enabled = enable != FALSE;
                node = i->node;
                break;
            }
        }
    }
    if (!node) return STATUS_OBJECT_NAME_NOT_FOUND;
    queueTask([node] {
        // The node may be gone by now; announce only for a node still in the tree.
        bool alive;
        {
            std::lock_guard<std::mutex> lk(pnp().m);
            // Only compares pointers, so a node that has been freed is not touched.
            alive = std::any_of(pnp().nodes.begin(), pnp().nodes.end(),
                                [node](auto& n) { return n.get() == node; });
        }
        if (alive) announceInterfaces(node);
    });
    return STATUS_SUCCESS;
}

void IoInvalidateDeviceRelations(PDEVICE_OBJECT pdo, DEVICE_RELATION_TYPE type) {
    if (type != BusRelations) return;
    queueTask([pdo] {
        DevNode* n = nodeOf(pdo);
        if (!n) return;
        bool started;
        {
            std::lock_guard<std::mutex> lk(pnp().m);
            started = n->state == DeviceState::Started;
        }
        // A node that has not started is skipped, as startNode asks for its children once it has.
        if (started) queryRelations(n);
    });
}

void IoInvalidateDeviceState(PDEVICE_OBJECT) {}
