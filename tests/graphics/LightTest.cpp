// LightTest.cpp
// The light table: packing enabled lights into device slots, directional
// first, sending only what changed; handles, ids and the used range.

#include "GraphicsTestUtil.h"

#include "ZqTestLog.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{

// Unlike GraphicsSuiteTest, this starts and ends the library around each test, so every test
// begins with a table that holds just the default light and no test sees another's lights.
class LightTest : public testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_EQ(0, GraphicsTest_Start());
		// Starting the library may leave calls in the record; clearing it lets a test count from
		// zero.
		StandIn_Clear();
	}

	void TearDown() override
	{
		// Back to software before the library ends, because a test may have selected Direct3D 9 by
		// hand with no device behind it.
		GraphicsApiKind = ZQ_GRAPHICSAPI_SOFTWARE;
		EXPECT_EQ(0, TerminateLibrary());
		// Ending the library must free every light, the default one included.
		EXPECT_EQ(0, GraphicsSystem.Lights.Count);
	}

	// The light calls since the last clear, as "state slot index",
	// "enable slot on" and "lighting on", with the light's table index.
	static std::vector<std::string> LightCalls(void)
	{
		std::vector<std::string> calls;
		for (int32_t i = 0; i < StandIn_GetCount(); i++)
		{
			std::string name = StandIn_GetName(i);
			int32_t count = 0;
			const uint64_t *values = StandIn_GetValues(i, &count);
			if (name == "D3D9_Hardware_SetLighting")
				calls.push_back("lighting " + std::to_string((int)values[0]));
			else if (name == "D3D9_Hardware_SetLightEnable")
				calls.push_back("enable " + std::to_string((int)values[0]) + " " + std::to_string((int)values[1]));
			else if (name == "D3D9_Hardware_SetLightState")
			{
				// The state call carries the address of the light's Params, so the light is found
				// by comparing that address with each record in the used range. An address that
				// matches no record shows up as "light -1".
				int index = -1;
				for (int k = 0; k < GraphicsSystem.Lights.UsedRange; k++)
					if (GraphicsSystem.Lights.Records[k] != NULL &&
					    (uint64_t)(uintptr_t)&GraphicsSystem.Lights.Records[k]->Params == values[1])
						index = k;
				calls.push_back("state " + std::to_string((int)values[0]) + " light " + std::to_string(index));
			}
		}
		return calls;
	}
};

// Goes by table index, past the handle check, so tests can write Params without the library's
// setters. The entry of a deleted light is NULL.
LightRecord *Record(int index)
{
	return GraphicsSystem.Lights.Records[index];
}

TEST_F(LightTest, PackingSendsOnlyWhatChanged)
{
	GraphicsApiKind = ZQ_GRAPHICSAPI_D3D9;
	LightTable &table = GraphicsSystem.Lights;
	// The steps build on each other: each starts from the table and slots the previous one left,
	// so their order matters.
	struct Step
	{
		const char *Name;
		std::function<void()> Change;
		std::vector<std::string> Calls;
		std::vector<int> SlotMap;
	} steps[] = {
		{"the default light goes to slot 0", [] {}, {"lighting 1", "state 0 light 0", "enable 0 1"}, {0}},
		{"then only the switch", [] {}, {"lighting 1"}, {0}},
		{"by type, then by index; a light without a type is never packed",
		 [] {
			 // The default light holds index 0, so these get 1 to 5. Light 1 gets no type and is
			 // missing from the slot map. Type 3 is packed before 2 and 2 before 1, giving 2, 5,
			 // 3, 4 after the default light, whose slot is not sent again.
			 for (int i = 1; i <= 5; i++)
				 ASSERT_GE(Light_Create(), 0);
			 Record(2)->Params.Type = 3;
			 Record(3)->Params.Type = 2;
			 Record(4)->Params.Type = 1;
			 Record(5)->Params.Type = 3;
		 },
		 {"lighting 1", "state 1 light 2", "enable 1 1", "state 2 light 5", "enable 2 1", "state 3 light 3",
		  "enable 3 1", "state 4 light 4", "enable 4 1"},
		 {0, 2, 5, 3, 4}},
		{"deleting slot 0 moves the others up and disables the last slot",
		 [] { ASSERT_EQ(0, Light_Delete(GraphicsSystem.Lights.DefaultLight)); },
		 {"lighting 1", "state 0 light 2", "enable 0 1", "state 1 light 5", "enable 1 1", "state 2 light 3",
		  "enable 2 1", "state 3 light 4", "enable 3 1", "enable 4 0"},
		 {2, 5, 3, 4}},
		{"a changed light alone",
		 [] {
			 // A direct write to Params marks nothing, so both the light's flag and the table's
			 // are set by hand. Light 3 sits in slot 2, and just that slot is sent.
			 Record(3)->Params.Range = 50.0f;
			 Record(3)->Changed = 1;
			 GraphicsSystem.Lights.Changed = 1;
		 },
		 {"lighting 1", "state 2 light 3", "enable 2 1"},
		 {2, 5, 3, 4}},
		{"after a device re-creation everything",
		 [] { GraphicsSystem.Lights.ResendAll = 1; },
		 {"lighting 1", "state 0 light 2", "enable 0 1", "state 1 light 5", "enable 1 1", "state 2 light 3",
		  "enable 2 1", "state 3 light 4", "enable 3 1"},
		 {2, 5, 3, 4}},
		{"lighting off", [] { SetLightingEnabled(0); }, {"lighting 0"}, {2, 5, 3, 4}},
	};
	for (const Step &step : steps)
	{
		SCOPED_TRACE(step.Name);
		step.Change();
		// Cleared after the change, so calls made by the change itself stay out and just those of
		// the refresh are compared.
		StandIn_Clear();
		ASSERT_EQ(0, Light_RefreshDeviceLights());
		EXPECT_EQ(step.Calls, LightCalls());
		EXPECT_EQ((int)step.SlotMap.size(), table.PackedCount);
		// LastSlot is the highest slot in use. When five packed lights become four it falls from 4
		// to 3, and slot 4 gets the "enable 4 0".
		EXPECT_EQ((int)step.SlotMap.size() - 1, table.LastSlot);
		for (size_t slot = 0; slot < step.SlotMap.size(); slot++)
			EXPECT_EQ(step.SlotMap[slot], table.SlotMap[slot]) << slot;
		// The refresh must take both flags down, or the next step would send lights again.
		EXPECT_EQ(0, table.Changed);
		EXPECT_EQ(0, table.ResendAll);
	}
}

TEST_F(LightTest, HandlesIdsAndTheUsedRange)
{
	LightTable &table = GraphicsSystem.Lights;
	ASSERT_EQ(1, table.Count);
	int first = Light_Create();
	ASSERT_GE(first, 0);
	// A handle carries its type in the five bits from bit 26 and the table index in its low bits.
	// The default light has index 0, so the first new one has 1.
	EXPECT_EQ(ZQ_HANDLETYPE_LIGHT, (first >> 26) & 31);
	EXPECT_EQ(1, first & ZQ_HANDLE_INDEX_MASK);
	int firstId = Light_RecordFromHandle(first)->Id;

	// 255 creations later the id comes round again.
	std::vector<int> lights = {first};
	for (int i = 0; i < 255; i++)
		lights.push_back(Light_Create());
	EXPECT_EQ(firstId, Light_RecordFromHandle(lights[255])->Id);
	// The last of the 256 new lights has index 256, and the range is one past the highest index
	// used.
	EXPECT_EQ(257, table.UsedRange);

	// Deleting the highest light moves the range down past free entries.
	ASSERT_EQ(0, Light_Delete(lights[254]));
	// Index 255 is freed while 256 is still in use, so the range cannot shrink yet.
	EXPECT_EQ(257, table.UsedRange);
	ASSERT_EQ(0, Light_Delete(lights[255]));
	// With 256 gone too, the range skips the free 255 and ends after 254.
	EXPECT_EQ(255, table.UsedRange);
	EXPECT_EQ(-1, Light_Delete(lights[255])) << "a stale handle";
	// The index still names a living light; the missing type bits alone must get the handle
	// refused.
	EXPECT_EQ(-1, Light_Delete(lights[3] & ~ZQ_HANDLE_TYPE_MASK)) << "another type";
	EXPECT_EQ(-1, Light_Delete(-1));

	// The last light gone, the range is empty.
	ASSERT_EQ(0, Light_DeleteAllButDefault());
	EXPECT_EQ(1, table.Count);
	EXPECT_EQ(1, table.UsedRange);
	ASSERT_EQ(0, Light_Delete(table.DefaultLight));
	EXPECT_EQ(0, table.UsedRange);
}

TEST_F(LightTest, FullTableAndZeroDirectionAreRefused)
{
	LightTable &table = GraphicsSystem.Lights;
	// The log is searched from this mark on, so messages from starting the library cannot satisfy
	// the check.
	size_t mark = TestLog_Mark();
	EXPECT_EQ(-1, Light_CreateDirectional(FloatVector{0.0f, 0.0f, 0.0f}));
	EXPECT_EQ(1, table.Count);
	EXPECT_NE(std::string::npos, TestLog_Since(mark).find("ライトの向きが長さ 0 のベクトルです"));

	while (table.Count < ZQ_LIGHT_MAX)
		ASSERT_GE(Light_Create(), 0);
	// A free entry below the range is found again.
	ASSERT_EQ(0, Light_Delete(table.Records[7]->Handle));
	// Entry 7 is the only free one in a full table, so the search has to come back to it.
	int again = Light_Create();
	EXPECT_EQ(7, again & ZQ_HANDLE_INDEX_MASK);
	mark = TestLog_Mark();
	EXPECT_EQ(-1, Light_Create());
	// The direction is valid here, so the refusal can come only from the full table.
	EXPECT_EQ(-1, Light_CreateDirectional(FloatVector{0.0f, 1.0f, 0.0f}));
	EXPECT_EQ(ZQ_LIGHT_MAX, table.Count);
	EXPECT_NE(std::string::npos, TestLog_Since(mark).find("ライトの数が上限に達しているため作成できません"));
}

} // namespace
