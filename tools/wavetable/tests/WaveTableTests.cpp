// The wave table is written by tools/wavetable/generate.py: rerunning it must give the committed
// file, and the table the library holds keeps the rules of its first rows.
#include "editor/EWaveTable.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// A file that cannot be opened reads as empty text, so callers must rule out emptiness before
// comparing two files.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Writes into the test root, never over the committed file. The emptiness check matters: two
// unreadable files would otherwise compare equal. The comparison is byte for byte, so line endings
// count too.
TEST(WaveTable, TheGeneratorWritesTheCommittedTable) {
    const std::string out = testsupport::root() + "/EWaveTable.cpp";
    const std::string command =
        std::string(ORVIX_PYTHON) + " " + ORVIX_SOURCE_DIR + "/tools/wavetable/generate.py " + out;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string generated = readFile(out);
    ASSERT_FALSE(generated.empty());
    EXPECT_EQ(generated, readFile(std::string(ORVIX_SOURCE_DIR) + "/editor/EWaveTable.cpp"));
}

TEST(WaveTable, SineTriangleAndTheSampledRowsStayWithinOne) {
    for (int j = 0; j < kWaveTableSamples; ++j) {
        EXPECT_NEAR(waveTable[0][j], std::sin(2 * M_PI * j / 64), 1e-6) << j;
        // Rises to 1 at j = 16, falls through 0 at 32 to -1 at 48, then climbs again. The last
        // sample, 63, is -1 + 15/16 = -1/16, so the next period starts at 0 without a repeated
        // sample.
        const double triangle = j <= 16 ? j / 16.0 : j <= 48 ? 1 - (j - 16) / 16.0 : -1 + (j - 48) / 16.0;
        EXPECT_NEAR(waveTable[1][j], triangle, 1e-6) << j;
    }
    EXPECT_FLOAT_EQ(waveTable[1][63], -1.f / 16);
    const float row2[] = {-0.638f, -0.431f, -0.875f, -0.753f, -0.837f};
    for (int j = 0; j < 5; ++j)
        EXPECT_FLOAT_EQ(waveTable[2][j], row2[j]);
    for (int row = 2; row < kWaveTableRows; ++row) {
        float peak = 0;
        for (int j = 0; j < kWaveTableSamples; ++j) {
            EXPECT_LE(std::fabs(waveTable[row][j]), 1.f) << row << "," << j;
            peak = std::max(peak, std::fabs(waveTable[row][j]));
        }
        EXPECT_FLOAT_EQ(peak, 1.f) << row; // every waveform uses the whole height
        // Compares each row with the one before it only, which catches a row written twice in
        // succession.
        EXPECT_NE(std::memcmp(waveTable[row], waveTable[row - 1], sizeof waveTable[row]), 0) << row;
    }
}

} // namespace
