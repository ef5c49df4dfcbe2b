#include "model/PathMacros.h"

#include "base/Paths.h"

#include <algorithm>
#include <iterator>

std::string librarianSpecialFolder(LibrarianFolder folder) {
    // The shared folder table's names, in the order of LibrarianFolder.
    static const char* const kNames[] = {"APPDATA", "COMMON_APPDATA", "DOCUMENTS", "COMMON_DOCUMENTS",
                                         "PROGRAMS"};
    static_assert(std::size(kNames) == size_t(LibrarianFolder::ProgramFiles) + 1);
    std::string path;
    return Ardent::getSpecialFolderPath(path, kNames[size_t(folder)]) ? path : std::string();
}

std::string expandPathMacros(const std::string& text) {
    std::string documentation = librarianSpecialFolder(LibrarianFolder::ProgramFiles);
    if (!documentation.empty()) documentation += "\\Ardent Derad\\Orvix NX\\Documentation";
    const std::pair<const char*, std::string> macros[] = {
        {"{userpatches}", librarianSpecialFolder(LibrarianFolder::UserAppData)},
        {"{common_appdata}", librarianSpecialFolder(LibrarianFolder::CommonAppData)},
        {"{user_appdata}", librarianSpecialFolder(LibrarianFolder::UserAppData)},
        {"{patches}", librarianSpecialFolder(LibrarianFolder::CommonAppData)},
        {"{mydocuments}", librarianSpecialFolder(LibrarianFolder::UserDocuments)},
        {"{commondocuments}", librarianSpecialFolder(LibrarianFolder::CommonDocuments)},
        {"{documentation}", documentation},
    };
    std::string out = text;
    for (auto& [macro, folder] : macros) {
        size_t at = out.find(macro);
        if (at == std::string::npos) continue;
        // Replaced by nothing, the rest would name a folder at the file system's root; left as
        // text, the path is plainly unusable.
        if (folder.empty()) break;
        out.replace(at, std::char_traits<char>::length(macro), folder);
        break;
    }
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}
