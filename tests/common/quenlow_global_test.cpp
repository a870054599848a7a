// SPDX-License-Identifier: MIT
#include "common/quenlow_global.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/event_sinks.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;

// Checks which texts EventReport hands to the installed sink, and with what source and type. The
// text reported last is remembered by CQuenlowGlobal for all callers together, and a report equal
// to it is dropped. The fixture installs its own sink before each test and takes it out
// afterwards, and the tests rely on that memory being empty when they begin. The crash test works
// without the fixture, because it needs a sink that throws.
class EventReportTest : public ::testing::Test {
protected:
    void SetUp() override { CQuenlowGlobal::SetEventSink(&sink); }
    void TearDown() override { CQuenlowGlobal::SetEventSink(nullptr); }
    void Report(const char16_t* text) { CQuenlowGlobal::EventReport(text, kEventInformation); }
    test::CMemoryEventSink sink;
};

TEST_F(EventReportTest, OnlyImmediateRepeatsAreDropped) {
    Report(u"A");
    Report(u"A");
    Report(u"B");
    Report(u"A");
    Report(u"HandleDetect");
    Report(u"HandleDetect");
    Report(u"canReceive");
    Report(u"HandleDetect");
    EXPECT_THAT(sink.Texts(),
                ElementsAre(u"A", u"B", u"A", u"HandleDetect", u"canReceive", u"HandleDetect"));
}

// The memory starts as an empty text, so the first empty report counts as a repeat and is dropped.
// Once "x" has replaced it, the same empty text is written.
TEST_F(EventReportTest, FirstEmptyTextEqualsTheInitialMemory) {
    Report(u"");
    Report(u"x");
    Report(u"");
    EXPECT_THAT(sink.Texts(), ElementsAre(u"x", u""));
}

TEST_F(EventReportTest, CaseAndTrailingSpaceMakeDifferentTexts) {
    Report(u"vaildMark");
    Report(u"VaildMark");
    Report(u"VaildMark ");
    EXPECT_THAT(sink.Texts(), ElementsAre(u"vaildMark", u"VaildMark", u"VaildMark "));
}

// Null is neither written nor remembered: the second "A" is still compared with the first and
// dropped.
TEST_F(EventReportTest, NullChangesNothing) {
    Report(u"A");
    Report(nullptr);
    Report(u"A");
    EXPECT_THAT(sink.Texts(), ElementsAre(u"A"));
}

TEST_F(EventReportTest, EventsCarrySourceAndTheTypeTheCallerDeclares) {
    Report(u"sendtoAll");
    CQuenlowGlobal::EventReport(u"typed", 2);
    const auto events = sink.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].source, u"QuenlowService");
    EXPECT_EQ(events[0].type, 4);
    EXPECT_EQ(events[1].source, u"QuenlowService");
    EXPECT_EQ(events[1].type, 2);
}

TEST_F(EventReportTest, ThreadsShareOneRepeatMemory) {
    // Alternating texts from many threads: every event written must differ from the one
    // written just before it, whatever the interleaving.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this, t] {
            // Adding t makes neighbouring threads start with opposite texts. Comparing with the
            // last text and writing the new one must be one step under a lock, or two threads
            // could both pass the comparison and write the same text in a row.
            for (int i = 0; i < 500; ++i) Report((i + t) % 2 ? u"even" : u"odd");
        });
    }
    for (auto& thread : threads) thread.join();
    const auto texts = sink.Texts();
    ASSERT_FALSE(texts.empty());
    for (std::size_t i = 1; i < texts.size(); ++i) ASSERT_NE(texts[i], texts[i - 1]) << i;
}

// A sink that runs out of memory for its first `failures` events.
class CStarvedSink final : public platform::IEventSink {
public:
    explicit CStarvedSink(int failures) : failuresLeft(failures) {}
    void WriteEvent(std::u16string_view source, std::uint16_t type,
                    std::u16string_view text) override {
        if (failuresLeft > 0) {
            --failuresLeft;
            throw std::bad_alloc();
        }
        kept.WriteEvent(source, type, text);
    }
    // Counts write attempts, not reports: a report whose crash message fails too uses up two.
    int failuresLeft;
    test::CMemoryEventSink kept;
};

// With one failure, the first call loses "first" but writes the crash text, and the second call
// then writes "first". With two, the crash text is lost as well, and the second call still writes
// "first", so a lost text does not count as a repeat.
TEST(EventReportCrash, OutOfMemoryIsReportedOnceAndNeverEscapes) {
    struct Case {
        int failures;
        std::vector<std::u16string> expected;
    };
    const std::u16string crash =
        u"CQuenlowGlobal::EventReport(LPCWSTR pchrMsg, WORD eventType) crash";
    const Case cases[] = {
        // The crash report gets through and becomes the last text, so "first" is no repeat.
        // Reported as information whatever type the failed call declared.
        {1, {crash, u"first", u"after"}},
        // The crash report fails too: it is not reported again.
        {2, {u"first", u"after"}},
        {100, {}},
    };
    for (const auto& c : cases) {
        CStarvedSink sink(c.failures);
        CQuenlowGlobal::SetEventSink(&sink);
        EXPECT_NO_THROW(CQuenlowGlobal::EventReport(u"first", 2));
        EXPECT_NO_THROW(CQuenlowGlobal::EventReport(u"first", 2));
        if (c.failures < 100) sink.failuresLeft = 0;
        CQuenlowGlobal::EventReport(u"after", kEventInformation);
        EXPECT_EQ(sink.kept.Texts(), c.expected) << c.failures;
        for (const auto& event : sink.kept.Events()) {
            EXPECT_EQ(event.type, event.text == u"first" ? 2 : kEventInformation) << c.failures;
        }
        // The sink ends with this pass of the loop, so the global pointer to it must be cleared
        // first.
        CQuenlowGlobal::SetEventSink(nullptr);
    }
}

}  // namespace
}  // namespace korvane
