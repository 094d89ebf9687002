// ZqGraphicsD3D9Texture.h
// The texture side of the Direct3D 9 back end: transfers of base images
// into textures, the re-creation of the handles' device objects after a new
// device, the default depth buffer, the colour look-up volume and the
// scene begin.

#ifndef ZQ_GRAPHICSD3D9TEXTURE_H
#define ZQ_GRAPHICSD3D9TEXTURE_H

#include "ZqGraphics.h"

#include <d3d9.h>

#include <stdint.h>

// The texture a transfer writes.
struct D3D9TextureTarget
{
	IDirect3DBaseTexture9 *Texture;  // IDirect3DTexture9, or IDirect3DCubeTexture9 with Cube set
	int32_t Cube;
	D3DFORMAT Format;
	int32_t Width;                   // level 0
	int32_t Height;
	int32_t Levels;
	const ColorData *DestColor;      // the pixel layout of Format
	int32_t ThroughSysMem;           // write through a pooled system-memory surface
	int32_t Async;                   // called on a loading thread
};

// What a transfer reads.
struct D3D9TransferSource
{
	const BaseImageRecord *Image;
	const BaseImageRecord *AlphaImage; // or NULL
	uint32_t TransColor;               // 0x00RRGGBB, the graph's transparent colour
	int32_t TransColorSwitch;          // it becomes alpha 0 where the format has alpha
	int32_t BlendGraph;                // a blend graph: its alpha takes the source's red
};

// Level 0 of every face: the source rectangle into the destination
// rectangle, the margin past the used size filled with copies of the
// edge. A whole block image goes in unchanged. 0; -1 after a failed lock
// or pool wait, and for converted pixels into a block texture (logged,
// nothing written).
int D3D9_TransferImageToTextureLevel0(const D3D9TextureTarget *target, const D3D9TransferSource *source,
                                      const RECT *sourceRect, const RECT *destRect, int usedWidth, int usedHeight);
// Every level: an image with the whole chain goes in unchanged, otherwise
// the chain is made by halving. 0; -1 as above.
int D3D9_TransferImageToTextureMips(const D3D9TextureTarget *target, const D3D9TransferSource *source,
                                    const RECT *sourceRect, const RECT *destRect);
// Converts the source rectangle of an image face into memory at dest in
// the target's format (the transparent colour keyed as for a transfer).
int D3D9_ConvertImageFace(void *dest, int destPitch, const D3D9TextureTarget *target,
                          const D3D9TransferSource *source, int face, const RECT *sourceRect);
// The Direct3D format of a picture's textures.
D3DFORMAT D3D9_GetOrigTextureFormat(const GraphOrigRecord *orig);

// Makes the pools' objects, every graph's textures, shadow maps, buffers
// and shaders again on a new device. 0.
int D3D9_Hardware_RecreateDeviceObjects(void);
// Releases every handle's device objects and the pools' objects. 0.
int D3D9_ReleaseDeviceObjects(void);

extern IDirect3DSurface9 *D3D9DefaultDepthBuffer;
extern IDirect3DVolumeTexture9 *D3D9ColorLookupVolume;

// The default depth buffer at the stored size and bit depth (or the next
// powers of two over the screen, 16 bits), set on the device and cleared.
// 0; -1 without a device or when it cannot be made.
int D3D9_CreateZBuffer(void);
// 0 when the depth format is usable with the target format, else -1.
int D3D9_CheckDepthFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT targetFormat,
                          D3DFORMAT depthFormat);
// The 128 x 128 x 128 volume that maps a colour to the colour of its hue at
// full value. 0; -1 (logged) without a device or when a step fails.
int D3D9_CreateColorLookupVolume(void);

#endif
