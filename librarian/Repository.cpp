/*
 * Joins the entries of several locations into flat lists. A flat index is the member count of the
 * locations in front plus the index within the location, so the order of `locations` fixes the
 * numbering. Locations report their changes to entryAdded, entryChanged and entryRemoved, which
 * turn the local offset into a flat index, move the revision and call the listeners. `locationMap`
 * holds copies of the same records by name, and both tables must change together. A location has
 * to be in `locations` while its entries are reported, and out of both tables before it is deleted
 * or released.
 */
#include "librarian/Repository.h"

#include "base/Strings.h"
#include "device/OrvixFirmwarePack.h"
#include "librarian/FileLocation.h"
#include "librarian/FileNode.h"
#include "librarian/OrvixBank.h"
#include "librarian/OrvixBanksLocation.h"
#include "librarian/RemoteSetFile.h"
#include "librarian/RepositoryActionNode.h"
#include "librarian/SearchResult.h"
#include "librarian/SharedRepository.h"
#include "librarian/SinglePatchNode.h"
#include "model/RepositoryListNotificationListener.h"
#include "model/SingleDump.h"

#include <algorithm>
#include <chrono>
#include <vector>

CRepository::CRepository(CSharedRepository* sharedRepository)
    : shared(sharedRepository ? sharedRepository : &CSharedRepository::processWide()),
      firmware(std::make_shared<OrvixFirmwarePack>()) {
    // Revisions start at 1, so a caller that passes 0 to getListEntry or findListEntryIndex is
    // told that its revision is out of date.
    std::fill(std::begin(revisions), std::end(revisions), 1);
}

// The first constructor runs to its end while build_ is still PlugIn, so nothing in it may depend
// on the build.
CRepository::CRepository(CSharedRepository* sharedRepository, Build build) : CRepository(sharedRepository) {
    build_ = build;
}

int CRepository::eventSyncGaveUp() const {
    return build_ == Build::DeviceManager ? kEventSyncGaveUpDeviceManager : kEventSyncGaveUp;
}

int CRepository::eventBankHashUnanswered() const {
    return build_ == Build::DeviceManager ? kEventBankHashUnansweredDeviceManager : kEventBankHashUnanswered;
}

int CRepository::listsServed() const {
    // Lists are numbered from 0, so the last list's number plus one is the count.
    return build_ == Build::DeviceManager ? REPLIST_LIBRARIES_AND_BANKS_ACCEPTING_TARGETS + 1 : 8;
}

CRepository::~CRepository() {
    shutdown();
}

void CRepository::lock() {
    shared->sharedLock().enter();
    lock_.enter();
}

void CRepository::unlock() {
    // Released in the reverse order of lock().
    lock_.leave();
    shared->sharedLock().leave();
}

// ---- Locations ----

void CRepository::addDefaultLocations(int32_t mode) {
    if (mode < 0) return;
    Guard g(*this);
    // The unit's location points into the package it was made with: that one stays.
    if (!deviceLocation) firmwareReading = OrvixFirmwarePack::sharedSoon();
    ensureDefaultPatchLibrary();
    addLocation("Personal Libraries", "file://{mydocuments}/Ardent Derad/Orvix NX/Patches",
                CFileLocation::kKindPatchLibraries);
    addLocation("User Libraries", "file://{userpatches}/Ardent Derad/Orvix NX/Patches",
                CFileLocation::kKindPatchLibraries);
    addLocation("Public Libraries", "file://{patches}/Ardent Derad/Orvix NX/Patches",
                CFileLocation::kKindPatchLibraries);
    if (mode == 0 || mode == 2)
        addLocation("Personal Remote Templates",
                    "file://{mydocuments}/Ardent Derad/Orvix NX/Remote Templates",
                    CFileLocation::kKindRemoteTemplates);
}

// The first call after addDefaultLocations may block here, with both locks held; clearing the
// future makes later calls return at once. A read that yields null keeps the package already held.
// The reference is good until `firmware` is replaced, which placeDeviceLocation can also do.
OrvixFirmwarePack& CRepository::firmwarePackage() {
    Guard g(*this);
    if (firmwareReading.valid()) {
        if (std::shared_ptr<OrvixFirmwarePack> read = firmwareReading.get()) firmware = std::move(read);
        firmwareReading = {};
    }
    return *firmware;
}

// The result points into the map, so it dangles once that name is erased. Copy the record before
// removing anything.
CRepository::Location* CRepository::findLocation(const std::string& name) {
    auto it = locationMap.find(name);
    return it == locationMap.end() ? nullptr : &it->second;
}

// The result points into the vector, and adding or removing a location can invalidate it.
CRepository::Location* CRepository::findLocation(const CRepositoryNode* node) {
    for (Location& l : locations)
        if (l.node == node) return &l;
    return nullptr;
}

// The first call to find notifications running is the outermost; nested calls see the flag set and
// leave the reporting to it. During shutdown the flag is already set, so removals made there
// report nothing. The lock is held until the listeners have been told.
template <class F> auto CRepository::asOneListChange(F body) {
    Guard g(*this);
    const bool outermost = !notificationsSuspended;
    int32_t before[kRepositoryListCount];
    std::copy(std::begin(revisions), std::end(revisions), before);
    notificationsSuspended = true;
    const auto result = body();
    if (outermost) {
        notificationsSuspended = false;
        // The flag is tested again before each list because a listener may have shut the
        // repository down, which leaves it set.
        for (int list = 0; list < kRepositoryListCount && !notificationsSuspended; ++list) {
            if (revisions[list] == before[list]) continue;
            // A copy is walked so that a listener may add or remove listeners from inside its
            // callback without invalidating the loop.
            const auto copy = listeners[list];
            for (auto* l : copy)
                l->listChanged();
        }
    }
    return result;
}

bool CRepository::addLocation(const std::string& name, const std::string& url, int kind) {
    return asOneListChange([&] { return addLocationEntries(name, url, kind); });
}

CRepository::BuiltLocation CRepository::buildDeviceLocation(const std::string& name, const std::string& url,
                                                            std::shared_ptr<OrvixFirmwarePack> firmware) {
    BuiltLocation built;
    std::vector<std::string> parts;
    if (url.compare(0, 8, "orvix://") != 0 || Ardent::splitString(url, parts, '/') < 5) return built;
    const std::string& letters = parts[2];
    // "DS" or "DT" in front gives layout 1, a leading "E" gives 2, and anything else, such as a
    // lone "D", stays at 0.
    int layout = 0;
    if (letters.size() >= 2 && letters[0] == 'D' && (letters[1] == 'S' || letters[1] == 'T'))
        layout = 1;
    else if (!letters.empty() && letters[0] == 'E')
        layout = 2;
    const int ram = Ardent::parseInteger(parts[3]);
    const int rom = Ardent::parseInteger(parts[4]);
    const std::string flashed = parts.size() > 5 ? parts[5] : std::string();
    const bool sync = parts.size() > 6 && parts[6] == "sync";
    // No sink yet: nothing of a repository is touched while the banks are read.
    built.location = std::make_unique<COrvixBanksLocation>(name, nullptr, letters, ram, rom, layout,
                                                           firmware.get(), flashed, sync, true);
    // The location was given a plain pointer to the package, so the package travels with it and
    // stays alive until it is placed.
    built.firmware = std::move(firmware);
    return built;
}

void CRepository::placeDeviceLocation(const std::string& name, BuiltLocation built) {
    // The location points into the package it was made with: that one stays.
    if (built.firmware && built.firmware != firmware) {
        firmware = std::move(built.firmware);
        // A read still waiting here would let firmwarePackage replace the package the placed banks
        // point into.
        firmwareReading = {};
    }
    // From here the location is held by plain pointers; removeLocationEntries deletes it.
    COrvixBanksLocation* location = built.location.release();
    // In front before its entries are reported, so that they are counted where they stay.
    locations.insert(locations.begin(), Location{location, location, false});
    locationMap[name] = locations.front();
    deviceLocation = location;
    // The location was built without a sink, so the whole tree is walked with a stack and every
    // node gets this repository as its sink. A node left out could not report its later changes
    // here.
    std::vector<CRepositoryNode*> below{location};
    while (!below.empty()) {
        CRepositoryNode* node = below.back();
        below.pop_back();
        node->setListSink(this);
        for (auto& [key, child] : node->getChildren())
            below.push_back(child);
    }
    for (int list = 0; list < kRepositoryListCount; ++list)
        for (size_t i = 0; i < location->entryCount(list); ++i) {
            const ListEntry entry = location->getEntry(list, int(i));
            // The location stands first, so locationOffset is 0 and the flat index equals i.
            entryAdded(list, location, entry.node, int(i), entry.value);
        }
    // These fields go back to the values a new repository starts with, so progress made with an
    // earlier unit does not carry over to this one.
    lastBankRequested = -1;
    nextStepTime = 0;
    replySinceStep = true;
    windowBegin = -1;
    forgetRequests();
}

// Meant to be called repeatedly until it returns true. A name that is already placed counts as
// ready.
bool CRepository::prepareLocation(const std::string& name, const std::string& url, int) {
    Guard g(*this);
    if (shuttingDown || url.compare(0, 8, "orvix://") != 0) return false;
    if (findLocation(name)) return true;
    if (!prepared.building.valid() || prepared.name != name || prepared.url != url) {
        prepared.name = name;
        prepared.url = url;
        // The task works on copies of the name, the URL, the shared future and the package
        // pointer, so it touches no member and needs no lock. Assigning over the future of an
        // earlier std::async task that is still running waits for that task to end.
        prepared.building =
            std::async(std::launch::async, [name, url, reading = firmwareReading, current = firmware] {
                std::shared_ptr<OrvixFirmwarePack> package = current;
                if (reading.valid())
                    if (std::shared_ptr<OrvixFirmwarePack> read = reading.get()) package = std::move(read);
                return buildDeviceLocation(name, url, std::move(package));
            });
    }
    // A wait of zero seconds just asks for the state. The result stays in the future for
    // addLocationEntries to take.
    return prepared.building.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

bool CRepository::addLocationEntries(const std::string& name, const std::string& url, int kind) {
    Guard g(*this);
    if (shuttingDown) return false;
    bool added = false;
    if (url.compare(0, 8, "orvix://") == 0 && !findLocation(name)) {
        BuiltLocation built;
        if (prepared.building.valid() && prepared.name == name && prepared.url == url) {
            // Waits if the build is still running. That cannot deadlock although the lock is held,
            // because the task takes no repository lock.
            built = prepared.building.get();
        } else {
            // Finishes the pending read first, so the banks are built on the package that stays in
            // `firmware`.
            firmwarePackage();
            built = buildDeviceLocation(name, url, firmware);
        }
        // Drops a preparation made for another name or URL as well.
        prepared = {};
        if (built.location) {
            placeDeviceLocation(name, std::move(built));
            added = true;
        }
    }
    if (url.compare(0, 7, "file://") == 0 && !findLocation(name)) {
        CRepositoryLocationBase* base = shared->acquireFileLocation(this, name, url, kind);
        // The location and its node are one object seen through two base classes, and both
        // pointers are stored.
        if (auto* node = dynamic_cast<CRepositoryNode*>(base)) {
            locations.push_back(Location{node, base, true});
            locationMap[name] = locations.back();
            added = true;
        } else if (base) {
            // A location that is no node cannot be listed, so it is given back at once to keep
            // acquire and release paired.
            shared->releaseFileLocation(this, base);
        }
    }
    return added;
}

// Call this before the location is deleted or released, since a view is destroyed through it. The
// watch keeps its client, list and index, so its slot stays taken and just shows no bank.
void CRepository::dropWatchesOn(const CRepositoryNode* location) {
    for (BankWatch& watch : bankWatches)
        if (watch.locationNode == location) {
            if (watch.location && watch.view) watch.location->destroyView(watch.view);
            watch.view = nullptr;
            watch.location = nullptr;
            watch.locationNode = nullptr;
        }
}

void CRepository::forgetSearchIn(CRepositoryNode* node, CRepositorySearchInterface* criteria) {
    if (auto* patch = dynamic_cast<CSinglePatchNode*>(node)) patch->forgetSearch(criteria);
    // The child pointers are copied so that a change to the node's child map during the calls
    // below cannot invalidate the loop.
    std::vector<CRepositoryNode*> children;
    for (auto& [key, child] : node->getChildren())
        children.push_back(child);
    for (CRepositoryNode* child : children)
        forgetSearchIn(child, criteria);
}

void CRepository::releaseSharedLocation(Location location) {
    // The location lives on for its other holders: its patches leave this repository's search, and
    // its entries leave this repository's lists, before it is let go.
    forgetSearchIn(location.node, this);
    // Entries leave from the last to the first: of three entries, 2, 1 and 0 are reported, so no
    // removal shifts the index of one still to come.
    if (!shuttingDown)
        for (int list = 0; list < kRepositoryListCount; ++list)
            for (size_t i = location.base->entryCount(list); i-- > 0;)
                entryRemoved(list, location.node, location.base->getEntry(list, int(i)).node, int(i));
    // The record goes only after its entries were reported: locationOffset needs it to find where
    // the location starts, and without it would return the total of all locations.
    locations.erase(std::remove_if(locations.begin(), locations.end(),
                                   [&](const Location& l) { return l.node == location.node; }),
                    locations.end());
    shared->releaseFileLocation(this, location.base);
}

bool CRepository::removeLocation(const std::string& name) {
    return asOneListChange([&] { return removeLocationEntries(name); });
}

bool CRepository::removeLocationEntries(const std::string& name) {
    Guard g(*this);
    Location* found = findLocation(name);
    if (!found) return false;
    // A copy, because `found` points into the map entry erased below.
    const Location location = *found;
    dropWatchesOn(location.node);
    // shutdown passes the map's own key as `name`, so `name` must not be used after this line.
    locationMap.erase(name);
    if (location.shared) {
        releaseSharedLocation(location);
        return true;
    }
    // Closed while still in `locations`, so that any removal it reports still gets the right flat
    // index.
    location.node->close();
    locations.erase(std::remove_if(locations.begin(), locations.end(),
                                   [&](const Location& l) { return l.node == location.node; }),
                    locations.end());
    // The plain pointers to the location are cleared before the node is deleted.
    if (location.node == deviceLocation) deviceLocation = nullptr;
    if (location.node == searchResult) {
        searchResult = nullptr;
        firstSearchHit.clear();
    }
    delete location.node;
    return true;
}

CSinglePatchNode* CRepository::findPatchByPath(const std::string& path) {
    Guard g(*this);
    std::vector<std::string> parts;
    // In "Public Libraries/Set/Pad" the first part picks the location and each further part one
    // child of the node before. An unknown part ends the walk with null, and a path that stops at
    // a location or bank fails the final cast.
    Ardent::splitString(path, parts, '/');
    Location* location = findLocation(parts[0]);
    if (!location) return nullptr;
    CRepositoryNode* node = location->node;
    for (size_t i = 1; node && i < parts.size(); ++i)
        node = node->childByName(parts[i]);
    return dynamic_cast<CSinglePatchNode*>(node);
}

CSinglePatchNode* CRepository::findDevicePatch(int bank, int slot) {
    Guard g(*this);
    if (!deviceLocation) return nullptr;
    for (COrvixBank* b : deviceLocation->banks())
        if (b->bankNumber() == bank) return b->patchAt(slot);
    return nullptr;
}

bool CRepository::getDevicePatch(int bank, int slot, DevicePatch& patch) {
    Guard g(*this);
    const CSinglePatchNode* node = findDevicePatch(bank, slot);
    if (!node) return false;
    // `loaded` tells whether there are dump bytes to copy, while `valid` carries the node's own
    // hasData flag. The bytes are copied under the lock, so the caller can use them after it is
    // released. When the method returns false, `patch` is left as it was.
    patch.loaded = node->holdsDump();
    patch.dump = patch.loaded ? std::vector<uint8_t>(node->dumpData(), node->dumpData() + node->dumpLength())
                              : std::vector<uint8_t>();
    patch.valid = node->hasData;
    patch.inDeviceBank = true; // only the unit's banks are searched
    patch.bankNumber = node->bankNumber();
    patch.index = node->index();
    return true;
}

// With member counts 3, 0 and 5, index 4 passes the first location (sum 3) and the empty one, and
// lies in the third at position 1. No lock is taken here, so the caller must hold it.
CRepositoryNode* CRepository::locationAt(int list, int index, int* within) {
    if (!CRepositoryNode::validList(list) || index < 0) return nullptr;
    int sum = 0;
    for (const Location& l : locations) {
        const int n = l.node->memberCount(list);
        if (index < sum + n) {
            if (within) *within = index - sum;
            return l.node;
        }
        sum += n;
    }
    return nullptr;
}

// The vector is a copy, but its nodes belong to the locations and may go once the lock is
// released.
std::vector<CRepositoryNode*> CRepository::locationNodes() {
    Guard g(*this);
    std::vector<CRepositoryNode*> nodes;
    for (const Location& l : locations)
        nodes.push_back(l.node);
    return nodes;
}

// The inverse of locationAt: with counts 3, 0 and 5 the third location starts at 3. A node that is
// not in `locations` yields the total of all.
int CRepository::locationOffset(int list, const CRepositoryNode* location) {
    int sum = 0;
    for (const Location& l : locations) {
        if (l.node == location) break;
        sum += l.node->memberCount(list);
    }
    return sum;
}

// ---- Lists ----

void CRepository::addListListener(int32_t list, CRepositoryListNotificationListener* listener) {
    if (!CRepositoryNode::validList(list) || list >= listsServed() || !listener) return;
    Guard g(*this);
    // The new listener is then told of every present entry in ascending order. The lock is held
    // throughout, so no change from another thread falls between registration and this replay.
    listeners[list].push_back(listener);
    for (int i = 0; i < memberCounts[list]; ++i) {
        ListEntry entry;
        getListEntry(list, 0, i, entry);
        listener->entryAdded(list, entry.node, i, entry.value);
    }
}

void CRepository::removeListListener(int32_t list, CRepositoryListNotificationListener* listener) {
    if (!CRepositoryNode::validList(list)) return;
    Guard g(*this);
    auto& v = listeners[list];
    // Takes out every registration of the listener in this list, also when it was added twice.
    v.erase(std::remove(v.begin(), v.end(), listener), v.end());
}

void CRepository::notifyListChanged(int list) {
    if (!CRepositoryNode::validList(list)) return;
    Guard g(*this);
    // The call is dropped, not queued, while notifications are held back.
    if (notificationsSuspended) return;
    const auto copy = listeners[list];
    for (auto* l : copy)
        l->listChanged();
}

bool CRepository::getListEntry(int list, int32_t revision, int index, ListEntry& entry) {
    // Emptied first, so an unknown list or an index past the end leaves no old node in the
    // caller's entry.
    entry = ListEntry{};
    if (!CRepositoryNode::validList(list)) return false;
    Guard g(*this);
    int within = 0;
    if (CRepositoryNode* node = locationAt(list, index, &within))
        if (Location* location = findLocation(node)) entry = location->base->getEntry(list, within);
    return revision != revisions[list];
}

bool CRepository::findListEntryIndex(int list, int32_t revision, const std::string& path, int& index) {
    index = -1;
    if (!CRepositoryNode::validList(list)) return false;
    Guard g(*this);
    std::vector<std::string> parts;
    if (Ardent::splitString(path, parts, '/') >= 2) {
        int sum = 0;
        for (const Location& l : locations) {
            if (l.node->name() == parts[0]) {
                index = sum + l.node->indexOfPath(list, parts, 1);
                break;
            }
            sum += l.node->memberCount(list);
        }
    }
    return revision != revisions[list];
}

int32_t CRepository::listRevision(int list) const {
    return CRepositoryNode::validList(list) ? revisions[list] : 0;
}

int32_t CRepository::listCount(int list) const {
    return CRepositoryNode::validList(list) ? memberCounts[list] : 0;
}

void CRepository::entryAdded(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset,
                             int value) {
    if (!CRepositoryNode::validList(list)) return;
    Guard g(*this);
    if (shuttingDown) return;
    // With 3 and 5 members in the locations in front, local offset 2 becomes flat index 10.
    const int index = locationOffset(list, reporter) + offset;
    // Revision and count move before the listeners are called, so a listener that asks for them
    // gets the new values.
    ++revisions[list];
    ++memberCounts[list];
    const auto copy = listeners[list];
    for (auto* l : copy) {
        l->entryAdded(list, entry, index, value);
        if (!notificationsSuspended) l->listChanged();
    }
    if (list == REPLIST_SEARCH_RESULTS && searchResult)
        searchResult->addMatch(dynamic_cast<CSinglePatchNode*>(entry));
}

void CRepository::entryChanged(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset,
                               int value) {
    if (!CRepositoryNode::validList(list)) return;
    Guard g(*this);
    if (shuttingDown) return;
    const int index = locationOffset(list, reporter) + offset;
    // The count stays, but the revision moves, so a reader holding the old one learns that the
    // entry is out of date.
    ++revisions[list];
    const auto copy = listeners[list];
    for (auto* l : copy) {
        l->entryChanged(list, entry, index, value);
        if (!notificationsSuspended) l->listChanged();
    }
    // addMatch can thus be called for a patch it was already given.
    if (list == REPLIST_SEARCH_RESULTS && searchResult)
        searchResult->addMatch(dynamic_cast<CSinglePatchNode*>(entry));
}

void CRepository::entryRemoved(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset) {
    if (!CRepositoryNode::validList(list)) return;
    Guard g(*this);
    if (shuttingDown) return;
    const int index = locationOffset(list, reporter) + offset;
    ++revisions[list];
    // Kept from going below zero, because addListListener uses the count as its loop limit.
    if (memberCounts[list] > 0) --memberCounts[list];
    // Done before the listeners are called, whereas entryAdded calls them first.
    if (list == REPLIST_SEARCH_RESULTS && searchResult)
        searchResult->removeMatch(dynamic_cast<CSinglePatchNode*>(entry));
    const auto copy = listeners[list];
    for (auto* l : copy) {
        l->entryRemoved(list, entry, index);
        if (!notificationsSuspended) l->listChanged();
    }
}

// `node` must have been a CRepositoryNode* when it became void*: the cast back cannot adjust a
// pointer to another base of the object.
void CRepository::trigger(int code, int list, int value, void* node) {
    Guard g(*this);
    if (CRepositoryNode::validList(list) && list < listsServed()) {
        const auto copy = listeners[list];
        for (auto* l : copy)
            l->repositoryEvent(code, list, value, static_cast<CRepositoryNode*>(node));
    }
    // Set even when the list has no listeners or is not served by this build; saveModified clears
    // it.
    savePending = true;
}

CRemoteTemplateFile* CRepository::getTemplateFile(CRepositoryNode* node) {
    return dynamic_cast<CRemoteSetFile*>(node);
}

CTriggeredAction* CRepository::getTemplateFolder(CRepositoryNode* node) {
    auto* action = dynamic_cast<CRepositoryActionNode*>(node);
    return action ? action->folder() : nullptr;
}

// ---- Single patches by list position ----

void CRepository::loadListSingle(int index, int part, CMidiQueue* queue, bool programChangeAllowed) {
    Guard g(*this);
    ListEntry entry;
    // The revision result is not needed. The lock taken above keeps the node in place until the
    // patch has been sent.
    getListEntry(REPLIST_SINGLES_LOAD, 0, index, entry);
    if (auto* patch = dynamic_cast<CSinglePatchNode*>(entry.node))
        patch->sendToPart(queue, 0, part, true, programChangeAllowed,
                          programChangeAllowed && build_ == Build::PlugIn);
}

void CRepository::storeListSingle(int index, const uint8_t* dump, uint32_t length) {
    if (!dump || length == 0) return;
    Guard g(*this);
    ListEntry entry;
    getListEntry(REPLIST_SINGLES_SAVE, 0, index, entry);
    auto* target = dynamic_cast<CExplorableRepositoryNodeWithMidiQueue*>(entry.node);
    // Entries that cannot take MIDI data are ignored.
    if (!target) return;
    // The address inside the dump is rewritten for the target's bank and slot, so this works on a
    // copy and leaves the caller's bytes alone.
    std::vector<uint8_t> copy(dump, dump + length);
    readdressDump(copy.data(), length, target->bankNumber(), target->index());
    target->push(copy.data(), length, -1, 2);
}

// ---- Search, saving, rescanning ----

void CRepository::search(const std::string& text, int32_t category, const std::string& categoryName) {
    Guard g(*this);
    if (shuttingDown) return;
    searchBusy = true;
    std::string wanted = text;
    // '/' separates the parts of librarian paths, so "a/b" is searched as "a-b".
    std::replace(wanted.begin(), wanted.end(), '/', '-');
    if (!searchResult) {
        searchResult = new CRepositorySearchResult(kSearchResultsName, this);
        // Added at the end, so the flat indices of the locations already there do not move.
        locations.push_back(Location{searchResult, searchResult, false});
        locationMap[kSearchResultsName] = locations.back();
    }
    // The locations read the criteria from this object, so they are set before any search call.
    searchText = wanted;
    searchCategory = category;
    searchCategoryName = category >= 1 ? categoryName : std::string();
    // Only text and category are compared, so repeating a search does no work, even under another
    // category name.
    if (wanted == lastSearchText && category == lastSearchCategory) {
        searchBusy = false;
        return;
    }
    searchPending = true;
    // Matches raise list events during the search, so a copy is walked in case `locations` changes
    // meanwhile.
    const std::vector<Location> snapshot = locations;
    for (const Location& l : snapshot)
        l.node->search(this);
    // Numbering waits until every location has been searched.
    searchResult->renumber();
    lastSearchText = wanted;
    lastSearchCategory = category;
    // No text and a category of 0 or below ends the search: the results are closed, the listeners
    // are told, and then the location is removed.
    const bool empty = wanted.empty() && category <= 0;
    if (!empty)
        firstSearchHit = searchResult->firstPagePath();
    else
        searchResult->close();
    notifyListChanged(REPLIST_SEARCH_RESULTS);
    if (empty) removeSearchResult();
    searchBusy = false;
}

// Reports nothing to the listeners; search closes the results and notifies before calling this.
void CRepository::removeSearchResult() {
    if (!searchResult) return;
    dropWatchesOn(searchResult);
    locationMap.erase(kSearchResultsName);
    locations.erase(std::remove_if(locations.begin(), locations.end(),
                                   [&](const Location& l) { return l.node == searchResult; }),
                    locations.end());
    delete searchResult;
    searchResult = nullptr;
    firstSearchHit.clear();
}

std::string CRepository::getFirstSearchHit() const {
    // lock() is not const, hence the casts. The path is copied before the lock is released.
    const_cast<CRepository*>(this)->lock();
    std::string hit = firstSearchHit;
    const_cast<CRepository*>(this)->unlock();
    return hit;
}

bool CRepository::saveModified() {
    Guard g(*this);
    bool any = false;
    for (auto& [name, location] : locationMap)
        any = location.node->save() || any;
    if (any) {
        wakeSync();
        wakeSync();
    }
    savePending = false;
    return any;
}

void CRepository::rescanFileLocations() {
    // Changes are written first because the folders are closed and read again from disk below.
    saveModified();
    Guard g(*this);
    // Entry events still reach the listeners one by one; just listChanged is held back.
    notificationsSuspended = true;
    const std::vector<Location> snapshot = locations;
    for (const Location& l : snapshot) {
        auto* file = dynamic_cast<CFileLocation*>(l.node);
        if (!file) continue;
        file->close();
        // The shared repository stays the sink, so every holder hears what leaves and what comes.
        file->setListSink(l.shared ? static_cast<CRepositorySearchInterface*>(shared) : this);
        file->explore();
        // The bank views of every holder show the library at their position again.
        for (auto& view : l.base->openViews()) {
            view->attach(l.base->getEntry(view->listId, view->flatIndex).node);
            if (view->client) view->enumerateNames(view->client);
        }
    }
    notificationsSuspended = false;
    // Unlike asOneListChange, this tells every list, whether or not its revision moved.
    for (int list = 0; list < kRepositoryListCount && !notificationsSuspended; ++list) {
        const auto copy = listeners[list];
        for (auto* l : copy)
            l->listChanged();
    }
}

void CRepository::shutdown() {
    Guard g(*this);
    // Makes a second call harmless, such as the destructor's after an explicit shutdown.
    if (shutDown) return;
    shutDown = true;
    // From here addLocation, prepareLocation, search and the entry events return without doing
    // anything.
    shuttingDown = true;
    bankHashPhase = false;
    // Stays set for good, so the removals below send no listChanged.
    notificationsSuspended = true;
    for (auto& v : listeners)
        v.clear();
    // The results first: they show patches of the other locations.
    if (searchResult) removeLocation(kSearchResultsName);
    // Each removal erases its map entry, which is what ends the loop.
    while (!locationMap.empty())
        removeLocation(locationMap.begin()->first);
    deviceLocation = nullptr;
    // Waits for a location still being built, then discards it.
    prepared = {};
    for (BankWatch& watch : bankWatches) {
        // The views went with their locations; clearing the client marks the record as free.
        watch.client = nullptr;
        watch.queue.reset();
    }
    wakeSync();
}
