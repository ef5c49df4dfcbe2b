// The package reader over packages built here byte by byte: the table of contents against the
// chunks, bank formats and numbers, LCD keys, pages on disk, and crafted packages that try to write
// outside the page folder or make the reader run past an end.
#include "base/Paths.h"
#include "device/OrvixFirmwarePack.h"
#include "platform/win32/Resource.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Writes the most significant byte first: 640 becomes 00 00 02 80.
void put32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// The id must be exactly four characters, hence the space in "TOC ", since the size follows it
// directly. No padding is added after data of odd length.
Bytes chunk(const std::string& id, const Bytes& data) {
    Bytes out(id.begin(), id.end());
    put32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes withHeader(const std::vector<Bytes>& chunks) {
    // The last four header bytes stay zero and such packages still load, so the tests do not rely
    // on a total size there.
    Bytes out = {'F', 'O', 'R', 'M', 0, 0, 0, 0};
    for (const Bytes& c : chunks)
        out.insert(out.end(), c.begin(), c.end());
    return out;
}

Bytes toc(const std::vector<std::string>& names) {
    Bytes t = {static_cast<uint8_t>(names.size())};
    for (const auto& n : names) {
        t.insert(t.end(), n.begin(), n.end());
        t.push_back(0);
    }
    return t;
}

// A package of the named entries; `data` holds one payload per entry (fewer or more make it damaged).
Bytes package(const std::vector<std::string>& names, const std::vector<Bytes>& data) {
    // FILE chunks carry no name: the n-th one belongs to the n-th name in the table, so both lists
    // must be in the same order.
    std::vector<Bytes> chunks = {chunk("TOC ", toc(names))};
    for (const Bytes& d : data)
        chunks.push_back(chunk("FILE", d));
    return withHeader(chunks);
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A bank whose byte i is a function of (seed, i), so that misplaced bytes show.
Bytes bankPattern(int seed) {
    Bytes b(32768);
    // Since 7 * 256 is a multiple of 256, i * 7 alone would repeat every 256 bytes; adding i >> 8
    // gives each such block different contents.
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
    return b;
}

// Record format written out from the layout, independently of the reader.
Bytes records(const Bytes& bank, bool spare) {
    Bytes out;
    // A record is 3 + 32 + 3 + 32 = 70 bytes and carries 64 bytes of the bank, so 512 records take
    // 35840 bytes for a 32768-byte bank. The marker bytes must not turn up in what the reader
    // stores.
    for (size_t n = 0; n < 512; ++n) {
        out.insert(out.end(), {0xA1, 0xA2, 0xA3});
        out.insert(out.end(), bank.begin() + 64 * n, bank.begin() + 64 * n + 32);
        out.insert(out.end(), {0xB1, 0xB2, 0xB3});
        out.insert(out.end(), bank.begin() + 64 * n + 32, bank.begin() + 64 * n + 64);
    }
    // Two bytes may follow the last record; both sizes, 35840 and 35842, have to be accepted.
    if (spare) out.insert(out.end(), {0xEE, 0xEE});
    return out;
}

std::string expand(const char* path) {
    std::string out;
    EXPECT_TRUE(Ardent::expandFolderMacros(out, path));
    return out;
}

void install(const Bytes& bytes) {
    const std::string path = expand(OrvixFirmwarePack::kPackagePath);
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string pageFolder() {
    return expand(OrvixFirmwarePack::kPageFolder);
}

std::string readText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Every file under ORVIX_ROOT but the installed package.
std::set<std::string> filesWritten() {
    std::set<std::string> files;
    const std::string package = expand(OrvixFirmwarePack::kPackagePath);
    // ORVIX_ROOT must name an existing folder, or the walk throws. Folders are not listed, so a
    // page folder created without a page in it goes unnoticed here.
    for (auto& e : fs::recursive_directory_iterator(getenv("ORVIX_ROOT")))
        if (!e.is_directory() && e.path().string() != package) files.insert(e.path().string());
    return files;
}

TEST(OrvixFirmwarePack, TableOfContentsMustNameEveryChunk) {
    const std::vector<std::string> names = {"Welcome.htm", "readme.txt", "lcd_logo.bmp"};
    const std::vector<Bytes> data = {text("<p>hello</p>"), text("read me"), Bytes(640, 0x11)};
    {
        install(package(names, data));
        OrvixFirmwarePack pack;
        ASSERT_TRUE(pack.load());
        EXPECT_EQ(readText(pageFolder() + "Welcome.htm"), "<p>hello</p>");
        // Only the page goes to disk; the text file and the picture leave no file behind.
        EXPECT_EQ(filesWritten(), std::set<std::string>{pageFolder() + "Welcome.htm"});
        ASSERT_TRUE(pack.findLcdImages("logo"));
        EXPECT_EQ(pack.findLcdImages("logo")->at(0).length, 640u);
    }
    fs::remove(pageFolder() + "Welcome.htm");
    for (size_t chunks : {size_t(2), size_t(4)}) {
        SCOPED_TRACE(chunks);
        std::vector<Bytes> other(data);
        // Two chunks leave the last name without data; four leave a chunk without a name.
        other.resize(chunks, text("extra"));
        install(package(names, other));
        OrvixFirmwarePack pack;
        EXPECT_FALSE(pack.load());
        EXPECT_FALSE(pack.findLcdImages("logo"));
        EXPECT_TRUE(filesWritten().empty());
    }
    // Nothing to read at all: the message names the package's path as the user would look for it,
    // and why.
    const std::string path = expand(OrvixFirmwarePack::kPackagePath);
    fs::remove(path);
    OrvixFirmwarePack none;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(none.load());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: Orvix Control: can not open resource " + path + ": No such file or directory\n");
    install({});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(none.load());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: Orvix Control: can not open resource " + path + ": the file is empty\n");
}

TEST(OrvixFirmwarePack, ImagesIndexRawAndRecordBanksByModel) {
    const Bytes p005 = bankPattern(5), f001 = bankPattern(1), s002 = bankPattern(2), nx2 = bankPattern(9);
    // INFO is passed over without failing the load. The other three cover the bank forms: plain
    // records, records with the two spare bytes, and the raw 32768 bytes.
    const Bytes image0 = withHeader({chunk("INFO", text("not a bank")), chunk("P005", records(p005, false)),
                                     chunk("F001", records(f001, true)), chunk("S002", s002)});
    const Bytes image2 = withHeader({chunk("P064", records(nx2, false))});
    install(package({"oqx.bin", "oqx2.bin"}, {image0, image2}));
    OrvixFirmwarePack pack;
    ASSERT_TRUE(pack.load());
    struct Case {
        int model, bank;
        const Bytes* expected;
    };
    // P and F numbers count from 128, S numbers from 0: P005 is bank 133, F001 is 129 and S002 is
    // 2. The model follows from the file name, oqx.bin being 0 and oqx2.bin 2.
    for (const Case& c : {Case{0, 133, &p005}, Case{0, 129, &f001}, Case{0, 2, &s002}, Case{2, 192, &nx2}}) {
        SCOPED_TRACE(c.bank);
        const uint8_t* block = pack.findBlock(c.model, c.bank);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(Bytes(block, block + 32768), *c.expected);
    }
    EXPECT_EQ(pack.findBlock(0, 5), nullptr);
    EXPECT_EQ(pack.findBlock(1, 133), nullptr);
    EXPECT_EQ(pack.findBlock(2, 133), nullptr);
    pack.clear();
    EXPECT_EQ(pack.findBlock(0, 133), nullptr);
}

TEST(OrvixFirmwarePack, AnInvalidBankChunkStopsTheLaterEntries) {
    for (const char* id : {"X001", "P200", "P0A1"}) {
        SCOPED_TRACE(id);
        const Bytes image = withHeader({chunk("P000", bankPattern(0)), chunk(id, bankPattern(1))});
        // The page follows the image, so its absence from disk shows that the load stopped at the
        // bad chunk.
        install(package({"oqx_brio.bin", "Changes.htm"}, {image, text("changes")}));
        OrvixFirmwarePack pack;
        EXPECT_FALSE(pack.load());
        EXPECT_NE(pack.findBlock(1, 128), nullptr); // banks before the bad chunk stay
        EXPECT_TRUE(filesWritten().empty());
        EXPECT_FALSE(pack.parseOsImage(1, image.data(), 8));
    }
}

TEST(OrvixFirmwarePack, LcdPicturesAreGroupedByKey) {
    const std::vector<std::string> names = {"lcd_main_1.bmp", "lcd_logo.bmp", "lcd__boot.bmp",
                                            "lcd_main_2.bmp", "lcdplain.bmp", "lcd_update_001.bin"};
    std::vector<Bytes> data;
    // Picture i is filled with the value i, so its first byte tells which entry it came from.
    for (size_t i = 0; i < names.size(); ++i)
        data.push_back(Bytes(640, static_cast<uint8_t>(i)));
    install(package(names, data));
    OrvixFirmwarePack pack;
    ASSERT_TRUE(pack.load());
    struct Case {
        const char* key;
        std::vector<uint8_t> firstBytes;
    };
    // The key is the part after lcd_: the empty part in lcd__boot is skipped, the trailing number
    // in lcd_main_1 is dropped, and pictures that share a key keep their package order.
    // lcdplain.bmp has no underscore, yet it does not fail the load.
    for (const Case& c : {Case{"main", {0, 3}}, Case{"logo", {1}}, Case{"boot", {2}}, Case{"update", {5}}}) {
        SCOPED_TRACE(c.key);
        const auto* images = pack.findLcdImages(c.key);
        ASSERT_TRUE(images);
        std::vector<uint8_t> first;
        for (const auto& image : *images)
            first.push_back(image.data[0]);
        EXPECT_EQ(first, c.firstBytes);
    }
    EXPECT_FALSE(pack.findLcdImages("lcdplain"));
    EXPECT_FALSE(pack.findLcdImages("plain"));
}

// Names that would leave the page folder are skipped; the rest of the package still loads.
TEST(OrvixFirmwarePack, PageNamesCannotLeaveTheirFolder) {
    const std::string root = getenv("ORVIX_ROOT");
    // Not only paths are refused: a leading dot, a colon, a control character and a double dot
    // inside a name also rule it out. The absolute name points below ORVIX_ROOT, so a file written
    // there would show in filesWritten.
    const std::vector<std::string> bad = {"../x.htm",    "../../../../x.htm", root + "/abs.htm", "sub\\x.htm",
                                          ".hidden.htm", "c:x.htm",           "tab\t.htm",       "a..htm"};
    std::vector<std::string> names = bad;
    names.push_back("Welcome.htm");
    std::vector<Bytes> data(names.size(), text("page"));
    install(package(names, data));
    OrvixFirmwarePack pack;
    EXPECT_TRUE(pack.load());
    EXPECT_EQ(filesWritten(), std::set<std::string>{pageFolder() + "Welcome.htm"});
}

// Packages cut or miscounted so that a literal walk would read past an end: damaged, nothing used.
TEST(OrvixFirmwarePack, DamagedPackagesReadNothingPastTheEnd) {
    const Bytes good =
        package({"Welcome.htm", "oqx.bin"}, {text("page"), withHeader({chunk("P000", bankPattern(3))})});
    std::vector<std::pair<const char*, Bytes>> cases;
    Bytes truncated = good;
    truncated.resize(truncated.size() - 100);
    cases.push_back({"last chunk cut short", truncated});
    Bytes stray = good;
    // Three bytes are too few for the eight of a chunk's id and size.
    stray.insert(stray.end(), {'F', 'I', 'L'});
    cases.push_back({"stray bytes after the last chunk", stray});
    // Five names announced, two present: the walk would run into the next chunk.
    Bytes tocShort = toc({"Welcome.htm", "oqx.bin"});
    tocShort[0] = 5;
    cases.push_back(
        {"more names than chunk 0 holds",
         withHeader({chunk("TOC ", tocShort), chunk("FILE", text("page")), chunk("FILE", text("x"))})});
    Bytes unterminated = toc({"Welcome.htm"});
    // The chunk's size matches the shortened list, so only the missing zero is wrong.
    unterminated.pop_back();
    cases.push_back(
        {"last name without its zero", withHeader({chunk("TOC ", unterminated), chunk("FILE", text("p"))})});
    // An image whose bank chunk claims more bytes than the image holds.
    Bytes image = withHeader({chunk("P000", bankPattern(3))});
    image.resize(image.size() - 1);
    // The FILE chunk is sized for the cut image, so the package itself is whole and the damage
    // shows only inside the image. The image comes before the page, which therefore is not
    // written.
    cases.push_back({"image chunk cut short", package({"oqx.bin", "Welcome.htm"}, {image, text("page")})});
    cases.push_back({"header only", Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 0}});
    cases.push_back({"shorter than a header", Bytes{'F', 'O', 'R'}});
    Bytes otherHeader = good;
    std::memcpy(otherHeader.data(), "RIFF", 4);
    cases.push_back({"whole chunks behind another header", otherHeader});

    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        install(bytes);
        OrvixFirmwarePack pack;
        EXPECT_FALSE(pack.load());
        EXPECT_EQ(pack.findBlock(0, 128), nullptr);
        // Welcome.htm comes first and intact in several of these packages, so its absence shows
        // that the chunk layout is checked before an entry is used.
        EXPECT_TRUE(filesWritten().empty());
    }
    install(good);
    OrvixFirmwarePack pack;
    EXPECT_TRUE(pack.load());
    EXPECT_NE(pack.findBlock(0, 128), nullptr);
}

// What a user may leave at the package's path is refused at once, before a byte is read, with the
// path and what is wrong with it.
TEST(OrvixFirmwarePack, AFileThatCannotBeAPackageIsRefusedBeforeItIsRead) {
    const std::string path = expand(OrvixFirmwarePack::kPackagePath);
    struct Case {
        const char* what;
        // Puts the unusable thing at the path, which must be free: making a fifo, folder or link
        // fails on an existing name.
        void (*make)(const std::string& path);
        const char* reason;
    };
    // The fifo has no writer, so an ordinary blocking open for reading would hang here instead of
    // failing.
    const Case cases[] = {
        {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, "is not a regular file"},
        {"folder", [](const std::string& p) { fs::create_directory(p); }, "is a folder"},
        {"symlink loop", [](const std::string& p) { fs::create_symlink(p, p); }, "Too many levels of symbolic links"},
        {"oversized", [](const std::string& p) {
             // Starts from a package that would load, so the size, one byte over the limit, is the
             // only reason to refuse it.
             install(package({"Welcome.htm"}, {text("page")}));
             fs::resize_file(p, OrvixFirmwarePack::kMaxPackageBytes + 1); // sparse
         }, "is too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(fs::path(path).parent_path());
        fs::remove(path);
        c.make(path);
        std::string error;
        EXPECT_FALSE(OrvixFirmwarePack::installedReadable(&error));
        EXPECT_EQ(error, "firmware package " + path + ": " + c.reason);
        OrvixFirmwarePack pack;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(pack.load());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "ERROR: Orvix Control: can not open resource " + path + ": " + c.reason + "\n");
        // Goes before the walk in filesWritten, because is_directory follows links and would fail
        // on the loop.
        fs::remove(path);
        EXPECT_TRUE(filesWritten().empty());
    }
}

// An embedded package is preferred to the installed file.
TEST(OrvixFirmwarePack, TheEmbeddedPackageComesFirst) {
    // Static, because the table below keeps pointers to the beginning and end of these bytes. The
    // null entry closes the table.
    static const Bytes embedded = package({"Welcome.htm"}, {text("embedded")});
    static const win32::ResourceEntry table[] = {
        {"BIN/firmware.bin", embedded.data(), embedded.data() + embedded.size()},
        {nullptr, nullptr, nullptr}};
    install(package({"Welcome.htm"}, {text("installed")}));
    {
        // The registration lasts for this block. After it, load must fall back to the installed
        // file and replace the page written here.
        win32::ResourceTableRegistration registration("device-tests", table);
        OrvixFirmwarePack pack;
        ASSERT_TRUE(pack.load());
        EXPECT_EQ(readText(pageFolder() + "Welcome.htm"), "embedded");
    }
    OrvixFirmwarePack pack;
    ASSERT_TRUE(pack.load());
    EXPECT_EQ(readText(pageFolder() + "Welcome.htm"), "installed");
}

} // namespace

namespace {

// Bank 128 with the operating-system record: version at bytes 9-10, text from byte 46.
Bytes osBank(uint8_t high, uint8_t low, const std::string& versionText, size_t textRoom = 43) {
    Bytes b = bankPattern(4);
    // The version is read as high * 128 + low: 1 and 82 give 210, 2 and 54 give 310.
    b[9] = high;
    b[10] = low;
    // The x filling keeps stray zeros out of the text field, so the reader can find only the one
    // written below. A text of exactly textRoom characters gets no zero; the default of 43 covers
    // bytes 46 to 88.
    std::fill(b.begin() + 46, b.begin() + 46 + textRoom, 'x');
    std::copy(versionText.begin(), versionText.end(), b.begin() + 46);
    if (versionText.size() < textRoom) b[46 + versionText.size()] = 0;
    return b;
}

TEST(OrvixFirmwarePack, UpdaterQueriesOfEachModel) {
    const std::string longest(42, 'v');
    const Bytes nx = withHeader({chunk("F000", osBank(1, 82, "2.10 Orvix NX OS")),
                                 chunk("F001", bankPattern(1)), chunk("P064", bankPattern(2))});
    const Bytes brio = withHeader({chunk("F000", osBank(1, 12, longest))});
    // With no text room the pattern stays as it is, and it has no zero in bytes 46 to 88, so the
    // fallback text must be returned.
    const Bytes nx2 = withHeader({chunk("F000", osBank(2, 54, "", 0)), chunk("F001", bankPattern(3))});
    install(package({"oqx.bin", "oqx_brio.bin", "oqx2.bin"}, {nx, brio, nx2}));
    OrvixFirmwarePack pack;
    ASSERT_TRUE(pack.load());
    struct Case {
        int model;
        int blocks;
        int osVersion;
        std::string text;
    };
    // Model 7 has no image: block count and version are 0, but the text is still a string and not
    // null.
    for (const Case& c : {Case{0, 3, 210, "2.10 Orvix NX OS"}, Case{1, 1, 140, longest},
                          Case{2, 2, 310, "firmware without versionstring"}, // no zero within bytes 46-88
                          Case{7, 0, 0, "firmware without versionstring"}}) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(pack.getBlockCount(c.model), c.blocks);
        EXPECT_EQ(pack.getOsVersion(c.model), c.osVersion);
        const char* text = pack.getVersionText(c.model);
        EXPECT_EQ(std::string(text), c.text);
        EXPECT_EQ(pack.getVersionText(c.model), text); // the pack's own buffer
    }
}

// Pictures come round in package order; a picture shorter than a screen is never handed out.
TEST(OrvixFirmwarePack, ScreensComeRoundAndOnlyWholeOnes) {
    install(package({"lcd_update_001.bin", "lcd_update_002.bin", "lcd_update_003.bin", "lcd_connected_1.bin"},
                    {Bytes(640, 1), Bytes(639, 2), Bytes(700, 3), Bytes(10, 4)}));
    OrvixFirmwarePack pack;
    ASSERT_TRUE(pack.load());
    // The caller keeps the counter. From 0 the first call shows picture 1, the second skips the
    // 639-byte picture and shows 3, and the third starts over at 1.
    int counter = 0;
    std::vector<uint8_t> shown;
    for (int i = 0; i < 3; ++i) {
        const uint8_t* picture = pack.getScreen(counter, "update");
        ASSERT_TRUE(picture);
        shown.push_back(picture[0]);
    }
    EXPECT_EQ(shown, (std::vector<uint8_t>{1, 3, 1}));
    // A counter past the end gives the first picture and is left at 1, ready for the next call.
    counter = 99;
    EXPECT_EQ(pack.getScreen(counter, "update")[0], 1);
    EXPECT_EQ(counter, 1);
    // The only picture for this key is 10 bytes long, so the search must end with null instead of
    // going round for ever.
    EXPECT_EQ(pack.getScreen(counter, "connected"), nullptr);
    EXPECT_EQ(pack.getScreen(counter, "boot"), nullptr);
}

} // namespace
