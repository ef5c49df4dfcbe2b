// The librarian's tree: every place a patch can live is a node; locations are roots. Nodes that
// belong to a flat list report it once, and their ancestors turn the report into a flat offset on
// its way up to the root's list sink.
#pragma once

#include "librarian/RepositoryLists.h"
#include "model/MidiQueue.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CRepositorySearchInterface;

class CRepositoryNode {
public:
    explicit CRepositoryNode(const std::string& name = {});
    CRepositoryNode(const CRepositoryNode&) = delete;
    CRepositoryNode& operator=(const CRepositoryNode&) = delete;

    virtual void close();
    virtual ~CRepositoryNode();
    virtual void markModified();
    virtual bool save();
    virtual bool isModified() const { return modified; }
    virtual void renameChild(const std::string& oldDisplayName, const std::string& newDisplayName);
    virtual CRepositoryNode* childAt(int index);
    virtual CRepositoryNode* childByName(const std::string& displayName);
    virtual std::string name() const { return name_; }
    virtual std::string displayName() const;
    virtual int index() const { return -1; }
    virtual int bankNumber() const { return 1; }
    virtual int childCount() const { return static_cast<int>(children.size()); }
    virtual std::string fullPath() const;
    virtual void joinList(int list, int value);
    virtual void updateListEntry(int list, int value);
    virtual void leaveList(int list);
    virtual int memberCount(int list) const;
    virtual int indexOfPath(int list, const std::vector<std::string>& components, size_t depth);
    virtual void childEntryAdded(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset,
                                 int value);
    virtual void childEntryChanged(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset,
                                   int value);
    virtual void childEntryRemoved(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset);
    virtual void setPath(const std::string& text) { path = text; }
    virtual void search(CRepositorySearchInterface* criteria);
    virtual int explore() { return 0; }
    virtual void beginRewrite() {}
    virtual bool endRewrite() { return false; }
    virtual int actionCode() const { return 0; }
    virtual std::string getTitle() const { return {}; }
    virtual std::string getComment() const { return {}; }
    virtual std::string getNotice() const { return {}; }
    virtual void setTitle(const std::string&) {}
    virtual void setComment(const std::string&) {}
    virtual void setNotice(const std::string&) {}

    bool isMember(int list) const { return validList(list) && lists[list].member; }
    int entryValue(int list) const { return validList(list) ? lists[list].value : 0; }
    CRepositoryNode* getParent() const { return parent; }
    CRepositorySearchInterface* getListSink() const { return listSink; }
    void setListSink(CRepositorySearchInterface* sink) { listSink = sink; }
    const std::string& getPath() const { return path; }
    bool isPatch() const { return patchFlag; }
    bool isWritableNode() const { return writable; }
    // Children in display-name order.
    const std::map<std::string, CRepositoryNode*>& getChildren() const { return children; }

    static bool validList(int list) { return list >= 0 && list < kRepositoryListCount; }

protected:
    struct ListState {
        int32_t value = 0;
        int32_t position = 0;
        int32_t count = 0;
        bool member = false;
    };

    // Flat offset of `entry` within this node's block of the list.
    int entryOffset(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset);
    // Count the entry at a flat offset already worked out, and pass it up to the parent or the sink.
    void propagateAdded(int list, CRepositoryNode* entry, int offset, int value);
    void propagateChanged(int list, CRepositoryNode* entry, int offset, int value);
    void propagateRemoved(int list, CRepositoryNode* entry, int offset);

    std::string name_;
    std::string path;
    bool patchFlag = false;
    bool writable = false;
    std::map<std::string, CRepositoryNode*> children;
    // Where the last offset walk of each list stopped and what it had counted before that child:
    // entries mostly arrive in child order, so the next walk goes on from there. Forgotten when the
    // children change, or when an entry before that child is reported.
    struct OffsetMark {
        std::map<std::string, CRepositoryNode*>::iterator at;
        int sum = 0;
        bool valid = false;
    };
    std::unique_ptr<OffsetMark[]> offsetMarks;
    void forgetOffsetMarks();
    CRepositoryNode* parent = nullptr;
    bool modified = false;
    CRepositorySearchInterface* listSink = nullptr;
    ListState lists[kRepositoryListCount];

    friend class CExplorableRepositoryNode;
};

class CExplorableRepositoryNode : public CRepositoryNode {
public:
    using CRepositoryNode::CRepositoryNode;
    void beginRewrite() override;
    bool endRewrite() override;

    // False when the child is already here or its display name is taken.
    bool addChild(CRepositoryNode* child);
    void removeChild(CRepositoryNode* child);

    int64_t slotCount = 128;
    bool writtenMark = false;
};

class CExplorableRepositoryNodeWithMidiQueue : public CExplorableRepositoryNode, public CMidiQueue {
public:
    using CExplorableRepositoryNode::CExplorableRepositoryNode;
    int actionCode() const override { return actionCode_; }

protected:
    int32_t actionCode_ = 0;
};
