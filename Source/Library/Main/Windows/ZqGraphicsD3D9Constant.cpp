// ZqGraphicsD3D9Constant.cpp
// The shader-constant register store of the Direct3D 9 back end: four sets
// layered over the device's registers, each with its own values and its
// list of used ranges, and per register the set that owns it.

#include "ZqGraphicsD3D9.h"

#include "ZqLog.h"

#include <string.h>

// Keeps the shader constants of each set and works out the value every device register should
// show. A write stores its values in one set and, while that set is active, claims the registers
// no higher set owns; clearing hands them down to a lower set. Selecting sets rebuilds the owners
// from the used ranges of the active sets. These paths end in D3D9_ShaderConst_Upload, which
// gathers the owners' values, or takes the caller's, into the Sent copy and passes that to the
// device. D3D9_ShaderConst_Reset has to run first, since it marks the registers as unowned.
D3D9ShaderConstantArea D3D9ShaderConstants;

namespace
{

// Registers per constant type, indexed by the ZQ_D3D9_CONST type number, as is ElementSizes, so
// the two tables must stay in the same order. Element sizes are bytes: four 4-byte components make
// 16, a single BOOL makes 4.
const int RegisterCounts[ZQ_D3D9_CONST_TYPE_COUNT] = {256, 16, 16, 224, 16, 16};
const int ElementSizes[ZQ_D3D9_CONST_TYPE_COUNT] = {16, 16, 4, 16, 16, 4};

// An empty range passes, even one starting just past the last register. The count is compared with
// RegisterCounts[type] - first rather than added to first, so a huge count cannot overflow the
// sum.
bool RangeValid(int type, int set, int first, int count)
{
	if (type < 0 || type >= ZQ_D3D9_CONST_TYPE_COUNT || set < 0 || set >= ZQ_D3D9_CONST_SET_COUNT || first < 0 ||
	    count < 0 || first > RegisterCounts[type] || count > RegisterCounts[type] - first)
	{
		Log_AddTextUtf16(L"シェーダー定数の指定が範囲外です\n");
		return false;
	}
	return true;
}

// The value a register shows: its owner's, zero without one.
void GatherOwned(const D3D9ShaderConstantArea *area, int type, int first, int count, uint8_t *out)
{
	int size = ElementSizes[type];
	for (int r = first; r < first + count; r++)
	{
		uint8_t owner = area->Owner[type][r];
		uint8_t *dest = out + (size_t)(r - first) * size;
		if (owner == ZQ_D3D9_CONST_NO_OWNER)
			memset(dest, 0, size);
		else
			memcpy(dest, area->Sets[type][owner].Values + (size_t)r * size, size);
	}
}

// Counts are in registers, not bytes or components. The type must be checked beforehand, because a
// number without a case of its own lands in the pixel-shader BOOL call.
void Send(int type, int first, const void *values, int count)
{
	switch (type)
	{
	case ZQ_D3D9_CONST_VS_FLOAT:
		D3D9_Dev_SetVertexShaderConstantF(first, (const float *)values, count);
		break;
	case ZQ_D3D9_CONST_VS_INT:
		D3D9_Dev_SetVertexShaderConstantI(first, (const int *)values, count);
		break;
	case ZQ_D3D9_CONST_VS_BOOL:
		D3D9_Dev_SetVertexShaderConstantB(first, (const BOOL *)values, count);
		break;
	case ZQ_D3D9_CONST_PS_FLOAT:
		D3D9_Dev_SetPixelShaderConstantF(first, (const float *)values, count);
		break;
	case ZQ_D3D9_CONST_PS_INT:
		D3D9_Dev_SetPixelShaderConstantI(first, (const int *)values, count);
		break;
	default:
		D3D9_Dev_SetPixelShaderConstantB(first, (const BOOL *)values, count);
		break;
	}
}

} // namespace

int D3D9_ShaderConst_GetRegisterCount(int type)
{
	return type >= 0 && type < ZQ_D3D9_CONST_TYPE_COUNT ? RegisterCounts[type] : 0;
}

// The owner bytes are filled after the area is zeroed, since zero would name set 0 as owner. Set 0
// starts as the sole active one, and SelectedMask 1 says the same, which the early return in
// D3D9_ShaderConst_SelectSets relies on. Nothing is sent to the device.
int D3D9_ShaderConst_Reset(D3D9ShaderConstantArea *area)
{
	memset(area, 0, sizeof(*area));
	memset(area->Owner, ZQ_D3D9_CONST_NO_OWNER, sizeof(area->Owner));
	for (int type = 0; type < ZQ_D3D9_CONST_TYPE_COUNT; type++)
		for (int set = 0; set < ZQ_D3D9_CONST_SET_COUNT; set++)
		{
			area->Sets[type][set].RegisterCount = RegisterCounts[type];
			area->Sets[type][set].ElementSize = ElementSizes[type];
		}
	area->Active[0] = 1;
	area->SelectedMask = 1;
	return 0;
}

// Ranges are half-open [start, end), sorted and neither overlapping nor touching. The new list is
// built in a local array and copied back at the end, so a -1 for a full list leaves the old one
// intact.
int D3D9_ShaderConst_UpdateUseRanges(D3D9ConstantRanges *ranges, int add, int first, int count)
{
	if (count <= 0)
		return 0;
	int start = first, end = first + count;
	uint16_t result[ZQ_D3D9_CONST_MAX_RANGES][2];
	int n = 0;
	bool placed = false;
	for (int i = 0; i < ranges->Count; i++)
	{
		int a = ranges->Ranges[i][0], b = ranges->Ranges[i][1];
		if (add)
		{
			if (b < start || a > end)
			{
				// Disjoint and not touching: the new range goes before the
				// first range past it.
				if (a > end && !placed)
				{
					if (n == ZQ_D3D9_CONST_MAX_RANGES)
						return -1;
					result[n][0] = (uint16_t)start;
					result[n++][1] = (uint16_t)end;
					placed = true;
				}
				if (n == ZQ_D3D9_CONST_MAX_RANGES)
					return -1;
				result[n][0] = (uint16_t)a;
				result[n++][1] = (uint16_t)b;
			}
			else
			{
				// Overlapping or touching ranges are swallowed into the new one, which is stored
				// later. Adding 4..8 to {0,4},{8,12} grows it to 0..8, then 0..12, leaving the
				// single range {0,12}.
				start = a < start ? a : start;
				end = b > end ? b : end;
			}
			continue;
		}
		// Cutting: what is left of the range on each side.
		if (b <= start || a >= end)
		{
			if (n == ZQ_D3D9_CONST_MAX_RANGES)
				return -1;
			result[n][0] = (uint16_t)a;
			result[n++][1] = (uint16_t)b;
			continue;
		}
		if (a < start)
		{
			if (n == ZQ_D3D9_CONST_MAX_RANGES)
				return -1;
			result[n][0] = (uint16_t)a;
			result[n++][1] = (uint16_t)start;
		}
		// A cut inside a range leaves two pieces, so cutting can lengthen the list: taking 4..8
		// out of {0,12} gives {0,4} and {8,12}.
		if (b > end)
		{
			if (n == ZQ_D3D9_CONST_MAX_RANGES)
				return -1;
			result[n][0] = (uint16_t)end;
			result[n++][1] = (uint16_t)b;
		}
	}
	if (add && !placed)
	{
		if (n == ZQ_D3D9_CONST_MAX_RANGES)
			return -1;
		result[n][0] = (uint16_t)start;
		result[n++][1] = (uint16_t)end;
	}
	memcpy(ranges->Ranges, result, sizeof(result[0]) * n);
	ranges->Count = n;
	return 0;
}

int D3D9_ShaderConst_Write(D3D9ShaderConstantArea *area, int type, int set, int first, const void *values, int count,
                           int markUsed)
{
	if (!RangeValid(type, set, first, count))
		return -1;
	D3D9ConstantSet &record = area->Sets[type][set];
	// The range list is updated before any value is stored, so a full list rejects the write with
	// the set unchanged.
	if (markUsed && D3D9_ShaderConst_UpdateUseRanges(&record.Used, 1, first, count) < 0)
	{
		Log_AddTextUtf16(L"シェーダー定数の使用範囲リストが一杯です\n");
		return -1;
	}
	int size = ElementSizes[type];
	memcpy(record.Values + (size_t)first * size, values, (size_t)count * size);
	memset(record.Held + first, 1, count);
	// An inactive set just records the values; they reach the device once
	// D3D9_ShaderConst_SelectSets activates the set, provided their range was marked used.
	if (!area->Active[set])
		return 0;
	// If a higher set owns even one register of the run, the caller's values may not be sent as
	// they are. NULL then makes the upload gather each register from its owner.
	bool higherOwns = false;
	for (int r = first; r < first + count; r++)
	{
		uint8_t &owner = area->Owner[type][r];
		if (owner == ZQ_D3D9_CONST_NO_OWNER || owner <= set)
			owner = (uint8_t)set;
		else
			higherOwns = true;
	}
	D3D9_ShaderConst_Upload(area, type, first, higherOwns ? NULL : values, count);
	return 0;
}

int D3D9_ShaderConst_Clear(D3D9ShaderConstantArea *area, int type, int set, int first, int count)
{
	if (!RangeValid(type, set, first, count))
		return -1;
	D3D9ConstantSet &record = area->Sets[type][set];
	D3D9_ShaderConst_UpdateUseRanges(&record.Used, 0, first, count);
	memset(record.Held + first, 0, count);
	bool changed = false;
	for (int r = first; r < first + count; r++)
	{
		uint8_t &owner = area->Owner[type][r];
		if (owner != set)
			continue;
		owner = ZQ_D3D9_CONST_NO_OWNER;
		// The search goes downwards, so the nearest lower set holding a value takes over. With
		// none, the register stays unowned and is uploaded as zero.
		for (int lower = set - 1; lower >= 0; lower--)
			if (area->Sets[type][lower].Held[r])
			{
				owner = (uint8_t)lower;
				break;
			}
		changed = true;
	}
	if (changed)
		D3D9_ShaderConst_Upload(area, type, first, NULL, count);
	return 0;
}

int D3D9_ShaderConst_SelectSets(D3D9ShaderConstantArea *area, int mask)
{
	// Without a device the mask is not recorded, so the same call made later still takes effect.
	if (D3D9Platform.Device == NULL)
		return -1;
	if (mask == area->SelectedMask)
		return 0;
	area->SelectedMask = mask;
	for (int set = 0; set < ZQ_D3D9_CONST_SET_COUNT; set++)
		area->Active[set] = (mask >> set) & 1;
	for (int type = 0; type < ZQ_D3D9_CONST_TYPE_COUNT; type++)
	{
		uint8_t owners[ZQ_D3D9_CONST_MAX_REGISTERS];
		memset(owners, ZQ_D3D9_CONST_NO_OWNER, sizeof(owners));
		// Sets are laid down in ascending order, so where used ranges overlap the higher set
		// overwrites the lower one's number.
		for (int set = 0; set < ZQ_D3D9_CONST_SET_COUNT; set++)
		{
			if (!area->Active[set])
				continue;
			const D3D9ConstantRanges &used = area->Sets[type][set].Used;
			for (int i = 0; i < used.Count; i++)
				memset(owners + used.Ranges[i][0], set, used.Ranges[i][1] - used.Ranges[i][0]);
		}
		int registers = RegisterCounts[type];
		bool moved[ZQ_D3D9_CONST_MAX_REGISTERS];
		for (int r = 0; r < registers; r++)
			moved[r] = owners[r] != ZQ_D3D9_CONST_NO_OWNER && owners[r] != area->Owner[type][r];
		// The new owners must be in place before the uploads below, because GatherOwned reads
		// them.
		memcpy(area->Owner[type], owners, registers);
		for (int r = 0; r < registers;)
		{
			if (!moved[r])
			{
				r++;
				continue;
			}
			// Neighbouring moved registers go out in one call: moves at 4, 5 and 6 become one
			// upload of three registers from 4.
			int end = r;
			while (end < registers && moved[end])
				end++;
			D3D9_ShaderConst_Upload(area, type, r, NULL, end - r);
			r = end;
		}
	}
	return 0;
}

int D3D9_ShaderConst_Upload(D3D9ShaderConstantArea *area, int type, int first, const void *values, int count)
{
	if (D3D9Platform.Device == NULL)
		return -1;
	if (type < 0 || type >= ZQ_D3D9_CONST_TYPE_COUNT || first < 0 || count <= 0 ||
	    count > RegisterCounts[type] - first)
		return 0;
	int size = ElementSizes[type];
	// Sent mirrors what the device was last given, at the same register offsets, and also serves
	// as the buffer handed to the device call.
	uint8_t *sent = area->Sent[type] + (size_t)first * size;
	if (values == NULL)
		GatherOwned(area, type, first, count, sent);
	else
		memcpy(sent, values, (size_t)count * size);
	Send(type, first, sent, count);
	return 0;
}
