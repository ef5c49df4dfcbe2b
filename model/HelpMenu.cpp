/*
 * Builds the help menu and turns the action code of a chosen entry into the thing to open. The
 * video files are probed first, and the resulting flags decide which video entries are greyed and
 * whether a download entry appears. Each entry carries its action code as its value, and
 * helpTargetOf() takes that same code, so a code changed in the menu has to change there as well.
 * Paths keep their {documentation} macro, which is expanded here just for the probe.
 */
#include "model/HelpMenu.h"

#include "base/File.h"
#include "model/PathMacros.h"
#include "model/ValueList.h"

#include <vector>

namespace {

// Indexed by HelpVideo, so the order must follow that enum. A name too many fails to compile, but
// one too few leaves a null pointer that helpVideoPath() would append to a string.
const char* const kVideoNames[kHelpVideos] = {"Live6",        "Logic7", "Cubase4", "Protools7",
                                              "Installation", "VC1",    "VC2",     "VC3"};

struct Entry {
    std::string text;
    int value;
};

// Greyed when the file is missing.
Entry videoEntry(bool present, const char* title, int value) {
    // The mark belongs to the last part of the path, not to the start of the text: a missing Live
    // video gives "Video Tutorials/-GAbleton Live". The action code stays the same either way.
    return {std::string("Video Tutorials/") + (present ? "" : "-G") + title, value};
}

} // namespace

std::string helpVideoPath(int video) {
    // Guards the table index; kHelpVideos itself counts as out of range and gives an empty path.
    if (video < 0 || video >= kHelpVideos) return {};
    return std::string("{documentation}/Videos/Orvix_NX_Tutorial_") + kVideoNames[video] + ".wmv";
}

std::array<bool, kHelpVideos> findHelpVideos() {
    std::array<bool, kHelpVideos> found{};
    // The test is whether the file opens, so a video that exists but cannot be read counts as
    // missing too.
    for (int video = 0; video < kHelpVideos; ++video) {
        Ardent::IO::File file;
        found[size_t(video)] = file.openForReading(expandPathMacros(helpVideoPath(video)));
    }
    return found;
}

std::unique_ptr<CValueList> buildHelpMenuList(int modelId, const std::array<bool, kHelpVideos>& videos,
                                              bool ownsSequencerInfo) {
    // Entries are collected in menu order first, because their positions are only numbered once
    // the whole list is known.
    std::vector<Entry> entries;
    // Model id 1 gets its own quickstart and reference (codes 20 and 21); every other id gets
    // codes 27 and 28.
    if (modelId == 1) {
        entries = {{"Orvix NX Setup Guide", 29},
                   {"-", 31},
                   {"Documentation/User Manuals/Orvix NX Brio Quickstart", 20},
                   {"Documentation/User Manuals/Orvix NX Brio Reference", 21},
                   {"Documentation/User Manuals/-", 0},
                   {"Documentation/User Manuals/Shardline", 25}};
    } else {
        entries = {{"Orvix NX Setup Guide", 29},
                   {"-", 31},
                   {"Documentation/User Manuals/Orvix NX Quickstart", 27},
                   {"Documentation/User Manuals/Orvix NX Reference", 28},
                   {"Documentation/User Manuals/-", 12},
                   {"Documentation/User Manuals/Shardline", 25}};
    }
    // Values need not be unique: several separators share 12, a code for which helpTargetOf()
    // finds no target.
    const Entry common[] = {{"Documentation/Tutorials/Ableton Live Tutorial", 4},
                            {"Documentation/Tutorials/Cakewalk Sonar Tutorial", 30},
                            {"Documentation/Tutorials/Digidesign Protools Tutorial", 17},
                            {"Documentation/Tutorials/FL Studio Tutorial", 5},
                            {"Documentation/Tutorials/Steinberg Cubase Tutorial", 3},
                            {"Documentation/Tutorials/Orvix Control Tutorial", 6},
                            {"Documentation/Tutorials/-", 12},
                            {"Documentation/Tutorials/Show Tutorial Songs", 26},
                            {"Documentation/-", 12},
                            {"Documentation/What's new in OS 5.1.7", 1}};
    entries.insert(entries.end(), std::begin(common), std::end(common));

    // The Cubase 4 video does not count here: it came later than the others.
    bool anyVideo = false;
    // With the Cubase 4 file alone present, the flag stays false, and the download entry appears
    // next to a Cubase entry that is not greyed.
    for (int video :
         {kVideoLive6, kVideoLogic7, kVideoProtools7, kVideoInstallation, kVideoVC1, kVideoVC2, kVideoVC3})
        anyVideo = anyVideo || videos[size_t(video)];
    if (!anyVideo) entries.push_back({"Video Tutorials/Download Video Tutorials", 16});
    entries.push_back(videoEntry(videos[kVideoLive6], "Ableton Live", 8));
    entries.push_back(videoEntry(videos[kVideoProtools7], "Digidesign Protools", 19));
    entries.push_back(videoEntry(videos[kVideoCubase4], "Steinberg Cubase", 18));
    entries.push_back(videoEntry(videos[kVideoVC1], "Orvix Control Part 1", 9));
    entries.push_back(videoEntry(videos[kVideoVC2], "Orvix Control Part 2", 10));
    entries.push_back(videoEntry(videos[kVideoVC3], "Orvix Control Part 3", 11));
    entries.push_back({"-", 12});
    entries.push_back({"Ardent Derad homepage", 13});
    // This entry sits at the top level, so "-G" starts the whole text here.
    entries.push_back(
        {ownsSequencerInfo ? "Create timing profile" : "-GCreate timing profile", kHelpSystemProfile});
    entries.push_back({"Contact support", 15});

    auto list = std::make_unique<CValueList>("");
    // The first argument is the running position and the last the action code; the two are
    // unrelated, so entries can be inserted or moved without touching helpTargetOf().
    for (size_t i = 0; i < entries.size(); ++i)
        list->addEntry(static_cast<int>(i), entries[i].text, entries[i].value);
    return list;
}

// Web pages and the system profile are settled by the switch; every other code is looked up in the
// document table.
HelpTarget helpTargetOf(int action) {
    switch (action) {
    case 13:
        return {HelpTarget::kWebPage, "https://www.ardent-derad.com/"};
    case 15:
        return {HelpTarget::kWebPage, "https://www.ardent-derad.com/support/"};
    case 16:
        return {HelpTarget::kWebPage, "https://www.ardent-derad.com/videos/"};
    case kHelpSystemProfile:
        return {HelpTarget::kSystemProfile, {}};
    default:
        break;
    }
    // Codes 7, 22, 23 and 24 have a document here although buildHelpMenuList() makes no entry for
    // them. Code 26 stands for the Tutorials path itself rather than one document below it.
    static const std::pair<int, const char*> kDocuments[] = {
        {0, "Manuals/User Manual English.pdf"},
        {1, "Addenda/Addendum.pdf"},
        {3, "Tutorials/Steinberg Cubase/Steinberg Cubase Tutorial.pdf"},
        {4, "Tutorials/Ableton Live/Ableton Live Tutorial.pdf"},
        {5, "Tutorials/Imageline FL Studio/Imageline FL Studio Tutorial.pdf"},
        {6, "Manuals/Orvix Control Tutorial.pdf"},
        {7, "Videos/Orvix_NX_Tutorial_Logic7.wmv"},
        {8, "Videos/Orvix_NX_Tutorial_Live6.wmv"},
        {9, "Videos/Orvix_NX_Tutorial_VC1.wmv"},
        {10, "Videos/Orvix_NX_Tutorial_VC2.wmv"},
        {11, "Videos/Orvix_NX_Tutorial_VC3.wmv"},
        {17, "Tutorials/Digidesign Protools/Digidesign Protools.pdf"},
        {18, "Videos/Orvix_NX_Tutorial_Cubase4.wmv"},
        {19, "Videos/Orvix_NX_Tutorial_Protools7.wmv"},
        {20, "Manuals/Orvix NX Brio Quickstart.pdf"},
        {21, "Manuals/Orvix NX Brio Reference.pdf"},
        {22, "Manuals/User Manual Deutsch.pdf"},
        {23, "Manuals/User Manual French.pdf"},
        {24, "Manuals/User Manual Espanol.pdf"},
        {25, "Manuals/Shardline Manual.pdf"},
        {26, "Tutorials"},
        {27, "Manuals/Orvix NX Quickstart.pdf"},
        {28, "Manuals/Orvix NX Reference.pdf"},
        {29, "Manuals/Orvix NX Setup Guide.pdf"},
        {30, "Tutorials/Cakewalk Sonar/Cakewalk Sonar Tutorial.pdf"},
    };
    for (auto& [value, path] : kDocuments)
        if (value == action) return {HelpTarget::kDocument, std::string("{documentation}/") + path};
    // An unknown code ends here with kind kNothing and no address: 12, for example, is neither in
    // the switch nor in the table.
    return {};
}
