// ZqMask.h
// Mask screens.
//
// So far the module's state record, its start and end, and the calls the
// window code makes; the mask screen itself comes later.

#ifndef ZQ_MASK_H
#define ZQ_MASK_H

#include "ZqMemImg.h"

#include <stdint.h>

// The mask module's state.
struct MaskStateRecord
{
	int32_t Started;
	int32_t Width;
	int32_t Height;
	uint8_t *Buffer;         // one mask value per pixel, Pitch x Height bytes
	int32_t Pitch;
	int32_t Reverse;         // 1: drawing passes where the mask is not 0
	int32_t Created;
	int32_t UseFlag;         // the caller's switch
	int32_t InEffect;        // use and created flags both set
	int32_t Nesting;
	int32_t Pending;
	int32_t SoftImageCreated;
	MEMIMG SoftImage;
};

extern MaskStateRecord MaskState;

// 0, or -1 when already started / not started.
int Mask_InitializeSystem(void);
int Mask_TerminateSystem(void);
// The use flag.
int Mask_IsScreenInUse(void);
// -1 when no mask screen exists.
int SetMaskScreenEnabled(int flag);

#endif
