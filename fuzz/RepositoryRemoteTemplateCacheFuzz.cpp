// Reads arbitrary bytes as the remote template cache into the template store's intake: whatever
// an image that reads holds, every stored record keeps its header, its template and knob numbers
// and its length, and the store's own cache image reads back into the same store. An input whose
// first byte is a multiple of four comes from the cache file on disk instead, as the store reads it
// at start: the file is the bytes after that one, so a whole image can come from disk too.
#include "fuzz/FuzzFiles.h"
#include "fuzz/FuzzRoot.h"
#include "model/ParameterBank.h"
#include "model/PathMacros.h"
#include "model/RemoteDevice.h"
#include "repository/RemoteSets.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

CRemoteSets& store() {
    static CRemoteSets* made = [] {
        fuzzing::usePrivateRoot("repository-remote-template-cache");
        auto* model = new CRemoteDevice();
        auto* set = new CParameterBank("Remote Templates");
        model->registerParameterBank(set);
        auto* s = new CRemoteSets(model);
        s->init("Selected Template", 0, 31, 0, false, -1);
        model->registerParameter("Remote Templates", s);
        set->addParameter(s);
        s->buildParameters();
        return s;
    }();
    return *made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace RemoteTemplateRecords;
    CRemoteSets& s = store();
    if (size > 0 && data[0] % 4 == 0) {
        static const std::string path = [] {
            const std::string p = expandPathMacros(CRemoteSets::kCachePath);
            std::filesystem::create_directories(std::filesystem::path(p).parent_path());
            return p;
        }();
        fuzzing::writeFile(path, data + 1, size - 1);
        s.readCache();
    } else {
        const std::vector<uint8_t> image(data, data + size); // exact size: a read past the end is caught
        if (!s.takeCacheImage(image.data(), image.size())) return 0;
    }
    for (int t = 0; t < kTemplates; ++t) {
        const TemplateRecord r = s.templateRecord(t);
        if (!hasHeader(r.data(), r.size()) || r[kTemplateAt] != t || r[kMarkAt] != kTemplateMark)
            std::abort();
        for (int n = 0; n < kKnobs; ++n) {
            const KnobRecord k = s.knobRecord(t, n);
            if (!hasHeader(k.data(), k.size()) || k[kTemplateAt] != t || k[kKnobAt] != n) std::abort();
        }
    }
    // The store's own image reads back into the same store (a full image: now and then).
    static unsigned taken = 0;
    if (taken++ % 16 != 0) return 0;
    const std::vector<uint8_t> cache = s.cacheImage();
    if (cache.size() != CRemoteSets::kCacheSize || !s.takeCacheImage(cache.data(), cache.size()))
        std::abort();
    if (s.cacheImage() != cache) std::abort();
    return 0;
}
