#include "librarian/RepositoryNode.h"

#include "librarian/RepositorySearchInterface.h"

#include <algorithm>

CRepositoryNode::CRepositoryNode(const std::string& name) : name_(name) {}

CRepositoryNode::~CRepositoryNode() {
    for (auto& [key, child] : children) {
        child->parent = nullptr;
        delete child;
    }
}

void CRepositoryNode::close() {
    while (!children.empty()) {
        auto last = std::prev(children.end());
        CRepositoryNode* child = last->second;
        child->close();
        // The child's close runs list events through this node out to listeners; find the child again
        // rather than trust an iterator taken before (from the end, where it mostly still is).
        for (auto it = children.end(); it != children.begin();)
            if ((--it)->second == child) {
                forgetOffsetMarks();
                children.erase(it);
                break;
            }
        child->parent = nullptr;
        delete child;
    }
    for (int list = 0; list < kRepositoryListCount; ++list)
        if (lists[list].member) leaveList(list);
    parent = nullptr;
    listSink = nullptr;
}

void CRepositoryNode::markModified() {
    modified = false;
}

bool CRepositoryNode::save() {
    bool any = false;
    for (auto& [key, child] : children)
        any = child->save() || any;
    modified = false;
    return any;
}

void CRepositoryNode::renameChild(const std::string& oldDisplayName, const std::string& newDisplayName) {
    auto it = children.find(oldDisplayName);
    if (it == children.end() || oldDisplayName == newDisplayName) return;
    const auto before = it == children.begin() ? children.end() : std::prev(it);
    const auto after = std::next(it);
    bool markedHere[kRepositoryListCount] = {};
    for (int list = 0; offsetMarks && list < kRepositoryListCount; ++list)
        markedHere[list] = offsetMarks[list].valid && offsetMarks[list].at == it;
    // The same map node under its new key; placed next to its old neighbours when it still sorts there.
    auto node = children.extract(it);
    // A taken name keeps the child reachable under a unique variant rather than losing it.
    std::string key = newDisplayName;
    while (children.count(key))
        key += ' ';
    node.key() = std::move(key);
    const auto placed = children.insert(after, std::move(node));
    // A child that keeps its place among its siblings (a patch named anew keeps its slot) leaves the
    // offsets counted so far as they were.
    const bool samePlace =
        (placed == children.begin() ? before == children.end() : std::prev(placed) == before) &&
        std::next(placed) == after;
    if (!samePlace || !offsetMarks) {
        forgetOffsetMarks();
        return;
    }
    for (int list = 0; list < kRepositoryListCount; ++list)
        if (markedHere[list]) offsetMarks[list].at = placed;
}

CRepositoryNode* CRepositoryNode::childAt(int index) {
    for (auto& [key, child] : children)
        if (child->index() == index) return child;
    return nullptr;
}

CRepositoryNode* CRepositoryNode::childByName(const std::string& displayName) {
    auto it = children.find(displayName);
    return it == children.end() ? nullptr : it->second;
}

std::string CRepositoryNode::displayName() const {
    std::string shown = name();
    std::replace(shown.begin(), shown.end(), '/', '\\');
    return shown;
}

std::string CRepositoryNode::fullPath() const {
    return path.empty() ? displayName() : path + "/" + displayName();
}

void CRepositoryNode::joinList(int list, int value) {
    if (!validList(list)) return;
    if (lists[list].member) {
        // A node is a member once; a second join only refreshes the entry.
        lists[list].value = value;
        updateListEntry(list, value);
        return;
    }
    lists[list].member = true;
    lists[list].value = value;
    if (parent) parent->childEntryAdded(list, this, this, 0, value);
}

void CRepositoryNode::updateListEntry(int list, int value) {
    if (!validList(list) || !lists[list].member) return;
    if (parent) parent->childEntryChanged(list, this, this, lists[list].position, value);
}

void CRepositoryNode::leaveList(int list) {
    if (!validList(list) || !lists[list].member) return;
    lists[list].member = false;
    if (parent) parent->childEntryRemoved(list, this, this, 0);
}

int CRepositoryNode::memberCount(int list) const {
    return validList(list) ? lists[list].count : 0;
}

int CRepositoryNode::indexOfPath(int list, const std::vector<std::string>& components, size_t depth) {
    if (!validList(list) || depth >= components.size()) return 0;
    int sum = 0;
    for (auto& [key, child] : children) {
        if (child->displayName() == components[depth])
            return sum + child->indexOfPath(list, components, depth + 1);
        sum += (child->lists[list].member ? 1 : 0) + child->lists[list].count;
    }
    return sum;
}

void CRepositoryNode::forgetOffsetMarks() {
    if (!offsetMarks) return;
    for (int list = 0; list < kRepositoryListCount; ++list)
        offsetMarks[list].valid = false;
}

int CRepositoryNode::entryOffset(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset) {
    // Every member sibling before the reporter and every entry below such siblings come first. A
    // child that has just left the list is still placed after the members before it, as nothing
    // before it changed. (A child's own entry is reported with offset 0.)
    if (!offsetMarks) offsetMarks = std::make_unique<OffsetMark[]>(kRepositoryListCount);
    OffsetMark& mark = offsetMarks[list];
    auto count = [list](const CRepositoryNode* child) {
        return child->lists[list].count + (child->lists[list].member ? 1 : 0);
    };
    auto it = children.begin();
    int sum = 0;
    if (mark.valid) {
        // From the mark on, when the reporter lies there.
        auto from = mark.at;
        int s = mark.sum;
        while (from != children.end() && from->second != reporter) {
            s += count(from->second);
            ++from;
        }
        if (from != children.end()) {
            it = from;
            sum = s;
        }
    }
    if (it == children.begin() || it == children.end() || it->second != reporter) {
        it = children.begin();
        sum = 0;
        while (it != children.end() && it->second != reporter) {
            sum += count(it->second);
            ++it;
        }
    }
    if (it != children.end()) {
        mark.at = it;
        mark.sum = sum;
        mark.valid = true;
    } else {
        mark.valid = false;
    }
    return sum + (reporter == entry ? 0 : offset);
}

void CRepositoryNode::propagateAdded(int list, CRepositoryNode* entry, int offset, int value) {
    ++lists[list].count;
    if (parent)
        parent->childEntryAdded(list, this, entry, offset, value);
    else if (listSink)
        listSink->entryAdded(list, this, entry, offset, value);
}

void CRepositoryNode::propagateChanged(int list, CRepositoryNode* entry, int offset, int value) {
    if (parent)
        parent->childEntryChanged(list, this, entry, offset, value);
    else if (listSink)
        listSink->entryChanged(list, this, entry, offset, value);
}

void CRepositoryNode::propagateRemoved(int list, CRepositoryNode* entry, int offset) {
    if (lists[list].count > 0) --lists[list].count;
    if (parent)
        parent->childEntryRemoved(list, this, entry, offset);
    else if (listSink)
        listSink->entryRemoved(list, this, entry, offset);
}

void CRepositoryNode::childEntryAdded(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset,
                                      int value) {
    if (!validList(list)) return;
    propagateAdded(list, entry, entryOffset(list, reporter, entry, offset), value);
}

void CRepositoryNode::childEntryChanged(int list, CRepositoryNode* reporter, CRepositoryNode* entry,
                                        int offset, int value) {
    if (!validList(list)) return;
    propagateChanged(list, entry, entryOffset(list, reporter, entry, offset), value);
}

void CRepositoryNode::childEntryRemoved(int list, CRepositoryNode* reporter, CRepositoryNode* entry,
                                        int offset) {
    if (!validList(list)) return;
    propagateRemoved(list, entry, entryOffset(list, reporter, entry, offset));
}

void CRepositoryNode::search(CRepositorySearchInterface* criteria) {
    // A patch's search may re-key it in this map; walk a snapshot.
    std::vector<CRepositoryNode*> snapshot;
    for (auto& [key, child] : children)
        snapshot.push_back(child);
    for (CRepositoryNode* child : snapshot)
        child->search(criteria);
}

bool CExplorableRepositoryNode::addChild(CRepositoryNode* child) {
    // A child in the map has this node as its parent, and no other child has.
    if (!child || child == this || child->parent == this) return false;
    std::string key = child->displayName();
    if (children.count(key)) return false;
    forgetOffsetMarks();
    children.emplace(key, child);
    child->parent = this;
    child->path = fullPath();
    child->listSink = listSink;
    return true;
}

void CExplorableRepositoryNode::removeChild(CRepositoryNode* child) {
    for (auto it = children.begin(); it != children.end(); ++it)
        if (it->second == child) {
            forgetOffsetMarks();
            children.erase(it);
            child->parent = nullptr;
            return;
        }
}

void CExplorableRepositoryNode::beginRewrite() {
    for (auto& [key, child] : children)
        if (auto* node = dynamic_cast<CExplorableRepositoryNode*>(child)) node->writtenMark = false;
}

bool CExplorableRepositoryNode::endRewrite() {
    bool emptied = false;
    for (;;) {
        CExplorableRepositoryNodeWithMidiQueue* next = nullptr;
        for (auto& [key, child] : children) {
            auto* node = dynamic_cast<CExplorableRepositoryNodeWithMidiQueue*>(child);
            if (node && !node->writtenMark) {
                next = node;
                break;
            }
        }
        if (!next) return emptied;
        next->writtenMark = true;
        next->push(nullptr, 0, 0, 0);
        emptied = true;
    }
}
