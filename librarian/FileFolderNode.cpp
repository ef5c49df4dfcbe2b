#include "librarian/FileFolderNode.h"

#include "base/Strings.h"
#include "librarian/FileNode.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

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
        const FolderId id{static_cast<unsigned long>(self.st_dev), static_cast<unsigned long>(self.st_ino)};
        if (!visiting.insert(id).second) return 0;
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(folderPath_.c_str())) {
            while (dirent* e = ::readdir(dir))
                names.emplace_back(e->d_name);
            ::closedir(dir);
        }
        std::sort(names.begin(), names.end());
        for (const std::string& entry : names) {
            if (entry == "." || entry == "..") continue;
            const std::string full = folderPath_ + "/" + entry;
            struct stat st {};
            if (::stat(full.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                auto* folder = new CFileFolderNode(entry, full);
                if (!addChild(folder)) {
                    delete folder;
                    continue;
                }
                folder->scan(visiting);
                continue;
            }
            // Hidden files are passed over.
            if (!S_ISREG(st.st_mode) || entry[0] == '.') continue;
            if (entry.size() >= 4 &&
                Ardent::toLowerAscii(std::string_view(entry).substr(entry.size() - 4)) == ".mid") {
                auto* file = new CFileNode(entry, full);
                if (!addChild(file)) {
                    delete file;
                    continue;
                }
                if (file->explore() == 0) {
                    file->close();
                    removeChild(file);
                    delete file;
                }
            }
        }
        visiting.erase(id);
    }
    return children.empty() ? 0 : 1;
}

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
