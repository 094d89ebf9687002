// ZqGraphicsD3D11.h
// The Direct3D 11 back end.
//
// Only the device query stands here so far; the back end itself comes later.

#ifndef ZQ_GRAPHICSD3D11_H
#define ZQ_GRAPHICSD3D11_H

// 1 when the Direct3D 11 device exists, else 0.
int D3D11_Dev_IsCreated(void);

#endif
