// The window hosts' shared base, on a toolkit of the test's own: a manual clock, one wake-up
// timer that records what it was asked for, wake requests counted and handled by the run's
// loop, and steps run one per turn of that loop. The Qt and Win32 hosts' own tests prove the
// same rules on their toolkits.
#include "platform/WindowHostBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Dialog.h"

namespace {

// Drives the hosts' shared base with no real toolkit beneath it. A test fills one queue of steps
// and calls RunModal; the run's loop then serves a pending wake request first, a due timer second
// and a step last, so what a step sets off is handled before the next step is taken. Nested runs
// and boxes draw from the same queue, so the order of the steps is the script for all levels at
// once. The probe dialogs record the timers and notices that reach them, and the clock stands
// still until a step advances it.
const ControlTemplate kControls[] = {
    {IDOK, ControlKind::PushButton, "OK", 10, 10, 50, 14, kStyleTabStop},
};
const DialogTemplate kTemplate = {
    700, "Проба", 0, 0, 100, 40, kDialogPopup, 0, nullptr, 8, kControls, std::size(kControls)};

// PostWakeRequest is the one override written for a call from another thread: it touches nothing
// but an atomic counter. The other recording overrides change plain members and rely on being
// called on the interface thread.
class CToolkitHost : public CWindowHostBase {
public:
    using Step = std::function<void()>;
    struct TrayCall {
        TrayAction action;
        TrayIconRecord record;
    };

    // The name given here is the prefix of the lines that the base writes to standard error, which
    // the test of the boxes compares in full.
    CToolkitHost() : CWindowHostBase("corvinetta") {}

    // Steps for the loops of the runs, shared by nested runs: each turn takes the next.
    std::deque<Step> steps;
    int64_t now = 5000;
    std::optional<int64_t> wakeAt;  // when the toolkit's timer is due; none while stopped
    std::vector<int> wakeDelays;
    // Stops are recorded here as well as starts, so a stop made from a worker is caught too.
    std::vector<std::thread::id> wakeTimerThreads;
    std::atomic<int> wakeRequests{0};
    std::vector<TrayCall> trayCalls;
    bool trayRefuses = false;
    // boxesOpened is the history and only grows; boxesOpen is the stack of those still up,
    // innermost last.
    std::vector<std::string> boxesOpened, boxesOpen;
    // How many open boxes have still to close without an answer. While it is above zero, no box
    // takes another step.
    size_t boxesToCancel = 0;
    bool refusing = false;

    // Moves the clock and nothing else. A timer that falls due by it fires on the loop's next
    // turn, after the step that called this has returned.
    void Advance(int64_t ms) { now += ms; }

    // No controls, boxes or window commands: what the base leaves to the toolkit.
    CByteString ControlText(const CDialog&, int) override { return CByteString(""); }
    void SetControlText(CDialog&, int, const char*) override {}
    int CheckState(const CDialog&, int) override { return 0; }
    void SetCheckState(CDialog&, int, int) override {}
    void FocusControl(CDialog&, int) override {}
    void SetControlTip(CDialog&, int, const char*) override {}
    void ShowWindow(CDialog&, ShowCommand) override {}
    void FocusWindow(CDialog&) override {}
    void SetWindowIcon(CDialog&, const IconImage&) override {}
    bool TrayAvailable() override { return true; }

    using CWindowHostBase::IsTrayCallback;
    using CWindowHostBase::RunsInside;
    using CWindowHostBase::TrayIconOf;

protected:
    bool MakeWindow(CDialog&, CDialog*) override { return true; }
    void FillList(CDialog&, int, const std::vector<CByteString>&) override {}
    // The end of the run is looked at before each turn, so once a step ends the dialog, wake
    // requests and timers still pending are not served by this run.
    void ShowAndDispatch(CDialog& dialog, bool) override {
        while (!HasEnded(dialog)) {
            if (wakeRequests > 0) {
                --wakeRequests;
                // The request is counted off before it is handled, because the handler may start a
                // nested run whose loop reads the same counter.
                OnWakeRequest();
            } else if (wakeAt && now >= *wakeAt) {
                // The timer is one-shot: it is cleared before the base is told, so that a new wait
                // armed inside OnWakeTimer is not wiped out afterwards.
                wakeAt.reset();
                OnWakeTimer();
            } else if (!steps.empty()) {
                // The step leaves the queue before it runs. It may push steps in front or open a
                // nested run that pops from the same queue, and a step run in place could be
                // destroyed while running.
                Step step = std::move(steps.front());
                steps.pop_front();
                step();
            } else {
                // An empty queue would make the loop spin for ever, since nothing else moves the
                // clock or ends the dialog. The test fails here and the run is closed with a
                // result of its own.
                ADD_FAILURE() << "the run was left open";
                EndModal(dialog, -99);
            }
        }
    }
    // Nothing to wake: the loop never blocks and sees an ended run on its next turn.
    void WakeRun(CDialog&) override {}
    void DestroyWindowOf(CDialog&) override {}
    // A box is one more turn of the steps, as a run is; the answer is the one given next.
    int RunBox(CDialog*, const char* text, const char*, BoxButtons buttons) override {
        boxesOpened.push_back(text);
        boxesOpen.push_back(text);
        // Wake requests and timers are not served here, only steps. A box that nobody cancels
        // takes all the steps that are left and then answers OK, so a test that wants a step to
        // run after a box has to cancel it.
        while (boxesToCancel == 0 && !steps.empty()) {
            Step step = std::move(steps.front());
            steps.pop_front();
            step();
        }
        boxesOpen.pop_back();
        if (boxesToCancel == 0) {
            return IDOK;
        }
        // With two boxes open the count goes from 2 to 1 as the inner one closes and to 0 as the
        // outer one does; after that the run's loop takes steps again.
        --boxesToCancel;
        return buttons == BoxButtons::OkCancel ? IDCANCEL : IDOK;  // as Esc answers
    }
    // The count is set, not added to, so a second call while the same two boxes are open leaves it
    // at 2.
    void CancelOpenBoxes() override { boxesToCancel = boxesOpen.size(); }
    bool RefusesNewRuns() const override { return refusing; }
    int64_t SteadyMs() const override { return now; }
    void StartWakeTimer(int delayMs) override {
        wakeDelays.push_back(delayMs);
        wakeTimerThreads.push_back(std::this_thread::get_id());
        // As Qt's timer does, a negative wait starts nothing.
        EXPECT_GE(delayMs, 0) << "a wait the toolkit refuses";
        wakeAt = delayMs >= 0 ? std::optional<int64_t>(now + delayMs) : std::nullopt;
    }
    void StopWakeTimer() override {
        wakeTimerThreads.push_back(std::this_thread::get_id());
        wakeAt.reset();
    }
    void PostWakeRequest() override { ++wakeRequests; }
    bool ShowTrayIcon(TrayAction action, const TrayIconRecord& record) override {
        // The call is recorded even when the tray then refuses it.
        trayCalls.push_back({action, record});
        return !trayRefuses;
    }
};

class CProbe : public CDialog {
public:
    explicit CProbe(IWindowHost& host) : CDialog(host, kTemplate, nullptr) {}
    void OnTimer(int id) override { timers.push_back(id); }
    // The code is stored before the handler runs, so a handler that looks at notices finds its own
    // code already there.
    void OnNotice(int code) override {
        notices.push_back(code);
        if (onNotice) {
            onNotice(code);
        }
    }
    std::vector<int> timers, notices;
    std::function<void(int)> onNotice;
};

struct WaitRow {
    const char* name;
    int64_t wait;  // deadline - now
    int delay;
};

class WakeDelay : public ::testing::TestWithParam<WaitRow> {};

TEST_P(WakeDelay, IsNeverNegativeAndALongWaitIsCutToTheLongestTheToolkitCounts) {
    // The clock is fixed at 1000, so the overdue row is a deadline of 960 and must give 0, not
    // -40.
    EXPECT_EQ(CWindowHostBase::WakeDelayMs(1000 + GetParam().wait, 1000), GetParam().delay);
}

// The rows past INT_MAX catch a wait narrowed to 32 bits before it is cut: 0xFFFFFFFF would turn
// into -1 and 2^40 into 0, and both would fire at once.
INSTANTIATE_TEST_SUITE_P(Waits, WakeDelay,
                         ::testing::Values(WaitRow{"Overdue", -40, 0}, WaitRow{"Due", 0, 0},
                                           WaitRow{"Short", 250, 250},
                                           WaitRow{"Longest", INT_MAX, INT_MAX},
                                           WaitRow{"OneBeyond", int64_t{INT_MAX} + 1, INT_MAX},
                                           WaitRow{"LongestInterval", 0xFFFFFFFFLL, INT_MAX},
                                           WaitRow{"Beyond32Bits", int64_t{1} << 40, INT_MAX}),
                         [](const ::testing::TestParamInfo<WaitRow>& row) {
                             // The name becomes part of the test's name, so it must be unique
                             // among the rows and hold only letters and digits.
                             return std::string(row.param.name);
                         });

TEST(WindowHostBaseTest, TheLongestIntervalArmsTheToolkitTimerForTheLongestWaitItCounts) {
    CToolkitHost host;
    CProbe dialog(host);
    // The interval is 4294967295 ms. After the first wait of 2147483647 there are 2147483648 left,
    // one more than an int holds, so the base has to arm a second full wait and must not fire the
    // dialog's timer yet.
    host.steps = {[&] { host.SetTimer(dialog, 1, 0xFFFFFFFFu); },
                  [&] {
                      ASSERT_FALSE(host.wakeDelays.empty());
                      EXPECT_EQ(host.wakeDelays.back(), INT_MAX);
                      host.Advance(INT_MAX);  // the toolkit's timer fires: not due yet
                  },
                  [&] {
                      EXPECT_TRUE(dialog.timers.empty());
                      EXPECT_EQ(host.wakeDelays.back(), INT_MAX);  // one more than that is left
                      // This brings the clock exactly to the deadline. The toolkit's timer was due
                      // 1 ms earlier, so it fires on the next turn and the dialog gets its timer
                      // before the last step ends the run.
                      host.Advance(0xFFFFFFFFLL - INT_MAX);
                  },
                  [&] { dialog.EndDialog(0); }};
    host.RunModal(dialog);
    EXPECT_EQ(dialog.timers, std::vector<int>{1});
}

TEST(WindowHostBaseTest, AWorkerArmsTimersAndPostsNoticesOnlyThroughAWakeRequest) {
    CToolkitHost host;
    CProbe dialog(host);
    const std::thread::id ui = std::this_thread::get_id();
    host.steps = {[&] {
                      std::thread worker([&] {
                          host.SetTimer(dialog, 3, 20);
                          host.PostNotice(dialog, 8);
                      });
                      // Joined inside the step, so both calls are complete before the loop turns,
                      // and the worker's requests are then handled on the interface thread. The
                      // timer is armed there before the next step advances the clock by its 20 ms.
                      worker.join();
                  },
                  [&] { host.Advance(20); }, [&] { dialog.EndDialog(0); }};
    host.RunModal(dialog);
    EXPECT_EQ(dialog.notices, std::vector<int>{8});
    EXPECT_EQ(dialog.timers, std::vector<int>{3});
    for (const std::thread::id& thread : host.wakeTimerThreads) {
        EXPECT_EQ(thread, ui) << "the toolkit's timer was touched from the worker";
    }
}

TEST(WindowHostBaseTest, NoticesAfterOneWhoseHandlerRunsANestedLoopArriveInItInTheirOrder) {
    CToolkitHost host;
    CProbe outer(host);
    CProbe inner(host);
    std::vector<int> seenDuringInner;
    outer.onNotice = [&](int code) {
        if (code == 1) {
            // A box, say: the notices posted meanwhile arrive while it is open.
            host.steps.push_front([&] { inner.EndDialog(0); });
            host.steps.push_front([] {});
            inner.DoModal();
            // Copied as soon as the inner run is over, so it shows what arrived during that run
            // and not what the outer loop delivered later.
            seenDuringInner = outer.notices;
        }
    };
    host.steps = {[&] {
                      std::thread worker([&] {
                          for (int code = 1; code <= 3; ++code) {
                              host.PostNotice(outer, code);
                          }
                      });
                      worker.join();
                  },
                  [&] { host.PostNotice(outer, 4); }, [&] { outer.EndDialog(0); }};
    host.RunModal(outer);
    EXPECT_EQ(outer.notices, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(seenDuringInner, (std::vector<int>{1, 2, 3}));
}

TEST(WindowHostBaseTest, ANoticePostedOnTheInterfaceThreadIsForThatRunOnly) {
    CToolkitHost host;
    CProbe dialog(host);
    host.steps = {[&] {
        host.PostNotice(dialog, 6);
        dialog.EndDialog(0);  // before the notice is delivered
    }};
    host.RunModal(dialog);
    // The empty step gives the second run a full turn before it ends, in which a notice left over
    // from the first run would show up.
    host.steps = {[] {}, [&] { dialog.EndDialog(0); }};
    host.RunModal(dialog);  // the same dialog again
    EXPECT_TRUE(dialog.notices.empty());
}

TrayIconRecord Record(CDialog* window, uint32_t flags) {
    TrayIconRecord record{};
    record.size = kTrayRecordSize;
    record.window = window;
    record.id = 1000;
    record.flags = flags;
    record.callbackMessage = 0x8064;
    std::snprintf(record.tip, sizeof record.tip, "%s", "подсказка");
    return record;
}

TEST(WindowHostBaseTest, TrayIconsBelongToARunAndAChangeKeepsWhatItDoesNotName) {
    CToolkitHost host;
    CProbe dialog(host);
    const uint32_t all = kTrayFlagMessage | kTrayFlagIcon | kTrayFlagTip;
    // An icon needs a run of its window: the same Add that succeeds inside the run below is turned
    // down here.
    EXPECT_EQ(host.TrayNotify(TrayAction::Add, Record(&dialog, all)), 0) << "no run";
    host.steps = {[&] {
                      EXPECT_EQ(host.TrayNotify(TrayAction::Modify, Record(&dialog, all)), 0);
                      EXPECT_EQ(host.TrayNotify(TrayAction::Add, Record(&dialog, all)), 1);
                      EXPECT_EQ(host.TrayNotify(TrayAction::Add, Record(&dialog, all)), 0);
                      // A change of the tip alone keeps the callback message and the icon.
                      TrayIconRecord tip = Record(&dialog, kTrayFlagTip);
                      tip.callbackMessage = 0;
                      std::snprintf(tip.tip, sizeof tip.tip, "%s", "другая");
                      host.trayRefuses = true;
                      // The tray's refusal is what the caller gets back, yet the change is still
                      // merged into the kept record, as the checks below show.
                      EXPECT_EQ(host.TrayNotify(TrayAction::Modify, tip), 0);
                      host.trayRefuses = false;
                      const TrayIconRecord* kept = host.TrayIconOf(dialog, 1000);
                      ASSERT_NE(kept, nullptr) << "kept for a tray that comes later";
                      EXPECT_EQ(kept->flags, all);
                      EXPECT_STREQ(kept->tip, "другая");
                      EXPECT_TRUE(host.IsTrayCallback(dialog, 0x8064));
                      // The change carried a callback message of 0 without the flag that names it,
                      // so 0 must not have replaced 0x8064.
                      EXPECT_FALSE(host.IsTrayCallback(dialog, 0));
                  },
                  [&] { dialog.EndDialog(0); }};
    host.RunModal(dialog);
    EXPECT_EQ(host.TrayIconOf(dialog, 1000), nullptr);
    ASSERT_FALSE(host.trayCalls.empty());
    EXPECT_EQ(host.trayCalls.back().action, TrayAction::Delete) << "the end of the run";
    // The end of the run has already removed the icon, so there is nothing left to delete.
    EXPECT_EQ(host.TrayNotify(TrayAction::Delete, Record(&dialog, all)), 0);
}

// The program is told to end while two boxes are open, the port's own message and the one
// that follows it: nobody will read them, so their texts go to standard error, in the order
// they opened, once; a box that would open after that opens not and is told too.
TEST(WindowHostBaseTest, TheBoxesOpenWhenTheProgramEndsAreToldOnStandardErrorInTheirOrder) {
    CToolkitHost host;
    CProbe dialog(host);
    int outer = 0;
    int inner = 0;
    int after = 0;
    // The second step runs inside the first one's box and the third inside the second's.
    // Cancelling there unwinds both boxes, and only then does the run's loop reach the fourth
    // step.
    host.steps = {
        [&] { outer = host.MessageBox(&dialog, "порт\nпричина", "Error", BoxButtons::Ok); },
        [&] {
            inner = host.MessageBox(&dialog,
                                    "Связь была прервана. Восстановить "
                                    "соединение ?",
                                    nullptr, BoxButtons::OkCancel);
        },
        [&] {
            host.refusing = true;
            host.CancelNestedRuns();
            host.CancelNestedRuns();  // a second end tells nothing twice
        },
        [&] {
            EXPECT_TRUE(host.boxesOpen.empty());
            after =
                host.MessageBox(&dialog, "Не удалось открыть порт", nullptr, BoxButtons::OkCancel);
            dialog.EndDialog(0);
        }};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(host.RunModal(dialog), 0);
    const std::string told = ::testing::internal::GetCapturedStderr();
    // The outer box comes first although the inner one closes first, and a line break inside a
    // text is kept without a second prefix.
    EXPECT_EQ(told,
              "corvinetta: порт\nпричина\n"
              "corvinetta: Связь была прервана. Восстановить соединение ?\n"
              "corvinetta: Не удалось открыть порт\n");
    EXPECT_EQ(host.boxesOpened.size(), 2u) << "no box opens once the end is asked for";
    EXPECT_EQ(outer, IDOK);
    EXPECT_EQ(inner, IDCANCEL) << "as Esc answers";
    EXPECT_EQ(after, IDCANCEL);
}

TEST(WindowHostBaseTest, TheRunsInsideARunAreTheNestedDialogsOutermostFirst) {
    CToolkitHost host;
    CProbe outer(host);
    CProbe middle(host);
    CProbe inner(host);
    // Each RunModal blocks its step while the nested loop takes the next ones: the third step runs
    // in the inner run, the fourth in the middle one and the fifth in the outer one.
    host.steps = {[&] { host.RunModal(middle); }, [&] { host.RunModal(inner); },
                  [&] {
                      EXPECT_EQ(host.RunsInside(outer), (std::vector<CDialog*>{&middle, &inner}));
                      EXPECT_EQ(host.RunsInside(middle), std::vector<CDialog*>{&inner});
                      EXPECT_TRUE(host.RunsInside(inner).empty());
                      inner.EndDialog(0);
                  },
                  [&] {
                      EXPECT_EQ(host.RunsInside(outer), std::vector<CDialog*>{&middle});
                      middle.EndDialog(0);
                  },
                  [&] {
                      EXPECT_TRUE(host.RunsInside(outer).empty());
                      outer.EndDialog(0);
                  }};
    host.RunModal(outer);
    EXPECT_TRUE(host.RunsInside(outer).empty()) << "no run, nothing inside it";
}

}  // namespace
