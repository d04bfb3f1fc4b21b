/*
 * Drives a timer table with hand-picked times instead of a clock, so each expiry can be checked to
 * the exact unit. The fixture opens two owners before each test, and DueAt drains what has fallen
 * due at a given time into a list of ids. Tests arm timers, drain them and then query the table
 * for what remains.
 */
#include "platform/TimerTable.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Only the addresses serve, as two distinct owner keys; the chars are never read.
char s_owners[2];

class TimerTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_table.OpenOwner(&s_owners[0]);
        m_table.OpenOwner(&s_owners[1]);
    }

    // Every expiry due at now, in the order the table hands them out.
    std::vector<int> DueAt(int64_t now) {
        std::vector<int> ids;
        CTimerTable::Expiry expiry{};
        // The cap of 10 ends the loop with a failed comparison, not a hang, should a timer stay
        // due at the same now.
        while (ids.size() < 10 && m_table.TakeDue(now, expiry)) {
            ids.push_back(expiry.id);
        }
        return ids;
    }

    CTimerTable m_table;
};

TEST_F(TimerTableTest, FallsDueAfterItsIntervalAndStaysArmedUntilCancelled) {
    ASSERT_TRUE(m_table.Arm(&s_owners[0], 1, 1000, 0));
    EXPECT_EQ(m_table.NextDeadline(), 1000);
    EXPECT_TRUE(DueAt(999).empty());
    EXPECT_EQ(DueAt(1000), std::vector<int>{1});
    // Taken out once per fall; due again one interval later.
    EXPECT_TRUE(DueAt(1000).empty());
    EXPECT_EQ(m_table.NextDeadline(), 2000);
    m_table.Cancel(&s_owners[0], 1);
    EXPECT_FALSE(m_table.IsArmed(&s_owners[0], 1));
    EXPECT_EQ(m_table.NextDeadline(), -1);
}

TEST_F(TimerTableTest, ArmingAgainRestartsTheCount) {
    m_table.Arm(&s_owners[0], 2, 4000, 0);
    // The second call replaces the deadline of 4000 with 3000 + 4000 = 7000, so nothing falls at
    // 6999.
    m_table.Arm(&s_owners[0], 2, 4000, 3000);
    EXPECT_TRUE(DueAt(6999).empty());
    EXPECT_EQ(DueAt(7000), std::vector<int>{2});
}

TEST_F(TimerTableTest, DueTimersComeInDeadlineOrderThenArmingOrder) {
    m_table.Arm(&s_owners[0], 3, 300, 0);
    m_table.Arm(&s_owners[1], 1, 100, 0);
    // Shares deadline 100 with id 1 but was armed later, so it comes second; id 3, armed first,
    // waits for 300.
    m_table.Arm(&s_owners[0], 2, 100, 0);
    EXPECT_EQ(DueAt(300), (std::vector<int>{1, 2, 3}));
}

TEST_F(TimerTableTest, TimersOfOwnersAreApart) {
    m_table.Arm(&s_owners[0], 1, 10, 0);
    m_table.Arm(&s_owners[1], 1, 10, 0);
    m_table.Cancel(&s_owners[0], 1);
    EXPECT_FALSE(m_table.IsArmed(&s_owners[0], 1));
    EXPECT_TRUE(m_table.IsArmed(&s_owners[1], 1));
}

TEST_F(TimerTableTest, AClosedOwnerLosesItsTimersAndTakesNoNewOnes) {
    m_table.Arm(&s_owners[0], 1, 10, 0);
    m_table.CloseOwner(&s_owners[0]);
    EXPECT_FALSE(m_table.IsArmed(&s_owners[0], 1));
    EXPECT_FALSE(m_table.Arm(&s_owners[0], 1, 10, 0));
    EXPECT_EQ(m_table.NextDeadline(), -1);
}

TEST_F(TimerTableTest, AZeroIntervalIsNotDueForEverAtTheSameMoment) {
    m_table.Arm(&s_owners[0], 1, 0, 0);
    EXPECT_EQ(DueAt(1), std::vector<int>{1});
    EXPECT_TRUE(DueAt(1).empty());
}

}  // namespace
