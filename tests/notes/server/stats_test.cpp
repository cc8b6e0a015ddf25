// Platform statistics: counting as the mail pipeline does, listing by
// facility, deletion and reset.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "notes/server/show_stat.h"
#include "platform/stats.h"
#include "platform/status.h"

namespace {

using namespace notes;

// ST_ADDITIVE makes each update add to the stored value, and ST_RESETTABLE lets StatReset set it
// back to zero.
constexpr WORD kPipelineFlags = ST_ADDITIVE | ST_RESETTABLE;  // the add-in's flags 3

// Gathers one formatted line per statistic while StatEnum walks the list.
struct Listed {
    std::vector<std::string> lines;
};

// StatEnum callback: it expects only VT_LONG values and formats each as "facility.name = value".
// Returning NOERROR lets the walk continue.
STATUS Collect(void* context, const char* facility, const char* name, WORD type,
               const void* value) {
    EXPECT_EQ(type, VT_LONG);
    auto* listed = static_cast<Listed*>(context);
    listed->lines.push_back(std::string(facility) + "." + name + " = " +
                            std::to_string(*static_cast<const std::int32_t*>(value)));
    return NOERROR;
}

std::vector<std::string> List(const char* facility) {
    Listed listed;
    EXPECT_EQ(StatEnum(facility, Collect, &listed), NOERROR);
    return listed.lines;
}

class StatsTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // The statistics outlive a single test, so every entry under the two facilities used here
        // is deleted.
        for (const char* facility : {"LMS", "Other"}) {
            for (const std::string& line : List(facility)) {
                const auto dot = line.find('.');
                const auto eq = line.find(" = ");
                // The name is the text between the first dot and " = ". For
                // "LMS.Processes.Router.Total = 1" the dot is at index 3, which yields
                // "Processes.Router.Total".
                StatDelete(facility, line.substr(dot + 1, eq - dot - 1).c_str());
            }
        }
    }
    static void Add(const char* facility, const char* name, std::int32_t value,
                    WORD flags = kPipelineFlags) {
        ASSERT_EQ(StatUpdate(facility, name, flags, VT_LONG, &value), NOERROR);
    }
    static std::int32_t Value(const char* facility, const char* name) {
        // Starting at -1 makes a failed query visible in the returned value.
        std::int32_t value = -1;
        EXPECT_EQ(StatQueryLong(facility, name, &value), NOERROR);
        return value;
    }
};

TEST_F(StatsTest, CreatingWithZeroThenCounting) {
    Add("LMS", "Total", 0);
    Add("LMS", "Processes.Router.Total", 0);
    EXPECT_EQ(Value("LMS", "Total"), 0);
    Add("LMS", "Processes.Router.Total", 1);
    Add("LMS", "Total", 1);
    Add("LMS", "Total", 1);
    EXPECT_EQ(Value("LMS", "Total"), 2);
    // Creating again (a second load of the add-in) keeps the global count.
    Add("LMS", "Total", 0);
    EXPECT_EQ(Value("LMS", "Total"), 2);
    // Without ST_ADDITIVE the value is replaced.
    Add("LMS", "Total", 40, 0);
    EXPECT_EQ(Value("LMS", "Total"), 40);
}

TEST_F(StatsTest, ListsOneFacilityInNameOrder) {
    Add("LMS", "Total", 3);
    Add("LMS", "Processed", 1);
    Add("Other", "Thing", 9);
    // Lines come back sorted by name, so "Processed" comes before "Total". The "Other" facility is
    // excluded.
    EXPECT_EQ(List("LMS"), (std::vector<std::string>{"LMS.Processed = 1", "LMS.Total = 3"}));
    // A null facility lists every facility, so at least the three entries added here appear.
    const auto all = List(nullptr);
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(List("Nobody"), std::vector<std::string>{});
    // ShowStatistics ends each line with a newline and returns an empty string for an unknown
    // facility.
    EXPECT_EQ(notes::server::ShowStatistics("LMS"), "LMS.Processed = 1\nLMS.Total = 3\n");
    EXPECT_EQ(notes::server::ShowStatistics("Nobody"), "");
}

TEST_F(StatsTest, EnumerationStopsOnCallbackStatusAndToleratesChanges) {
    Add("LMS", "A", 1);
    Add("LMS", "B", 1);
    int calls = 0;
    auto stop_first = [](void* context, const char*, const char* name, WORD,
                         const void*) -> STATUS {
        ++*static_cast<int*>(context);
        StatDelete("LMS", name);  // changing the set from inside the walk
        return ERR_NOT_FOUND;
    };
    // A is visited first and deleted inside the callback. The callback's status ends the walk
    // after one call, StatEnum returns that status, and B is left alone.
    EXPECT_EQ(StatEnum("LMS", stop_first, &calls), ERR_NOT_FOUND);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(List("LMS"), std::vector<std::string>{"LMS.B = 1"});
}

TEST_F(StatsTest, DeleteAndReset) {
    Add("LMS", "Kept", 5, ST_ADDITIVE);
    Add("LMS", "Reset", 5);
    // A null name resets every resettable statistic in the facility. Kept lacks ST_RESETTABLE, so
    // it keeps its 5.
    ASSERT_EQ(StatReset("LMS", nullptr), NOERROR);
    EXPECT_EQ(Value("LMS", "Kept"), 5);
    EXPECT_EQ(Value("LMS", "Reset"), 0);

    EXPECT_EQ(StatDelete("LMS", "Kept"), NOERROR);
    // A second delete of the same name, and a query of it, both report that it is not found.
    EXPECT_EQ(StatDelete("LMS", "Kept"), ERR_STAT_NOT_FOUND);
    std::int32_t value = 0;
    EXPECT_EQ(StatQueryLong("LMS", "Kept", &value), ERR_STAT_NOT_FOUND);
}

TEST_F(StatsTest, RefusesBadArguments) {
    std::int32_t one = 1;
    // Refused arguments are a null facility, an empty name, a null value, an unknown value type, a
    // name one byte over kMaxStatNameBytes, and a null callback.
    EXPECT_EQ(StatUpdate(nullptr, "X", 0, VT_LONG, &one), ERR_BAD_PARAM);
    EXPECT_EQ(StatUpdate("LMS", "", 0, VT_LONG, &one), ERR_BAD_PARAM);
    EXPECT_EQ(StatUpdate("LMS", "X", 0, VT_LONG, nullptr), ERR_BAD_PARAM);
    EXPECT_EQ(StatUpdate("LMS", "X", 0, 0x7777, &one), ERR_BAD_PARAM);
    const std::string too_long(kMaxStatNameBytes + 1, 'n');
    EXPECT_EQ(StatUpdate("LMS", too_long.c_str(), 0, VT_LONG, &one), ERR_BAD_PARAM);
    EXPECT_EQ(StatEnum("LMS", nullptr, nullptr), ERR_BAD_PARAM);
}

TEST_F(StatsTest, ConcurrentCountsAreExactAndWrap) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i) {
                Add("LMS", "Total", 1);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Four threads each adding 1 two thousand times must give exactly 8000.
    EXPECT_EQ(Value("LMS", "Total"), 8000);

    Add("LMS", "Big", INT32_MAX, 0);
    // Adding 1 to INT32_MAX wraps to INT32_MIN instead of saturating.
    Add("LMS", "Big", 1);
    EXPECT_EQ(Value("LMS", "Big"), INT32_MIN);
}

}  // namespace
