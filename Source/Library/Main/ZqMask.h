// ZqMask.h
// Mask screens.
//
// So far only the two calls the window code makes; masks themselves come
// with the graphics core.

#ifndef ZQ_MASK_H
#define ZQ_MASK_H

// 1 while the mask screen is in use.
int Mask_IsScreenInUse(void);
// -1 when no mask screen exists.
int SetMaskScreenEnabled(int flag);

#endif
