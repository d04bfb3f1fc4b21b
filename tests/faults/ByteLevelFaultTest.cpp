// Hostile input at the byte level through the real line: a long stream with no empty line
// at all must not pile up in memory, and every kind of byte (NUL, lone CR and LF, 0xFF)
// reaches the record as it came. (DC1 and DC3 are the line's XON/XOFF and never arrive.)

#include <sys/resource.h>

#include <thread>

#include "FaultSupport.h"

namespace {

using namespace faults;

// Line k of the stream: 62 bytes of every value but CR, LF, DC1 and DC3, then CR LF; a lone
// CR or LF inside now and then, but never a CR LF pair.
std::string StreamLine(uint64_t k) {
    std::string line;
    for (uint64_t at = 0; line.size() < 62; ++at) {
        auto byte = static_cast<unsigned char>((k * 31 + at * 7) & 0xFF);
        if (byte == '\r' || byte == '\n' || byte == 0x11 || byte == 0x13) {
            byte = at == 10 ? static_cast<unsigned char>(k % 2 ? '\r' : '\n') : 0;
        }
        line += static_cast<char>(byte);
    }
    if (line.back() == '\r') {
        line.back() = 0;
    }
    return line + "\r\n";
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer keeps freed memory resident in its quarantine: peaks say nothing there.
constexpr bool kPeakMemoryTellsGrowth = false;
#else
constexpr bool kPeakMemoryTellsGrowth = true;
#endif

long PeakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(ByteLevelFaultTest, TenMegabytesWithoutAnEmptyLineStayOutOfMemoryAndLandInOneRecord) {
    constexpr uint64_t kLines = 10'000'000 / 64;
    CTempDir dir;
    const std::string folder = dir / "exp-data";
    std::filesystem::create_directory(folder);
    const long peakBefore = PeakResidentKiB();
    {
        CPlayedCapture capture(folder);
        std::string piece;
        for (uint64_t k = 0; k < kLines; ++k) {
            piece += StreamLine(k);
            if (piece.size() >= 64 * 1024 || k + 1 == kLines) {
                capture.Play(piece);
                piece.clear();
            }
        }
        EXPECT_TRUE(capture.WaitUntilRead());
        // The whole stream has gone through the pass; a pass that gathered the record in
        // memory would have grown by its ten megabytes.
        if (kPeakMemoryTellsGrowth) {
            EXPECT_LT(PeakResidentKiB() - peakBefore, 4096);
        }
    }
    const RecordFolder seen = ReadRecordFolder(folder);
    ASSERT_EQ(seen.records.size(), 1u);
    EXPECT_TRUE(seen.others.empty());
    const std::string& stored = seen.records.begin()->second;
    ASSERT_EQ(stored.size(), kLines * 64);
    for (uint64_t k = 0; k < kLines; ++k) {
        if (stored.compare(k * 64, 64, StreamLine(k)) != 0) {
            FAIL() << "line " << k << " differs";
        }
    }
}

}  // namespace
