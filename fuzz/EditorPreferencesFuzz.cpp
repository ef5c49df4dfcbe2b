// Preference values are read from a registry key that anything may have written: values of any
// type and length under the declared names and others. Loading must stay within every value,
// change no attribute's kind, and what it kept must survive a save and a second load.
#include "editor/EPreferenceObject.h"
#include "model/TextValueTable.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const char* const kKey = "SOFTWARE\\Ardent Derad\\Orvix NX\\Fuzz";
const char* const kNames[] = {"B", "I", "T", "S", "Type", "X"};
const TextValuePair kPairs[] = {{"Small", 0}, {"Normal", 1}, {"Large", 2}, {"", 0}};

void declare(EPreferenceObject& p, const CTextValueTable& table) {
    p.setBool("B", false);
    p.setEnum("I", 3, nullptr);
    p.setEnum("T", 1, &table);
    p.setString("S", "default");
}

void ensureRoot() {
    static bool done = [] {
        // Memory-backed when the machine has it: every registry write replaces a file.
        std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
        std::string tmpl = (base / "orvix-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        setenv("ORVIX_ROOT", tmpl.c_str(), 1);
        static std::string root = tmpl;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
        });
        return true;
    }();
    (void)done;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#ifdef ORVIX_REPLAY_STRIDE
    // Every input costs some twenty registry file operations; the ctest replay keeps to a sample
    // (the seeds come first and are always taken).
    static unsigned calls = 0;
    if (calls++ > 8 && calls % ORVIX_REPLAY_STRIDE != 0) return 0;
#endif
    ensureRoot();
    static const CTextValueTable table("Zoom", kPairs);
    RegDeleteKeyA(HKEY_CURRENT_USER, kKey);
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        std::abort();
    // Records: name index, type, length, data. Four are enough to meet a name twice.
    size_t pos = 0;
    for (int records = 0; records < 4 && pos + 3 <= size; ++records) {
        const char* name = kNames[data[pos] % 6];
        DWORD type = data[pos + 1] % 13;
        size_t length = data[pos + 2];
        if (data[pos + 2] == 0xFF) length = 1500; // beyond the reader's buffer
        pos += 3;
        std::string bytes(length, 'q');
        for (size_t i = 0; i < length && pos < size; ++i)
            bytes[i] = static_cast<char>(data[pos++]);
        RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                       static_cast<DWORD>(bytes.size()));
    }
    RegCloseKey(key);

    std::string b, i, t, s;
    {
        EPreferenceObject p(kKey);
        declare(p, table);
        p.loadAll();
        if (p.bools().size() != 1 || p.enums().size() != 2 || p.strings().size() != 2) std::abort();
        if (p.getType() != kKey || p.getEnumText("T").empty()) std::abort();
        b = p.getBool("B") ? "1" : "0";
        i = std::to_string(p.getEnum("I"));
        t = p.getEnumText("T");
        s = p.getString("S");
    } // saves
    EPreferenceObject again(kKey);
    declare(again, table);
    again.loadAll();
    if ((again.getBool("B") ? "1" : "0") != b || std::to_string(again.getEnum("I")) != i ||
        again.getEnumText("T") != t || again.getString("S") != s)
        std::abort();
    return 0;
}
