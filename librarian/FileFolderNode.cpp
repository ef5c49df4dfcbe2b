/*
 * Builds the node tree for a folder on disk and creates new template files in it. explore starts a
 * recursive scan that adds subfolders, ".mid" libraries and ".vrt" template files as children;
 * files that turn out to have no content are taken out again. Nodes are added to their parent
 * before they are read, because reading and the template action both look at the parents.
 * saveNewTemplates, reached through trigger, only makes nodes marked as modified and writes no
 * file itself.
 */
#include "librarian/FileFolderNode.h"

#include "base/Strings.h"
#include "librarian/FileLocation.h"
#include "librarian/FileNode.h"
#include "librarian/RemoteSetFile.h"
#include "librarian/RepositoryActionNode.h"
#include "model/MidiCollector.h"
#include "model/MidiMemoryQueue.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace {

// Only the name is lowered, so the extension must be passed in lower case: "A.MID" matches ".mid".
bool hasExtension(const std::string& name, std::string_view extension) {
    return name.size() >= extension.size() &&
           Ardent::toLowerAscii(std::string_view(name).substr(name.size() - extension.size())) == extension;
}

// A template record: F0 .. header, template number, 0x20, the 16-byte name at 9, flags, F7.
constexpr uint32_t kTemplateRecordLength = 28;
constexpr size_t kTemplateNameAt = 9;
constexpr size_t kTemplateNameLength = 16;

// The file name stem a template name gives: without the blanks around it; a character that could
// lead out of the folder, a control character and a byte of no character set as "_"; "Template"
// for a name that names no file of its own.
std::string templateFileStem(const uint8_t* record) {
    const char* name = reinterpret_cast<const char*>(record + kTemplateNameAt);
    // The name field need not end in a zero byte, so strnlen stops after 16 bytes at the latest.
    std::string stem(name, strnlen(name, kTemplateNameLength));
    const size_t first = stem.find_first_not_of(' ');
    stem = first == std::string::npos ? std::string()
                                      : stem.substr(first, stem.find_last_not_of(' ') - first + 1);
    // Works byte by byte: "Lead/1" becomes "Lead_1", and a character of two UTF-8 bytes becomes
    // two underscores.
    for (char& c : stem) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte >= 0x7F) c = '_';
    }
    if (stem.empty() || stem == "." || stem == "..") stem = "Template";
    return stem;
}

// lstat does not follow links, so a link whose target is gone still counts as a taken name.
bool existsOnDisk(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

CFileFolderNode::CFileFolderNode(const std::string& name, const std::string& folderPath)
    : CExplorableRepositoryNode(name), folderPath_(folderPath) {
    slotCount = 128;
}

int CFileFolderNode::explore() {
    std::set<FolderId> visiting;
    return scan(visiting);
}

int CFileFolderNode::scan(std::set<FolderId>& visiting) {
    struct stat self {};
    if (::stat(folderPath_.c_str(), &self) == 0 && S_ISDIR(self.st_mode)) {
        // Device and inode identify the folder itself, so one reached again through a link is
        // recognised although its path differs.
        const FolderId id{static_cast<unsigned long>(self.st_dev), static_cast<unsigned long>(self.st_ino)};
        if (!visiting.insert(id).second) return 0;
        // The names are collected and the directory closed before descending, so deep trees do not
        // hold one open directory per level.
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(folderPath_.c_str())) {
            while (dirent* e = ::readdir(dir))
                names.emplace_back(e->d_name);
            ::closedir(dir);
        }
        // readdir gives no fixed order; sorting makes the order in which children are added
        // repeatable.
        std::sort(names.begin(), names.end());
        for (const std::string& entry : names) {
            if (entry == "." || entry == "..") continue;
            const std::string full = folderPath_ + "/" + entry;
            struct stat st {};
            if (::stat(full.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                auto* folder = new CFileFolderNode(entry, full);
                // Must come before the scan: addTemplateAction climbs the parents to find the
                // location, which an unattached folder could not reach.
                if (!addChild(folder)) {
                    delete folder;
                    continue;
                }
                folder->scan(visiting);
                continue;
            }
            // A killed store's temporary file goes; one still being written stays.
            if (S_ISREG(st.st_mode) && removeStaleTemporary(full)) continue;
            // Hidden files are passed over.
            if (!S_ISREG(st.st_mode) || entry[0] == '.') continue;
            if (hasExtension(entry, ".mid"))
                addExplored(new CFileNode(entry, full));
            else if (hasExtension(entry, ".vrt"))
                addExplored(new CRemoteSetFile(entry, full));
        }
        // Only folders on the current way down are blocked, so one that two sibling links point to
        // is scanned under both.
        visiting.erase(id);
    }
    // Also a folder that cannot be listed.
    addTemplateAction();
    return children.empty() ? 0 : 1;
}

// Takes ownership of the node: after false it has been deleted and the pointer must not be used.
// It is added before explore because a library looks among its siblings before it takes its title
// as its name.
bool CFileFolderNode::addExplored(CRepositoryNode* file) {
    if (!addChild(file)) {
        delete file;
        return false;
    }
    if (file->explore() != 0) return true;
    file->close();
    removeChild(file);
    delete file;
    return false;
}

void CFileFolderNode::addTemplateAction() {
    bool inTemplates = false;
    // Starts at this node because the folder may itself be the location.
    for (CRepositoryNode* node = this; node && !inTemplates; node = node->getParent())
        if (auto* location = dynamic_cast<CFileLocation*>(node))
            inTemplates = location->locationKind() == CFileLocation::kKindRemoteTemplates;
    if (!inTemplates) return;
    auto* action =
        new CRepositoryActionNode(CRepositoryActionNode::kSaveAsNewTemplate, ENTRY_REMOTE_TEMPLATE_NEW, this);
    if (!addChild(action)) {
        delete action;
        return;
    }
    action->joinList(REPLIST_REMOTE_TEMPLATE_TARGETS, ENTRY_REMOTE_TEMPLATE_NEW);
}

void CFileFolderNode::trigger(int code, int, int, void* object) {
    // The cast from void* is unchecked: the caller must pass a pointer to exactly a
    // CMidiMemoryQueue.
    if (code == kActionSaveNewTemplates && object) saveNewTemplates(*static_cast<CMidiMemoryQueue*>(object));
}

CRemoteSetFile* CFileFolderNode::saveNewTemplates(CMidiMemoryQueue& records) {
    CMidiCollector received;
    records.copyAllTo(&received, -1);
    CRemoteSetFile* first = nullptr;
    for (const std::vector<uint8_t>& record : received.blocks) {
        if (record.size() != kTemplateRecordLength) continue;
        const std::string stem = templateFileStem(record.data());
        std::string name = stem + ".vrt";
        // Both places are asked because a template made earlier in this loop is already a child
        // but may not be on disk yet. With "Lead.vrt" taken, the next try is "Lead #1.vrt".
        for (int n = 1; childByName(name) || existsOnDisk(folderPath_ + "/" + name); ++n)
            name = stem + " #" + std::to_string(n) + ".vrt";
        auto* file = new CRemoteSetFile(name, folderPath_ + "/" + name);
        if (!addChild(file)) {
            delete file;
            continue;
        }
        file->clearData();
        records.copyAllTo(file, -1);
        file->setModified();
        if (!first) first = file;
    }
    return first;
}

// Searches depth first and compares paths as plain text, so the path must be spelled as the scan
// built it: folder, "/", entry name.
CFileNode* CFileFolderNode::findFileNode(const std::string& filePath) {
    for (auto& [key, child] : children) {
        if (auto* file = dynamic_cast<CFileNode*>(child); file && file->filePath() == filePath) return file;
        if (auto* folder = dynamic_cast<CFileFolderNode*>(child))
            if (CFileNode* found = folder->findFileNode(filePath)) return found;
    }
    return nullptr;
}

CFileFolderNode* CFileFolderNode::findFolder(const std::string& folderPath) {
    if (folderPath_ == folderPath) return this;
    for (auto& [key, child] : children)
        if (auto* folder = dynamic_cast<CFileFolderNode*>(child))
            if (CFileFolderNode* found = folder->findFolder(folderPath)) return found;
    return nullptr;
}
