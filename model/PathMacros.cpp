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
    // Only the folder of the macro found is asked for.
    enum Folder { Documentation = -1 };
    static const std::pair<const char*, int> macros[] = {
        {"{userpatches}", int(LibrarianFolder::UserAppData)},
        {"{common_appdata}", int(LibrarianFolder::CommonAppData)},
        {"{user_appdata}", int(LibrarianFolder::UserAppData)},
        {"{patches}", int(LibrarianFolder::CommonAppData)},
        {"{mydocuments}", int(LibrarianFolder::UserDocuments)},
        {"{commondocuments}", int(LibrarianFolder::CommonDocuments)},
        {"{documentation}", Documentation},
    };
    std::string out = text;
    for (auto& [macro, which] : macros) {
        size_t at = out.find(macro);
        if (at == std::string::npos) continue;
        std::string folder;
        if (which == Documentation) {
            folder = librarianSpecialFolder(LibrarianFolder::ProgramFiles);
            if (!folder.empty()) folder += "\\Ardent Derad\\Orvix NX\\Documentation";
        } else {
            folder = librarianSpecialFolder(LibrarianFolder(which));
        }
        // Replaced by nothing, the rest would name a folder at the file system's root; left as
        // text, a folder relative to whatever folder the host runs in.
        if (folder.empty()) return {};
        out.replace(at, std::char_traits<char>::length(macro), folder);
        break;
    }
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}
