// Nodes without storage of their own: folders, pages of a long list, and read-only views of
// patches held elsewhere.
#pragma once

#include "librarian/SinglePatchNode.h"

#include <string>
#include <vector>

class CRepositoryPatchCluster;
class CRepositorySearchInterface;

// Whatever keeps a long flat list of nodes that pages and clusters show (the search results).
class CRepositoryListHolder {
public:
    virtual ~CRepositoryListHolder() = default;
    virtual int count() const { return 0; }
    // None beyond the end.
    virtual CRepositoryNode* entryAt(int index) = 0;
    virtual std::string clusterPath(const CRepositoryPatchCluster* cluster) = 0;
};

class CRepositoryVirtualFolder : public CExplorableRepositoryNodeWithMidiQueue {
public:
    explicit CRepositoryVirtualFolder(const std::string& name)
        : CExplorableRepositoryNodeWithMidiQueue(name) {
        slotCount = 128;
    }
    bool push(const uint8_t*, uint32_t, int, int) override { return false; }
};

// One page of 128 entries of a list holder.
class CRepositoryVirtualBank : public CRepositoryVirtualFolder {
public:
    static constexpr int kPageSize = 128;

    // titleFormat takes, in order, the owner's search text (%s), the page number from 1 (%d) and
    // `number` (%d); other conversions are shown as they are.
    CRepositoryVirtualBank(int page, int number, const std::string& titleFormat,
                           CRepositoryListHolder* holder, const CRepositorySearchInterface* owner);
    void retitle();
    const std::string& title() const { return title_; }
    int pageNumber() const { return page; }
    // Takes effect at the next retitle.
    void setPaging(int pageIndex, int pageCount) {
        page = pageIndex;
        number = pageCount;
    }
    void setTitleFormat(const std::string& format) { titleFormat = format; }

    std::string fullPath() const override;
    CRepositoryNode* childAt(int index) override;
    CRepositoryNode* childByName(const std::string& displayName) override;

private:
    int page;
    int number;
    std::string titleFormat;
    CRepositoryListHolder* holder;
    const CRepositorySearchInterface* owner;
    std::string title_;
};

// Shows the dump of another patch without owning it.
class CSinglePatchProxy : public CSinglePatchNode {
public:
    CSinglePatchProxy() : CSinglePatchNode() {}
    void attachTo(CSinglePatchNode* patch);
    void clearDump() override;
    CSinglePatchNode* attached() const { return target; }

private:
    CSinglePatchNode* target = nullptr;
};

// Identical patches shown as one entry.
class CRepositoryPatchCluster : public CSinglePatchProxy {
public:
    CRepositoryPatchCluster(CSinglePatchNode* first, CRepositoryListHolder* holder);
    // Only a patch identical to the shown one: name, length and every byte of its sound.
    bool accept(CRepositoryNode* node);
    // True when no member is left. When the shown member leaves, the next one is shown.
    bool removeMember(CRepositoryNode* node);
    bool hasMember(const CRepositoryNode* node) const;
    std::string memberPaths() const;
    std::string fullPath() const override;
    const std::vector<CSinglePatchNode*>& members() const { return members_; }

private:
    std::vector<CSinglePatchNode*> members_;
    CRepositoryListHolder* holder;
};

// printf-like, but only the conversions named above are taken, so no text can act as a format.
std::string formatTitle(const std::string& format, const std::string& name, int page, int number);
