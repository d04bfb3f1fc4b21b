// The capture engine on a pseudo-terminal the test plays: what it tells its listener, and
// when a restart keeps the port.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PlayedLine.h"
#include "PluggedDevice.h"
#include "TempDir.h"
#include "bench/RecordModel.h"
#include "capture/CaptureEngine.h"
#include "system/FileCallsPosix.h"

namespace {

using namespace std::chrono_literals;

// Every call, as a word, in the order they came.
class CTellings : public ICaptureListener {
public:
    void Connected(uint32_t speed) override { Add("connected " + std::to_string(speed)); }
    void WaitingForPort(const CByteString& reason) override {
        Add(std::string("waiting ") + reason.Text());
    }
    void RecordNamed(const CByteString& path) override {
        Add("named " + std::filesystem::path(path.Text()).filename().string());
    }
    void RecordFailed(const CByteString& message) override {
        Add(std::string("failed ") + message.Text());
    }
    void Recovered() override { Add("recovered"); }
    void PassEnded(PassEnd how) override {
        Add(how == PassEnd::Silence      ? "ended in silence"
            : how == PassEnd::LineFailed ? "ended, line failed"
                                         : "ended, stopped");
    }
    void Reading() override {
        std::lock_guard<std::mutex> hold(m_mutex);
        ++m_reads;
    }

    // Waits until a telling of this text has come; false when the bound ran out first.
    bool WaitFor(const std::string& text) {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, 20s, [&] {
            for (const std::string& told : m_told) {
                if (told == text) {
                    return true;
                }
            }
            return false;
        });
    }
    // What has been told since the last Take, the records' names left out.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> hold(m_mutex);
        std::vector<std::string> taken;
        for (const std::string& told : m_told) {
            if (told.rfind("named ", 0) != 0) {
                taken.push_back(told);
            }
        }
        m_told.clear();
        return taken;
    }
    int Reads() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_reads;
    }

private:
    void Add(const std::string& text) {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_told.push_back(text);
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_told;
    int m_reads = 0;
};

class CaptureEngineTest : public ::testing::Test {
protected:
    std::string Folder() const { return m_dir / "exp-data"; }
    std::vector<std::string> Records() const { return ReadRecordFolder(Folder()).Contents(); }

    CTempDir m_dir;
    CPlayedLine m_line;
    CTellings m_told;
};

// A pause ends the pass; the stream goes on over a kept port (the empty line after the pause
// ends the record before it), and a port opened again starts a stream of its own.
TEST_F(CaptureEngineTest, ARestartAfterSilenceKeepsThePortWhenNameAndSpeedAreUnchanged) {
    struct Case {
        const char* name;
        bool restart;
        int32_t speed;
        bool kept;
    };
    const Case cases[] = {
        {"restart, same settings", true, 57600, true},
        {"restart, another speed", true, 9600, false},
        {"the connect button", false, 57600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Folder());
        CCaptureEngine engine(m_told, CByteString(Folder().c_str()));
        const CByteString port(m_line.Path().c_str());
        ASSERT_EQ(engine.Open(port, 57600, false, false), 1);
        ASSERT_EQ(engine.Start(), 1);
        m_line.Send("A1\r\n");
        ASSERT_TRUE(m_told.WaitFor("ended in silence"));
        EXPECT_EQ(engine.ByteTotal(), 4);
        EXPECT_EQ(m_told.Take(), (std::vector<std::string>{"connected 57600", "ended in silence"}));

        ASSERT_EQ(engine.Open(port, c.speed, c.restart, false), 1);
        ASSERT_EQ(engine.Start(), 1);
        EXPECT_EQ(engine.ByteTotal(), 0);
        m_line.Send("\r\nB1\r\n");
        ASSERT_TRUE(m_told.WaitFor("ended in silence"));
        engine.Stop();
        const std::vector<std::string> opened =
            c.kept ? std::vector<std::string>{}
                   : std::vector<std::string>{"connected " + std::to_string(c.speed)};
        std::vector<std::string> expected = opened;
        expected.push_back("ended in silence");
        EXPECT_EQ(m_told.Take(), expected);
        const std::vector<std::string> records =
            c.kept ? ModelRecords("A1\r\n\r\nB1\r\n")
                   : std::vector<std::string>{"A1\r\n", "\r\nB1\r\n"};
        EXPECT_EQ(Records(), records);
    }
    EXPECT_GT(m_told.Reads(), 0);
}

// Waits until done holds; false when the bound ran out first.
template <class Predicate>
bool Eventually(Predicate done) {
    const auto bound = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > bound) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Between a pass that ended in silence and the restart the kept port is read on: a record
// the device finishes then is stored at once, not left in a driver that loses it when the
// device goes. What came meanwhile counts for the next pass, which the restart begins; the
// pass that ended keeps its count, and only passes the owner began tell their end.
TEST_F(CaptureEngineTest, AKeptPortIsReadBetweenPassesAndWhatCameCountsForTheNextPass) {
    CCaptureEngine engine(m_told, CByteString(Folder().c_str()));
    const CByteString port(m_line.Path().c_str());
    ASSERT_EQ(engine.Open(port, 57600, false, false), 1);
    ASSERT_EQ(engine.Start(), 1);
    m_line.Send("A1\r\n\r\n");
    ASSERT_TRUE(m_told.WaitFor("ended in silence"));
    m_line.Send("G22\r\n\r\n");
    EXPECT_TRUE(Eventually([&] { return Records().size() == 2; })) << "read between passes";
    EXPECT_EQ(engine.RecordsStored(), 1);
    EXPECT_EQ(engine.ByteTotal(), 6);

    ASSERT_EQ(engine.Open(port, 57600, true, false), 1);
    ASSERT_EQ(engine.Start(), 1);
    EXPECT_EQ(engine.ByteTotal(), 7);
    EXPECT_EQ(engine.RecordsStored(), 1);
    m_line.Send("B1\r\n\r\n");
    ASSERT_TRUE(Eventually([&] { return engine.RecordsStored() == 2; }));
    engine.Stop();
    EXPECT_EQ(engine.ByteTotal(), 0) << "closed";
    EXPECT_EQ(Records(), (std::vector<std::string>{"A1\r\n", "G22\r\n", "B1\r\n"}));
    EXPECT_EQ(m_told.Take(), (std::vector<std::string>{"connected 57600", "ended in silence",
                                                       "ended, stopped"}));
}

// A record finished in the wait after a silence, then the device gone a second later: the
// record is stored byte for byte, and the restart opens the port anew instead of keeping the
// dead one.
TEST_F(CaptureEngineTest, ARecordSentInTheWaitSurvivesTheDeviceGoing) {
    const std::string record = "COMPLETE-RECORD-BEFORE-UNPLUG\r\n";
    for (const bool restart : {true, false}) {
        SCOPED_TRACE(restart ? "then the restart" : "then a stop");
        std::filesystem::remove_all(Folder());
        CPluggedDevice device(m_dir / "device");
        device.Plug();
        CCaptureEngine engine(m_told, CByteString(Folder().c_str()));
        const CByteString port(device.Link().c_str());
        ASSERT_EQ(engine.Open(port, 57600, false, false), 1);
        ASSERT_EQ(engine.Start(), 1);
        device.Send("A1\r\n\r\n");
        ASSERT_TRUE(m_told.WaitFor("ended in silence"));
        device.Send(record + "\r\n");
        // Stored in the wait, before the cable is pulled.
        EXPECT_TRUE(Eventually([&] { return Records().size() == 2; })) << "not read in the wait";
        device.Unplug();
        if (restart) {
            EXPECT_EQ(engine.Open(port, 57600, true, false), 0) << "the device has gone";
            EXPECT_FALSE(engine.PortOpen());
        }
        engine.Stop();
        EXPECT_EQ(Records(), (std::vector<std::string>{"A1\r\n", record}));
        EXPECT_EQ(m_told.Take(), (std::vector<std::string>{"connected 57600", "ended in silence"}));
    }
}

// A stop ends the record being written, stores it, and the worker tells how the pass ended;
// the port is closed after it.
TEST_F(CaptureEngineTest, AStopStoresTheRecordBeingWrittenAndEndsThePassAsStopped) {
    CCaptureEngine engine(m_told, CByteString(Folder().c_str()));
    ASSERT_EQ(engine.Open(CByteString(m_line.Path().c_str()), 57600, false, false), 1);
    ASSERT_EQ(engine.Start(), 1);
    m_line.Send("X1\r\nX2");
    const auto bound = std::chrono::steady_clock::now() + 20s;
    while (engine.ByteTotal() < 6 && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(engine.ByteTotal(), 6);
    engine.Stop();
    EXPECT_FALSE(engine.PortOpen());
    EXPECT_EQ(Records(), std::vector<std::string>{"X1\r\nX2"});
    EXPECT_EQ(engine.RecordsStored(), 1);
    EXPECT_EQ(m_told.Take(), (std::vector<std::string>{"connected 57600", "ended, stopped"}));
}

// A port that does not open: with waitForPort its message goes to the listener, else to
// where the port's messages go.
TEST_F(CaptureEngineTest, APortThatDoesNotOpenIsToldToTheListenerOnlyWhenItWaits) {
    const std::string missing = m_dir / "no-such-line";
    CByteString elsewhere;
    const SerialMessageSink before =
        SetSerialMessageSink([&elsewhere](const CByteString& text) { elsewhere = text; });
    CCaptureEngine engine(m_told, CByteString(Folder().c_str()));
    EXPECT_EQ(engine.Open(CByteString(missing.c_str()), 57600, false, false), 0);
    const std::string message = elsewhere.Text();
    EXPECT_NE(message.find(missing), std::string::npos) << message;
    EXPECT_TRUE(m_told.Take().empty());

    elsewhere = CByteString("");
    EXPECT_EQ(engine.Open(CByteString(missing.c_str()), 57600, true, true), 0);
    SetSerialMessageSink(before);
    EXPECT_EQ(std::string(elsewhere.Text()), "");
    EXPECT_EQ(m_told.Take(), std::vector<std::string>{"waiting " + message});
}

// A restart that comes while the reading between passes ends in silence (its record still
// being flushed) begins the next pass with that record: it counts for it, as the bytes do.
TEST_F(CaptureEngineTest, ARestartDuringTheFlushOfTheWaitsRecordCountsItForTheNextPass) {
    static std::atomic<bool> s_slow{false};
    static std::atomic<bool> s_inFlush{false};
    CFileCallsOverride seam;
    seam.Calls().fdatasync = [](int fd) {
        if (s_slow) {
            s_inFlush = true;
            std::this_thread::sleep_for(500ms);
        }
        return ::fdatasync(fd);
    };
    CCaptureEngine engine(m_told, CByteString(Folder().c_str()));
    const CByteString port(m_line.Path().c_str());
    ASSERT_EQ(engine.Open(port, 57600, false, false), 1);
    ASSERT_EQ(engine.Start(), 1);
    m_line.Send("A1\r\n\r\n");
    ASSERT_TRUE(m_told.WaitFor("ended in silence"));
    m_told.Take();
    s_slow = true;
    m_line.Send("G22\r\n");  // closed by the silence, flushed as that reading ends
    ASSERT_TRUE(Eventually([&] { return s_inFlush.load(); }));
    ASSERT_EQ(engine.Open(port, 57600, true, false), 1);
    ASSERT_EQ(engine.Start(), 1);
    s_slow = false;
    m_line.Send("B1\r\n\r\n");
    ASSERT_TRUE(Eventually([&] { return Records().size() == 3; }));
    ASSERT_TRUE(m_told.WaitFor("ended in silence"));
    EXPECT_EQ(engine.RecordsStored(), 2) << "the wait's G22 and the pass's B1";
    engine.Stop();
}

}  // namespace
