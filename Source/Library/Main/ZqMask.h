// ZqMask.h
// Mask screens.
//
// The mask screen is a plane of one byte per pixel laid over the draw
// screen. While masked drawing is in effect, every drawing function's output
// reaches the draw screen only where the mask value is 0 (with the reverse
// flag: only where it is not 0). Each draw is bracketed by
// Mask_BeginMaskedDraw, which copies the draw screen under the primitive
// into a work image that the primitive is then drawn into, and
// Mask_EndMaskedDraw, which copies the work image back through the mask.
// With a Direct3D back end the work image and the mask are textures, made
// and used by the back end's mask halves; without one the work image is a
// MEMIMG and the copy is done here.
//
// Everything runs on the main thread; the module takes no lock.

#ifndef ZQ_MASK_H
#define ZQ_MASK_H

#include "ZqHandle.h"
#include "ZqMemImg.h"

#include <stdint.h>

// The mask module's state.
struct MaskStateRecord
{
	int32_t Started;
	int32_t Width;
	int32_t Height;
	uint8_t *Buffer;         // one mask value per pixel, Pitch x Height bytes
	int32_t Pitch;           // the width rounded up to a multiple of 4
	int32_t Reverse;         // 1: drawing passes where the mask is not 0
	int32_t Created;         // a mask screen was made for the caller; survives a device loss
	int32_t UseFlag;         // the caller's switch
	int32_t InEffect;        // use and created flags both set
	int32_t Nesting;         // open Mask_BeginMaskedDraw calls
	int32_t Pending;         // the masked draw a model draw left open
	int32_t SoftImageCreated;
	MEMIMG SoftImage;        // the software work image, in the screen's pixel kind
};

extern MaskStateRecord MaskState;

// The record of a "Mask" handle.
struct MaskRecord
{
	HandleHeader Header;
	void *Data;
};

// 0, or -1 when already started / not started.
int Mask_InitializeSystem(void);
int Mask_TerminateSystem(void);
// The handle manager's result of deleting every Mask handle; -1 when not
// started.
int Mask_DeleteAllHandles(void);
// The delete hook of the Mask type: frees the record's data block.
int Mask_FreeRecordData(HandleHeader *record);

// With create set, makes the mask screen width x height, or grows an
// existing one to cover that size (a smaller size never shrinks it; new
// parts hold 0). 0; -1, with masked drawing no longer in effect when no
// buffer is left, when memory or a device object cannot be had.
int Mask_PrepareScreen(int create, int width, int height);
// Frees the mask screen and switches masked drawing off; -1 when not
// started.
int Mask_DeleteScreen(void);
// Frees the buffer, the work image and the device objects but keeps the
// created and use flags (device loss); 0.
int Mask_FreeScreenSurface(void);
// Makes the mask screen again at the draw screen's size after a device
// restore, all values 0; -1 when not started.
int Mask_RecreateScreen(void);
// -1, changing nothing, when not started or no mask buffer exists.
int SetMaskScreenEnabled(int on);
// The use flag.
int Mask_IsScreenInUse(void);
// Closes the masked draw a model draw left pending: over the draw area
// while masked drawing is in effect.
int Mask_ClosePendingDraw(void);
// The bracket around one primitive; the rectangle is what it may touch.
// Only the outermost pair of nested calls acts; an end without a begin
// does nothing. Both return 0.
int Mask_BeginMaskedDraw(int x1, int y1, int x2, int y2);
int Mask_EndMaskedDraw(int x1, int y1, int x2, int y2);

#endif
