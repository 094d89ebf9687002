// ZqGraphicsLight.cpp
// Light handles and the lights handed to the device.

#include "ZqGraphics_.h"

#include "ZqGraphicsWin.h"
#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqMemory.h"
#include "ZqModel.h"
#include "ZqSoftImage.h"
#include "ZqSystemWin.h"
#include "ZqUseCLibOgg.h"
#include "ZqWinAPI.h"
#include "ZqWindow.h"

#include <stdint.h>

using namespace GraphicsPrivate;

// ---------------------------------------------------------------------------
// Lights

namespace
{

// Lights live in a table of records, and callers hold integers that combine a table index, a check
// id and the light type bits. Creating, deleting or switching lights only marks the table as
// changed. Light_RefreshDeviceLights later packs the enabled lights into consecutive device slots
// and sends those that differ from what the device last got.
const int32_t ZQ_LIGHT_TYPE_BITS = ZQ_HANDLETYPE_LIGHT << 26;
const int32_t ZQ_LIGHT_DEVICE_SLOTS = 256;

void MarkLightsChanged(void)
{
	GraphicsSystem.Lights.Changed = 1;
	GraphicsSystem.StateChanged = 1;
}

int32_t LightIndex(int light)
{
	return light & ZQ_HANDLE_INDEX_MASK;
}

void FreeLight(int32_t index)
{
	LightTable &table = GraphicsSystem.Lights;
	// Count drops first because the range update below tests it for zero. With lights at 0, 1 and
	// 3, deleting 3 moves UsedRange from 4 down to 2, skipping the hole at 2.
	table.Count--;
	Mem_Free(table.Records[index]);
	table.Records[index] = NULL;
	if (index == table.UsedRange - 1)
	{
		// The range ends one past the highest light still in use.
		if (table.Count == 0)
			table.UsedRange = 0;
		else
			while (table.UsedRange > 0 && table.Records[table.UsedRange - 1] == NULL)
				table.UsedRange--;
	}
	MarkLightsChanged();
}

} // namespace

LightRecord *Light_RecordFromHandle(int light)
{
	if (light < 0 || (light & ZQ_HANDLE_TYPE_MASK) != ZQ_LIGHT_TYPE_BITS)
		return NULL;
	int32_t index = LightIndex(light);
	if (index >= ZQ_LIGHT_MAX)
		return NULL;
	LightRecord *record = GraphicsSystem.Lights.Records[index];
	// The id in the handle must match the record's, so a handle kept after its light was deleted
	// is refused even when a newer light occupies the same index.
	if (record == NULL || (record->Id << ZQ_HANDLE_CHECK_SHIFT) != (light & ZQ_HANDLE_CHECK_MASK))
		return NULL;
	return record;
}

int Light_Create(void)
{
	LightTable &table = GraphicsSystem.Lights;
	int32_t index = table.UsedRange;
	// New lights go to the end of the range. Holes left by deleted lights are searched only once
	// the range has reached ZQ_LIGHT_MAX.
	if (index == ZQ_LIGHT_MAX)
	{
		for (index = 0; index < ZQ_LIGHT_MAX && table.Records[index] != NULL; index++)
		{
		}
		if (index == ZQ_LIGHT_MAX)
		{
			Log_AddTextUtf16(L"ライトの数が上限に達しているため作成できません\n");
			return -1;
		}
	}
	LightRecord *record = (LightRecord *)Mem_AllocZero(sizeof(LightRecord), __FILE__, __LINE__);
	if (record == NULL)
	{
		Log_AddTextUtf16(L"ライト用のメモリの確保に失敗しました\n");
		return -1;
	}
	table.Records[index] = record;

	LightParams &params = record->Params;
	params.Diffuse = FloatColor{1.0f, 1.0f, 1.0f, 1.0f};
	params.Specular = FloatColor{1.0f, 1.0f, 1.0f, 1.0f};
	params.Ambient = FloatColor{0.33f, 0.33f, 0.33f, 0.33f};
	params.Range = 2000.0f;
	params.Falloff = 1.0f;
	params.Attenuation0 = 0.1f;
	params.Theta = 2.0f;
	params.Phi = 2.0f;
	record->DeviceSlot = -1;

	record->Id = table.IdCounter;
	// Ids run from 0 to 254 and then start again at 0.
	table.IdCounter = table.IdCounter + 1 == 255 ? 0 : table.IdCounter + 1;
	record->Handle = index | (record->Id << ZQ_HANDLE_CHECK_SHIFT) | ZQ_LIGHT_TYPE_BITS;
	table.Count++;
	if (index == table.UsedRange)
		table.UsedRange++;

	record->Enabled = 1;
	record->Changed = 1;
	MarkLightsChanged();
	return record->Handle;
}

int Light_CreateDirectional(FloatVector direction)
{
	float squared = Math_DotProduct(&direction, &direction);
	// Written as a negated comparison so that a NaN length is refused along with zero. Testing
	// before Light_Create leaves nothing to undo.
	if (!(squared > 0.0f))
	{
		Log_AddTextUtf16(L"ライトの向きが長さ 0 のベクトルです\n");
		return -1;
	}
	int light = Light_Create();
	LightRecord *record = Light_RecordFromHandle(light);
	if (record == NULL)
		return -1;
	// The stored direction has length 1: (0, 3, 4) gives squared 25 and length 5, so (0, 0.6, 0.8)
	// is kept.
	float length = Math_SqrtF(squared);
	record->Params.Type = 3;
	record->Params.Direction = FloatVector{direction.x / length, direction.y / length, direction.z / length};
	return light;
}

int Light_Delete(int light)
{
	if (Light_RecordFromHandle(light) == NULL)
		return -1;
	FreeLight(LightIndex(light));
	return 0;
}

int Light_DeleteAllButDefault(void)
{
	LightTable &table = GraphicsSystem.Lights;
	for (int32_t index = 0; index < table.UsedRange; index++)
	{
		LightRecord *record = table.Records[index];
		// FreeLight may shrink UsedRange while this loop runs, but only when it frees the last
		// index, and then the loop is finished anyway.
		if (record != NULL && record->Handle != table.DefaultLight)
			FreeLight(index);
	}
	return 0;
}

int Light_RefreshDeviceLights(void)
{
	LightTable &table = GraphicsSystem.Lights;
	// Sent before the early return, so the device's lighting switch is set on every refresh, even
	// when no light has changed.
	Light_HardwareSetLighting(GraphicsSystem.LightingOff == 0 ? 1 : 0);
	if (!table.Changed && !table.ResendAll)
		return 0;

	int32_t previous = table.LastSlot;
	table.PackedCount = 0;
	table.LastSlot = -1;
	// Directional lights first, then spot lights, then point lights.
	static const int32_t typeOrder[3] = {3, 2, 1};
	for (int32_t type : typeOrder)
	{
		int32_t seen = 0;
		// Disabled lights count as seen too, so the scan stops as soon as every existing record
		// has been met.
		for (int32_t index = 0; index < ZQ_LIGHT_MAX && seen < table.Count; index++)
		{
			LightRecord *record = table.Records[index];
			if (record == NULL)
				continue;
			seen++;
			if (!record->Enabled || record->Params.Type != type)
				continue;
			int32_t slot = table.PackedCount;
			if (slot < ZQ_LIGHT_DEVICE_SLOTS)
				table.SlotMap[slot] = index;
			// A light is also resent when it moves. If the light in slot 0 goes away, the one from
			// slot 1 is packed into slot 0 and must be sent there.
			if (record->DeviceSlot != slot || record->Changed == 1 || table.ResendAll)
			{
				record->DeviceSlot = slot;
				record->Changed = 0;
				Light_HardwareSetLightState(slot, &record->Params);
				Light_HardwareSetLightEnable(slot, 1);
			}
			table.LastSlot = slot;
			table.PackedCount++;
		}
	}
	// Slots used last time but not now are switched off: with previous 3 and LastSlot 1, these are
	// slots 2 and 3. With no lights left, LastSlot is -1 and the loop starts at 0.
	for (int32_t slot = table.LastSlot + 1; slot <= previous; slot++)
		Light_HardwareSetLightEnable(slot, 0);

	table.Changed = 0;
	table.ResendAll = 0;
	GraphicsSystem.StateChanged = 1;
	ShadowMap_HardwareRefreshParams();
	return 0;
}

int SetLightingEnabled(int on)
{
	GraphicsSystem.LightingOff = on == 0 ? 1 : 0;
	Light_HardwareSetLighting(on);
	MarkLightsChanged();
	return 0;
}
