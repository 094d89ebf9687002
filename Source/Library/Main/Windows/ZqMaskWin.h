// ZqMaskWin.h
// The mask screen's halves in the Direct3D 11 and Direct3D 9 back ends: the
// mask values as a texture, the work screen as a render-target texture, and
// the copies in and out around a masked draw. The graphics dispatch calls
// them; they read the mask module's state and go through the back ends'
// call layers.

#ifndef ZQ_MASKWIN_H
#define ZQ_MASKWIN_H

#include "ZqWinAPI.h"

// 0, or -1 with a log line when a texture or view cannot be made.
int D3D11_Hardware_MaskCreateSurfaces(int width, int height);
int D3D11_Hardware_MaskReleaseForGrow(void);
int D3D11_Hardware_MaskCopyAfterGrow(int oldWidth, int oldHeight);
int D3D11_Hardware_MaskBeginMaskedDraw(const RECT *rect);
int D3D11_Hardware_MaskEndMaskedDraw(const RECT *rect);
int D3D11_Hardware_MaskReleaseSurfaces(void);
int D3D11_Hardware_MaskApplyUse(void);

int D3D9_Hardware_MaskCreateSurfaces(int width, int height);
int D3D9_Hardware_MaskReleaseForGrow(void);
int D3D9_Hardware_MaskCopyAfterGrow(int oldWidth, int oldHeight);
int D3D9_Hardware_MaskBeginMaskedDraw(const RECT *rect);
int D3D9_Hardware_MaskEndMaskedDraw(const RECT *rect);
int D3D9_Hardware_MaskReleaseSurfaces(void);
int D3D9_Hardware_MaskApplyUse(void);
// The mask's work screen while masked drawing is in effect, else NULL.
struct IDirect3DSurface9;
IDirect3DSurface9 *D3D9_Hardware_MaskRenderSurface(void);
// Writes the mask values of the rectangle (clipped to the draw area) into
// the alpha of the mask image texture; -1 when it cannot be locked.
int D3D9_Hardware_MaskUploadImageRect(const RECT *rect);

#endif
