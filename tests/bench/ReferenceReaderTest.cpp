// The benchmarks' reference reader stores what the record model says, in every mode it is
// measured in: the capture is compared with it, so its figures count only if its records are
// whole, in order and all named. A real pseudo-terminal, the real program.

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ChildProgram.h"
#include "PluggedDevice.h"
#include "TempDir.h"
#include "bench/RecordModel.h"

namespace {

using namespace std::chrono_literals;

// Lines of printable text of the given size in all, each ending with CR LF where room allows.
std::string Lines(std::mt19937& pick, size_t size) {
    std::string text;
    while (text.size() < size) {
        const size_t line = std::min<size_t>(size - text.size(), 2 + pick() % 80);
        for (size_t at = 0; at + 2 < line; ++at) {
            text += static_cast<char>(' ' + pick() % 95);
        }
        text += line >= 2 ? "\r\n" : "\r";  // a lone CR now and then, which is no line end
    }
    return text;
}

// Records of many sizes (some beyond a 4 KiB read), some with more than one empty line after
// them: a burst that keeps the driver's queue full, so big reads and batches by count happen.
std::string Burst(std::mt19937& pick, int records) {
    std::string stream;
    for (int i = 0; i < records; ++i) {
        const size_t size = i % 50 == 7 ? 5000 + pick() % 3000 : 1 + pick() % 300;
        stream += Lines(pick, size);
        stream += i % 9 == 4 ? "\r\n\r\n" : "\r\n";
    }
    return stream;
}

struct Mode {
    const char* name;
    std::vector<std::string> options;
};

void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

class ReferenceReader : public testing::TestWithParam<Mode> {};

TEST_P(ReferenceReader, StoresTheRecordsOfTheModelAndNamesThemAll) {
    CTempDir folder, ports;
    std::mt19937 pick(7);
    CPluggedDevice line(ports / "line");
    line.Plug();
    std::vector<std::string> arguments{REFERENCE_READER_PATH, line.Link(), folder.Path()};
    arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
    CChildProgram reader(arguments, {.nullInput = true});

    std::string sent;
    auto send = [&](const std::string& bytes) {
        line.Send(bytes);
        sent += bytes;
    };
    send(Burst(pick, 800));
    for (int i = 0; i < 5; ++i) {  // records that come one by one: batches come due by time
        send(Lines(pick, 120) + "\r\n");
        std::this_thread::sleep_for(40ms);
    }
    std::this_thread::sleep_for(1500ms);  // silence after data ends the pass
    send(Burst(pick, 300));
    send(Lines(pick, 90));  // no empty line after it: stored when the line goes
    std::this_thread::sleep_for(300ms);
    line.Unplug();  // the line goes away: the reader stores what it has and ends

    ASSERT_EQ(reader.Wait(60s), std::optional<int>(0));
    const RecordFolder stored = ReadRecordFolder(folder.Path().string());
    EXPECT_TRUE(stored.others.empty()) << stored.others.begin()->first;
    const std::vector<std::string> model = ModelRecords(sent);
    const std::vector<std::string> records = stored.Contents();
    ASSERT_EQ(records.size(), model.size());
    for (size_t at = 0; at < model.size(); ++at) {
        ASSERT_EQ(records[at], model[at]) << "record " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ReferenceReader,
    testing::Values(Mode{"NoFlush", {}}, Mode{"FlushBetweenReads", {"--flush"}},
                    Mode{"FdatasyncBetweenReads", {"--flush", "fdatasync"}},
                    Mode{"Flusher", {"--flusher"}},
                    Mode{"FlusherSmallBatches", {"--flusher", "--batch", "3"}},
                    Mode{"FlusherCatchUp", {"--flusher", "--catch-up"}},
                    Mode{"FlusherFdatasyncCatchUp", {"--flusher", "--flush", "fdatasync",
                                                     "--catch-up"}}),
    [](const testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

}  // namespace
