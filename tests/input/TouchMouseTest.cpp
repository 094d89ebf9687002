// The touch rings and the main touch point, and the mouse logs that the
// window procedure feeds.

#include "ZqLib.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace
{

class TouchTest : public testing::Test
{
protected:
	InputStateRecord *state = Input_GetState();

	void SetUp() override
	{
		Mem_Fill(&state->Touch, 0, sizeof(state->Touch));
		state->TouchHistoryStart = state->TouchHistoryCount = 0;
		state->TouchAppearedStart = state->TouchAppearedCount = 0;
		state->TouchVanishedStart = state->TouchVanishedCount = 0;
		state->MainPointDevice = state->MainPointId = state->MainPointIndex = -1;
	}

	// A batch of points (id, x = id * 10, y = id * 20) stamped with `time`.
	static TouchInputRecord Batch(std::initializer_list<int> ids, uint64_t time = 0)
	{
		TouchInputRecord record = {};
		record.Time = time;
		for (int id : ids)
		{
			TouchPoint &point = record.Points[record.PointCount++];
			point.Id = id;
			point.X = id * 10;
			point.Y = id * 20;
		}
		return record;
	}

	static std::vector<int> Ids(const TouchPoint *ring, int32_t start, int32_t count)
	{
		std::vector<int> ids;
		for (int32_t i = 0; i < count; i++)
			ids.push_back(ring[(start + i) % INPUT_TOUCH_RING].Id);
		return ids;
	}

	std::vector<int> Appeared()
	{
		return Ids(state->TouchAppeared, state->TouchAppearedStart, state->TouchAppearedCount);
	}

	std::vector<int> Vanished()
	{
		return Ids(state->TouchVanished, state->TouchVanishedStart, state->TouchVanishedCount);
	}
};

TEST_F(TouchTest, FirstBatchAppearsWholeAndLaterBatchesCompareIds)
{
	TouchInputRecord first = Batch({4, 7});
	Input_AddTouchRecord(&first);
	EXPECT_EQ(Appeared(), (std::vector<int>{4, 7}));
	EXPECT_EQ(Vanished(), std::vector<int>{});
	EXPECT_EQ(Input_GetTouchCount(), 2);
	EXPECT_EQ(state->MainPointId, 4);
	EXPECT_EQ(state->MainPointIndex, 0);

	// 4 moves, 7 lifts, 9 lands: matched by id alone.
	TouchInputRecord second = Batch({9, 4});
	second.Points[1].X = 555;
	Input_AddTouchRecord(&second);
	EXPECT_EQ(Appeared(), (std::vector<int>{4, 7, 9}));
	EXPECT_EQ(Vanished(), std::vector<int>{7});
	EXPECT_EQ(state->MainPointId, 4);
	EXPECT_EQ(state->MainPointIndex, 1); // the main point keeps its id, found at its new index

	int x = 0, y = 0, id = 0, device = -5, extra = -5;
	EXPECT_EQ(Input_GetTouchPoint(1, &x, &y, &id, &device, &extra), 0);
	EXPECT_EQ(x, 555);
	EXPECT_EQ(y, 80);
	EXPECT_EQ(id, 4);
	EXPECT_EQ(device, 0);
	EXPECT_EQ(extra, 0);
	EXPECT_EQ(Input_GetTouchPoint(0, &x, nullptr, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(x, 90);

	// The main point lifted: the first point of the batch takes over.
	TouchInputRecord third = Batch({9});
	Input_AddTouchRecord(&third);
	EXPECT_EQ(state->MainPointId, 9);
	EXPECT_EQ(state->MainPointIndex, 0);
	EXPECT_EQ(Vanished(), (std::vector<int>{7, 4}));
}

TEST_F(TouchTest, EmptyBatchClearsTheMainPointAndTheCount)
{
	TouchInputRecord first = Batch({1, 2});
	Input_AddTouchRecord(&first);
	TouchInputRecord empty = Batch({});
	Input_AddTouchRecord(&empty);
	EXPECT_EQ(Input_GetTouchCount(), 0);
	EXPECT_EQ(state->MainPointDevice, -1);
	EXPECT_EQ(state->MainPointId, -1);
	EXPECT_EQ(state->MainPointIndex, -1);
	EXPECT_EQ(Vanished(), (std::vector<int>{1, 2}));
	EXPECT_EQ(state->TouchHistoryCount, 2);

	// An index equal to the count writes nothing.
	int x = 1234;
	EXPECT_EQ(Input_GetTouchPoint(0, &x, &x, &x, &x, &x), -1);
	EXPECT_EQ(x, 1234);
	EXPECT_EQ(Input_GetTouchPoint(-1, &x, nullptr, nullptr, nullptr, nullptr), -1);

	// An empty first batch leaves the rings of points empty.
	SetUp();
	Input_AddTouchRecord(&empty);
	EXPECT_EQ(state->TouchHistoryCount, 1);
	EXPECT_EQ(Appeared(), std::vector<int>{});
}

TEST_F(TouchTest, FullRingsOverwriteTheOldestEntry)
{
	// 121 batches, each with a new point: the 121st overwrites the first.
	for (int i = 0; i < 121; i++)
	{
		TouchInputRecord batch = Batch({1000 + i}, (uint64_t)i * 1000);
		Input_AddTouchRecord(&batch);
	}
	EXPECT_EQ(state->TouchHistoryCount, 120);
	EXPECT_EQ(state->TouchHistoryStart, 1);
	EXPECT_EQ(state->TouchHistory[0].Time, 120000u);
	EXPECT_EQ(state->TouchHistory[1].Time, 1000u); // the oldest kept
	std::vector<int> appeared = Appeared();
	ASSERT_EQ(appeared.size(), 120u);
	EXPECT_EQ(appeared.front(), 1001);
	EXPECT_EQ(appeared.back(), 1120);
	std::vector<int> vanished = Vanished();
	ASSERT_EQ(vanished.size(), 120u);
	EXPECT_EQ(vanished.front(), 1000);
	EXPECT_EQ(vanished.back(), 1119);

	// A record claiming more than 16 points is read as 16.
	TouchInputRecord wide = Batch({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
	wide.PointCount = 40;
	Input_AddTouchRecord(&wide);
	EXPECT_EQ(Input_GetTouchCount(), 16);
}

class MouseLogTest : public testing::Test
{
protected:
	InputStateRecord *state = Input_GetState();

	void SetUp() override
	{
		state->ClickLogCount = 0;
		state->EventLogCount = 0;
		for (int i = 0; i < 3; i++)
			state->LastEntryValid[i] = 0;
	}

	struct Entry
	{
		int kind, button, x, y, synthesized;
		bool operator==(const Entry &other) const
		{
			return kind == other.kind && button == other.button && x == other.x && y == other.y &&
			       synthesized == other.synthesized;
		}
	};

	std::vector<Entry> Events()
	{
		std::vector<Entry> entries;
		for (int32_t i = 0; i < state->EventLogCount; i++)
		{
			const MouseLogEntry &e = state->EventLog[i];
			entries.push_back({e.Kind, e.Button, e.X, e.Y, e.Synthesized});
		}
		return entries;
	}
};

TEST_F(MouseLogTest, DoublePressGetsASynthesisedRelease)
{
	Input_LogMouseEvent(1, 10, 20, 0, 0);
	Input_LogMouseEvent(1, 11, 21, 0, 0); // pressed again without a release
	Input_LogMouseEvent(2, 5, 5, 1, 0);   // the right button's first event
	Input_LogMouseEvent(1, 12, 22, 1, 0);
	Input_LogMouseEvent(1, 13, 23, 1, 0); // released again
	std::vector<Entry> expected = {
		{0, 1, 10, 20, 0}, {1, 1, -100, -100, 1}, {0, 1, 11, 21, 0}, {1, 2, 5, 5, 0},
		{1, 1, 12, 22, 0}, {0, 1, -100, -100, 1}, {1, 1, 13, 23, 0},
	};
	EXPECT_TRUE(Events() == expected);
	EXPECT_EQ(state->LastEntry[0].Y, 23);
	EXPECT_EQ(state->LastEntry[1].Button, 2);
	EXPECT_EQ(state->LastEntryValid[2], 0);
}

TEST_F(MouseLogTest, EventAfterASynthesisedOneIsStillLogged)
{
	// The latest release is a synthesised one: the real release after it
	// needs no synthesised press in between, and is kept.
	Input_LogMouseEvent(4, 1, 1, 0, 0);
	Input_LogMouseEvent(4, -1, -1, 1, 1);
	Input_LogMouseEvent(4, 3, 3, 1, 0);
	std::vector<Entry> expected = {{0, 4, 1, 1, 0}, {1, 4, -1, -1, 1}, {1, 4, 3, 3, 0}};
	EXPECT_TRUE(Events() == expected);
	EXPECT_EQ(state->LastEntry[2].X, 3);
}

TEST_F(MouseLogTest, LogsHoldSixtyFourEntries)
{
	for (int i = 0; i < 70; i++)
	{
		Input_LogMouseClick(1, i, i);
		Input_LogMouseEvent(1, i, i, i % 2, 0);
	}
	EXPECT_EQ(state->ClickLogCount, 64);
	EXPECT_EQ(state->ClickLog[63].X, 63);
	EXPECT_EQ(state->ClickLog[0].Kind, 0);
	EXPECT_EQ(state->EventLogCount, 64);
	EXPECT_EQ(state->EventLog[63].X, 63); // the 65th event is dropped

	// A synthesised entry that fills the log ends the call there.
	SetUp();
	for (int i = 0; i < 63; i++)
		Input_LogMouseEvent(2, i, i, i % 2, 0);
	Input_LogMouseEvent(2, 99, 99, 0, 0); // the 63rd was a press: a release is synthesised first
	EXPECT_EQ(state->EventLogCount, 64);
	EXPECT_EQ(state->EventLog[63].Synthesized, 1);
}

} // namespace
