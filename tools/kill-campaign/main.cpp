// The kill campaign: every kind of file the programs and the plug-in write, written over and over
// by a process that is killed (SIGKILL) at a random moment, many times; every other kill is aimed at
// a random moment just after a temporary showed, inside the write. After each kill the file
// must be whole (the old version or a new one, never a mix or a stub); after the next start (a
// fresh process that does what a start does there) nothing the killed writers left may remain.
//
// usage: orvix-kill-campaign [--kills N] [--seed S] [--max-delay-ms D] <orvix-control-center>
// Runs under ORVIX_ROOT, which must be an existing folder; prints one line per writer and ends with
// 1 when anything was damaged or left.
#include "base/File.h"
#include "editor/EPreferenceObject.h"
#include "librarian/BankCache.h"
#include "librarian/CacheWriter.h"
#include "librarian/FileLocation.h"
#include "librarian/FileNode.h"
#include "librarian/PatchLibraryDecoder.h"
#include "librarian/Repository.h"
#include "librarian/SharedRepository.h"
#include "librarian/SinglePatchNode.h"
#include "model/PathMacros.h"
#include "model/SingleDump.h"
#include "platform/files/SafeWrite.h"
#include "platform/registry/RegistryStore.h"
#include "platform/registry/Root.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using platform::registry::Hive;
using platform::registry::Key;
using platform::registry::Status;
using platform::registry::Store;

namespace {

constexpr const char* kUsage =
    "usage: orvix-kill-campaign [--kills N] [--seed S] [--max-delay-ms D] <orvix-control-center>\n"
    "Kills writers of each kind of file at random moments under ORVIX_ROOT (an existing folder), then\n"
    "checks every file is whole and that the next start leaves nothing behind.\n";

std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> dumpNamed(int bank, int slot, const std::string& name) {
    std::vector<uint8_t> d(initialSingleDump, initialSingleDump + SingleDump::kLength);
    d[7] = uint8_t(bank);
    d[8] = uint8_t(slot);
    setSingleDumpName(d.data(), int(d.size()), name);
    return d;
}

// What a kill may leave below `folder` (at any depth): temporaries of our writers, half-made keys.
int leftoversIn(const std::string& folder) {
    int found = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find(".orvix-") != std::string::npos || name.rfind(".new-", 0) == 0 ||
            name.rfind(".deleted-", 0) == 0 || name.rfind(".key.tmp-", 0) == 0)
            ++found;
    }
    return found;
}

// Runs `body` in a child process and waits for it; its exit code (128 + signal when killed).
int inChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Writer {
    const char* name;
    std::string folder;                   // where its files and leftovers are
    std::function<void()> prepare;        // once, before the first kill
    std::function<void(int round)> write; // in the killed child: writes for ever
    std::function<std::string()> check;   // after a kill: empty when whole, else what is wrong
    std::function<int()> nextStart;       // in a fresh child: what a start does there
};

std::string documents() {
    return librarianSpecialFolder(LibrarianFolder::UserDocuments) + "/Ardent Derad/Orvix NX";
}

// ---- the writers ----

Writer libraryStore() {
    Writer w;
    w.name = "library store";
    w.folder = documents() + "/Patches";
    const std::string path = w.folder + "/Kill.mid";
    w.prepare = [path] {
        writeAll(path,
                 std::vector<uint8_t>(kEmptyPatchLibrary, kEmptyPatchLibrary + sizeof kEmptyPatchLibrary));
    };
    w.write = [path](int round) {
        CFileNode node("Kill.mid", path);
        node.explore();
        for (int n = 0;; ++n) {
            for (int slot = 0; slot < 128; ++slot) {
                const auto d = dumpNamed(1, slot, "R" + std::to_string(round) + "N" + std::to_string(n));
                if (auto* patch = dynamic_cast<CSinglePatchNode*>(node.childAt(slot)))
                    patch->push(d.data(), uint32_t(d.size()), 0, 2);
            }
            node.save();
        }
    };
    w.check = [path]() -> std::string {
        const auto bytes = readAll(path);
        CPatchLibrarySMFDecoder decoder(bytes.data(), bytes.size());
        if (bytes.size() < 4 || std::memcmp(bytes.data(), "MThd", 4) != 0 || decoder.isCorrupt())
            return "the library does not read";
        decoder.selectBank(0);
        std::vector<LibraryEntry> entries;
        decoder.decodeBank(entries);
        // A version is 128 patches of one name, or the empty library.
        if (entries.empty()) return {};
        if (entries.size() != 128) return std::to_string(entries.size()) + " patches";
        const std::string first = singleDumpName(entries[0].data, entries[0].length);
        for (const LibraryEntry& e : entries)
            if (singleDumpName(e.data, e.length) != first) return "patches of two versions";
        return {};
    };
    w.nextStart = [folder = w.folder] {
        auto location = CFileLocation::create("Personal Libraries", "file://" + folder,
                                              CFileLocation::kKindPatchLibraries);
        if (location) {
            location->explore();
            location->close();
        }
        return 0;
    };
    return w;
}

Writer import(const std::string& program) {
    Writer w;
    w.name = "import";
    w.folder = documents() + "/Patches";
    const std::string source = platform::orvixRoot() + "/sources";
    const std::string target = w.folder + "/Bank.mid";
    auto libraryOf = [](const std::string& name) {
        CFileNode node(name, platform::orvixRoot() + "/sources/" + name + ".mid");
        node.explore();
        for (int slot = 0; slot < 128; ++slot) {
            const auto d = dumpNamed(1, slot, name);
            if (auto* patch = dynamic_cast<CSinglePatchNode*>(node.childAt(slot)))
                patch->push(d.data(), uint32_t(d.size()), 0, 2);
        }
        node.save();
        return readAll(platform::orvixRoot() + "/sources/" + name + ".mid");
    };
    w.prepare = [=] {
        for (const char* name : {"Bank", "Other"})
            writeAll(
                source + "/" + name + ".mid",
                std::vector<uint8_t>(kEmptyPatchLibrary, kEmptyPatchLibrary + sizeof kEmptyPatchLibrary));
        const std::vector<uint8_t> first = libraryOf("Bank");
        libraryOf("Other");
        fs::copy_file(source + "/Bank.mid", source + "/first.syx", fs::copy_options::overwrite_existing);
        writeAll(target, first);
    };
    w.write = [=](int round) {
        // The program itself, again and again, each time with the other bank: killed as a process.
        for (int n = 0;; ++n) {
            const std::string file = source + (n % 2 ? "/Other.mid" : "/first.syx");
            const std::string bank = source + "/Bank.syx";
            fs::copy_file(file, bank, fs::copy_options::overwrite_existing);
            const pid_t child = fork();
            if (child == 0) {
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, 2);
                execl(program.c_str(), program.c_str(), bank.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            int status = 0;
            waitpid(child, &status, 0);
        }
    };
    w.check = [=]() -> std::string {
        const auto bytes = readAll(target);
        for (const char* version : {"/first.syx", "/Other.mid"})
            if (bytes == readAll(source + version)) return {};
        return "the library is neither bank (" + std::to_string(bytes.size()) + " bytes)";
    };
    w.nextStart = [=] {
        const std::string bank = source + "/Bank.syx";
        fs::copy_file(source + "/first.syx", bank, fs::copy_options::overwrite_existing);
        const pid_t child = fork();
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execl(program.c_str(), program.c_str(), bank.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    };
    return w;
}

// The backup's file as the device manager writes it (Ardent::IO::File written anew, in the chunks
// of a unit's banks): a version is 2 MB of one byte value.
Writer backup() {
    Writer w;
    w.name = "backup";
    w.folder = platform::orvixRoot() + "/Backups";
    const std::string target = w.folder + "/unit.oqxbackup";
    constexpr size_t kSize = 2162784, kChunk = 32768;
    // The first backup makes its file: until one is whole there is none.
    w.prepare = [folder = w.folder] { fs::create_directories(folder); };
    w.write = [=](int round) {
        std::vector<uint8_t> chunk(kChunk);
        for (int n = 0;; ++n) {
            std::fill(chunk.begin(), chunk.end(), uint8_t(n));
            Ardent::IO::File file;
            if (!file.openForWriting(target)) continue;
            for (size_t done = 0; done < kSize; done += kChunk)
                file.write(chunk.data(), std::min(kChunk, kSize - done));
            file.close();
        }
    };
    w.check = [=]() -> std::string {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0) return {};
        const auto bytes = readAll(target);
        if (bytes.size() != kSize) return "the backup has " + std::to_string(bytes.size()) + " bytes";
        for (uint8_t b : bytes)
            if (b != bytes[0]) return "the backup mixes two versions";
        return {};
    };
    // The next backup sweeps the temporaries of ended writers beside its target first.
    w.nextStart = [folder = w.folder] {
        platform::files::sweepTemporaries(folder);
        return 0;
    };
    return w;
}

// The plug-in's preferences, as a plug-in object saves them: every value changed each time, one
// batch and one key file written per save. A version has every value from one save.
Writer preferences() {
    Writer w;
    w.name = "preference save";
    w.folder = platform::orvixRoot() + "/registry";
    static const char* const kKey = "SOFTWARE\\Ardent Derad\\Orvix NX\\Kill Campaign";
    w.prepare = [] {};
    w.write = [](int round) {
        for (int n = 0;; ++n) {
            EPreferenceObject preferences(kKey);
            for (int i = 0; i < 40; ++i)
                preferences.setEnum("Value " + std::to_string(i), round * 100000 + n, nullptr);
            preferences.saveAll();
        }
    };
    w.check = []() -> std::string {
        Store store;
        Key key;
        const Status opened = store.openKey(Hive::CurrentUser, kKey, &key);
        if (opened == Status::NotFound) return {};
        if (opened != Status::Ok) return "the key does not open";
        std::vector<platform::registry::Value> values;
        if (store.enumValues(key, &values) != Status::Ok) return "the key's file does not read";
        for (const auto& v : values)
            if (v.data != values[0].data) return "values of two saves";
        return {};
    };
    // A start reads the preferences and writes nothing: the key's opening sweeps what killed saves
    // left.
    w.nextStart = [] {
        EPreferenceObject preferences(kKey);
        for (int i = 0; i < 40; ++i)
            preferences.setEnum("Value " + std::to_string(i), -1, nullptr);
        preferences.loadAll();
        return 0;
    };
    return w;
}

// A unit's bank caches, as a closing plug-in writes them: a version is one bank of one name.
Writer bankCache() {
    Writer w;
    w.name = "bank-cache write";
    w.folder = expandPathMacros("{common_appdata}/Ardent Derad/Orvix NX/Cache/DR000000001");
    const std::string path = w.folder + "/ROM A";
    w.prepare = [folder = w.folder] { fs::create_directories(folder); };
    w.write = [path](int round) {
        for (int n = 0;; ++n) {
            std::vector<std::vector<uint8_t>> dumps;
            for (int slot = 0; slot < 128; ++slot)
                dumps.push_back(dumpNamed(5, slot, "R" + std::to_string(round) + "N" + std::to_string(n)));
            std::vector<std::span<const uint8_t>> spans(dumps.begin(), dumps.end());
            CacheWriter::write(path, BankCache::build(spans), "bank cache");
        }
    };
    w.check = [path]() -> std::string {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return {};
        const auto bytes = readAll(path);
        // Whole: "MIDI", then exactly as many bytes as its length says, all of them blocks.
        if (bytes.size() < BankCache::kHeaderBytes || std::memcmp(bytes.data(), "MIDI", 4) != 0)
            return "no cache header";
        const size_t length =
            size_t(bytes[4]) << 24 | size_t(bytes[5]) << 16 | size_t(bytes[6]) << 8 | bytes[7];
        if (bytes.size() != BankCache::kHeaderBytes + length) return "cut short";
        const auto blocks = BankCache::parse(bytes);
        size_t covered = 0;
        for (const auto& b : blocks)
            covered += BankCache::kBlockHeaderBytes + b.size();
        if (covered != length) return "blocks do not fill it";
        // A version is one bank of one name (the next start's own may hold none).
        for (const auto& b : blocks)
            if (singleDumpName(b.data(), uint32_t(b.size())) !=
                singleDumpName(blocks[0].data(), uint32_t(blocks[0].size())))
                return "blocks of two versions";
        return {};
    };
    w.nextStart = [] {
        CSharedRepository shared;
        CRepository repository(&shared);
        repository.addLocation("Unit", "orvix://DR000000001/1/1", 3);
        return 0;
    };
    return w;
}

// Keys made, written and deleted: a version of a key has one value per round, all equal.
Writer registry() {
    Writer w;
    w.name = "registry write";
    w.folder = platform::orvixRoot() + "/registry";
    w.prepare = [] {};
    w.write = [](int round) {
        Store store;
        for (int n = 0;; ++n) {
            Key key;
            const std::string name = "Kill\\Keys\\K" + std::to_string(n % 7);
            if (store.createKey(Hive::CurrentUser, name, &key) != Status::Ok) continue;
            const uint32_t value = uint32_t(round * 100000 + n);
            for (int i = 0; i < 5; ++i)
                store.setValue(key, "v" + std::to_string(i), 4, &value, 4);
            if (n % 3 == 0) {
                Key fresh;
                if (store.createKey(Hive::CurrentUser, "Kill\\Keys\\New" + std::to_string(n % 5), &fresh) ==
                    Status::Ok)
                    store.deleteKey(fresh);
            }
        }
    };
    w.check = []() -> std::string {
        Store store;
        Key keys;
        if (store.openKey(Hive::CurrentUser, "Kill\\Keys", &keys) != Status::Ok) return {};
        std::vector<std::string> names;
        if (store.enumSubkeys(keys, &names) != Status::Ok) return "the keys do not list";
        for (const std::string& name : names) {
            Key key;
            if (store.openKey(keys, name, &key) != Status::Ok) return "\"" + name + "\" does not open";
            std::vector<platform::registry::Value> values;
            if (store.enumValues(key, &values) != Status::Ok) return "\"" + name + "\" does not read";
        }
        return {};
    };
    w.nextStart = [] {
        Store store;
        for (int n = 0; n < 7; ++n) {
            Key key;
            store.createKey(Hive::CurrentUser, "Kill\\Keys\\K" + std::to_string(n), &key);
            const uint32_t value = 0;
            store.setValue(key, "v0", 4, &value, 4);
        }
        return 0;
    };
    return w;
}

} // namespace

int main(int argc, char** argv) {
    int kills = 30;
    unsigned seed = unsigned(std::random_device{}());
    int maxDelayMs = 60;
    std::string program;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--kills" && i + 1 < argc)
            kills = std::atoi(argv[++i]);
        else if (a == "--seed" && i + 1 < argc)
            seed = unsigned(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--max-delay-ms" && i + 1 < argc)
            maxDelayMs = std::atoi(argv[++i]);
        else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (program.empty() && a[0] != '-')
            program = a;
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (program.empty() || kills <= 0 || maxDelayMs <= 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (std::string error; !platform::checkRootUsable(&error)) {
        std::fprintf(stderr, "orvix-kill-campaign: %s\n", error.c_str());
        return 1;
    }
    std::printf("seed %u, %d kills per writer, each at a random moment within %d ms\n", seed, kills,
                maxDelayMs);
    std::mt19937 random(seed);
    bool failed = false;
    for (Writer w : {libraryStore(), import(program), backup(), preferences(), bankCache(), registry()}) {
        inChild([&] {
            w.prepare();
            return 0;
        });
        // A writer that is a program of its own (the import) is killed anywhere within one whole run.
        const auto started = std::chrono::steady_clock::now();
        inChild(w.nextStart);
        const int ranMs = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                .count());
        const int windowMs = std::max(maxDelayMs, ranMs * 3 / 2);
        int damaged = 0, caught = 0;
        int leftovers = leftoversIn(w.folder);
        std::string firstDamage;
        for (int round = 1; round <= kills; ++round) {
            const int delayUs = int(std::uniform_int_distribution<int>(1000, windowMs * 1000)(random));
            std::fflush(nullptr);
            const pid_t child = fork();
            if (child == 0) {
                setpgid(0, 0);
                w.write(round);
                _exit(0);
            }
            setpgid(child, child);
            if (round % 2 == 0) {
                // Every other kill is aimed: at a random moment once a new temporary shows (or the
                // window ends), so that writes whose window is short are hit too.
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(windowMs * 4);
                while (leftoversIn(w.folder) <= leftovers && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                std::this_thread::sleep_for(
                    std::chrono::microseconds(std::uniform_int_distribution<int>(0, 400)(random)));
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            }
            // The writer and what it started (an import's program) go at once.
            kill(-child, SIGKILL);
            int status = 0;
            waitpid(child, &status, 0);
            // Killed in the middle of a write: it left something behind this time.
            const int now = leftoversIn(w.folder);
            if (now > leftovers) ++caught;
            leftovers = now;
            const std::string problem = w.check();
            if (!problem.empty()) {
                ++damaged;
                if (firstDamage.empty()) firstDamage = problem;
            }
        }
        const int before = leftoversIn(w.folder);
        inChild(w.nextStart);
        const int after = leftoversIn(w.folder);
        const std::string last = w.check();
        if (!last.empty() && firstDamage.empty()) firstDamage = last;
        std::printf("%-17s %3d kills within %4d ms, %3d of them mid-write (%d leftovers before the next "
                    "start), %d damaged%s%s, "
                    "%d left after the next start\n",
                    w.name, kills, windowMs, caught, before, damaged, firstDamage.empty() ? "" : ": ",
                    firstDamage.c_str(), after);
        failed = failed || damaged > 0 || after > 0 || !last.empty();
    }
    return failed ? 1 : 0;
}
