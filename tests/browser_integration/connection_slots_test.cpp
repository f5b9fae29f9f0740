/*
 * Table-driven tests of how `ConnectionSlots` makes room for a new connection. Each case admits
 * its open connections in order, records what each last did through `waiting`, `received` or
 * `busy`, then admits one more at `new_one`. It then compares whether that one got in and which
 * ids are listed to close. The cases show that the connection quiet longest goes first, that a
 * busy one is never closed, that all-busy slots refuse, and that when crowded every connection
 * quiet too long is closed at once.
 */
#include "browser_integration/connection_slots.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <vector>

namespace vadm {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// Turns a millisecond offset from the clock's epoch into a time point, so cases can use small
// numbers.
rt::Clock::time_point at(Ms ms) {
    return rt::Clock::time_point{} + ms;
}

// One open connection: when it was admitted, and what it did last.
struct Open {
    // `nothing` makes no call after admission. `waited`, `received` and `busy` call the slot
    // method of the same meaning.
    enum class Last { nothing, waited, received, busy };
    Ms admitted;
    Last last = Last::nothing;
    // The time passed to `waiting` or `received`; it is ignored for `nothing` and `busy`.
    Ms when{};
};

struct AdmissionCase {
    const char* name;
    ConnectionLimits limits;
    std::vector<Open> open;  // ids 0, 1, 2 ... in this order
    Ms new_one;              // when the next connection arrives
    bool admitted;
    // The ids expected in `to_close`, compared in order.
    std::vector<ConnectionSlots::Id> closed;

    // Test listings name the case.
    friend void PrintTo(const AdmissionCase& c, std::ostream* out) { *out << c.name; }
};

class Admissions : public ::testing::TestWithParam<AdmissionCase> {};

// Setup admissions must succeed without closing anything, and the ids in `closed` assume that
// admission order hands out 0, 1, 2.
TEST_P(Admissions, MakeRoomFromTheConnectionQuietLongest) {
    const AdmissionCase& c = GetParam();
    ConnectionSlots slots(c.limits);
    for (const Open& open : c.open) {
        const auto admission = slots.admit(at(open.admitted));
        ASSERT_TRUE(admission.admitted.has_value());
        ASSERT_TRUE(admission.to_close.empty());
        const ConnectionSlots::Id id = *admission.admitted;
        switch (open.last) {
            case Open::Last::nothing:
                break;
            case Open::Last::waited:
                slots.waiting(id, at(open.when));
                break;
            case Open::Last::received:
                slots.received(id, at(open.when));
                break;
            case Open::Last::busy:
                slots.busy(id);
                break;
        }
    }
    const auto admission = slots.admit(at(c.new_one));
    EXPECT_EQ(admission.admitted.has_value(), c.admitted);
    EXPECT_EQ(admission.to_close, c.closed);
}

using Last = Open::Last;
constexpr ConnectionLimits three_never_crowded{3, 3, 60s};

// In "IdleAndSendingAlike", the quiet times at 400 ms are 200, 100 and 300 ms, so id 2 goes. In
// "AFreshConnection", id 0 has been quiet 991 ms and id 1, counted from its admission at 1000 ms,
// only 1 ms. In the crowded case at 5000 ms with a 5 s limit, ids 0 and 1 have been quiet exactly
// 5 s and both close, while id 2 (1 s) stays.
INSTANTIATE_TEST_SUITE_P(
    ConnectionSlots, Admissions,
    ::testing::Values(AdmissionCase{"BelowTheCapNothingIsClosed",
                                    three_never_crowded,
                                    {{0ms, Last::received, 0ms}, {0ms, Last::waited, 0ms}},
                                    Ms(50000),
                                    true,
                                    {}},
                      AdmissionCase{"IdleAndSendingAlikeTheQuietLongestGoes",
                                    three_never_crowded,
                                    {{0ms, Last::waited, 200ms},
                                     {0ms, Last::received, 300ms},
                                     {0ms, Last::received, 100ms}},
                                    400ms,
                                    true,
                                    {2}},
                      AdmissionCase{"AFreshConnectionOutlastsASenderGoneQuiet",
                                    {2, 2, 60s},
                                    {{0ms, Last::received, 10ms}, {1000ms, Last::nothing}},
                                    1001ms,
                                    true,
                                    {0}},
                      AdmissionCase{"ABusyConnectionIsNeverClosedForRoom",
                                    {2, 2, 60s},
                                    {{0ms, Last::busy}, {0ms, Last::received, 500ms}},
                                    600ms,
                                    true,
                                    {1}},
                      AdmissionCase{"WithEveryConnectionBusyTheNewOneIsRefused",
                                    {2, 2, 60s},
                                    {{0ms, Last::busy}, {0ms, Last::busy}},
                                    600ms,
                                    false,
                                    {}},
                      AdmissionCase{"WhenCrowdedEveryConnectionQuietTooLongIsClosed",
                                    {10, 3, 5s},
                                    {{0ms, Last::waited, 0ms},
                                     {0ms, Last::received, 0ms},
                                     {0ms, Last::received, 4000ms}},
                                    5000ms,
                                    true,
                                    {0, 1}}),
    [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace vadm
