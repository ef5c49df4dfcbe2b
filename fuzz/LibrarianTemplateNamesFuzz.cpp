// Templates a unit sends to be kept as files: each template record's 16-byte name, any bytes from
// the unit, becomes a file name in the user's remote-templates folder, beside files already there.
//   byte 0       names of files already in the folder (bit i: kTaken[i])
//   then up to 6 records: [template number] [16 name bytes] [flags]
// Every file made is one entry of that folder: its name ends in ".vrt", holds no separator and no
// control or non-ASCII byte, never names the folder or its parent, differs from every other file's,
// and saving writes each one there and nowhere else.
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzFiles.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzRoot.h"
#include "librarian/FileLocation.h"
#include "librarian/RemoteSetFile.h"
#include "model/MidiMemoryQueue.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

using fuzzing::check;
namespace fs = std::filesystem;

namespace {

const char* const kTaken[] = {"Template.vrt", "Lead.vrt", "Lead #1.vrt", "_.vrt", "a_b.vrt"};

std::vector<uint8_t> templateRecord(uint8_t number, const uint8_t* name, uint8_t flags) {
    std::vector<uint8_t> r = {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x13, number, 0x20};
    r.insert(r.end(), name, name + 16);
    r.insert(r.end(), {flags, 0x00, 0xF7});
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string root = fuzzing::privateFolder("template-names");
    if (size == 0) return 0;
    const std::string parent = root + "/run";
    const std::string folder = parent + "/Remote Templates";
    std::error_code ignored;
    fs::remove_all(parent, ignored);
    fs::create_directories(folder, ignored);
    for (size_t i = 0; i < std::size(kTaken); ++i)
        if (data[0] >> i & 1) fuzzing::writeFile(folder + "/" + kTaken[i], nullptr, 0);

    fuzzing::Reader in{data, size, 1};
    CMidiMemoryQueue records;
    for (int n = 0; n < 6 && in.more(); ++n) {
        const uint8_t number = in.take<uint8_t>() & 0x7F;
        uint8_t name[16];
        for (uint8_t& b : name)
            b = in.take<uint8_t>();
        const std::vector<uint8_t> r = templateRecord(number, name, in.take<uint8_t>() & 0x7F);
        records.push(r.data(), uint32_t(r.size()), 0, 2);
    }

    auto location = CFileLocation::create("Personal Remote Templates", "file://" + folder,
                                          CFileLocation::kKindRemoteTemplates);
    check(location != nullptr);
    location->explore();
    std::set<const CRepositoryNode*> before;
    for (const auto& [key, child] : location->getChildren())
        before.insert(child);
    location->saveNewTemplates(records);
    std::set<std::string> names;
    for (const auto& [key, child] : location->getChildren()) {
        if (before.count(child)) continue;
        auto* file = dynamic_cast<CRemoteSetFile*>(child);
        check(file != nullptr);
        const std::string& name = file->name();
        check(name.size() > 4 && name.compare(name.size() - 4, 4, ".vrt") == 0);
        for (char c : name) {
            const auto byte = static_cast<unsigned char>(c);
            check(c != '/' && c != '\\' && byte >= 0x20 && byte < 0x7F);
        }
        check(file->filePath() == folder + "/" + name);
        check(names.insert(name).second);
        for (size_t t = 0; t < std::size(kTaken); ++t)
            if (data[0] >> t & 1) check(name != kTaken[t]);
    }
    location->save();
    location->close();
    // Nothing landed beside the folder; every new file is in it.
    for (const auto& entry : fs::directory_iterator(parent, ignored))
        check(entry.path().filename() == "Remote Templates");
    for (const std::string& name : names)
        check(fs::is_regular_file(folder + "/" + name));
    return 0;
}
