// ZqGraphicsD3D11.h
// The Direct3D 11 back end.
//
// So far only the device query and the full-screen switch that other
// modules call; the back end itself comes later.

#ifndef ZQ_GRAPHICSD3D11_H
#define ZQ_GRAPHICSD3D11_H

// 1 when the Direct3D 11 device exists, else 0.
int D3D11_Dev_IsCreated(void);
// Moves the swap chain into (1) or out of (0) exclusive full screen.
void D3D11_SwitchFullscreen(int enter);

#endif
