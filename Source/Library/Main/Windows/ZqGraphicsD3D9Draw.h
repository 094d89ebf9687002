// ZqGraphicsD3D9Draw.h
// The Direct3D 9 draw path's records: the cache of the blend-related draw
// settings, from which the stage-blend builder (ZqGraphicsD3D9StageBlend.cpp)
// derives the texture stages, and the CPU-side vertex batch whose constant
// fields the base state fills once.

#ifndef ZQ_GRAPHICSD3D9DRAW_H
#define ZQ_GRAPHICSD3D9DRAW_H

#include <d3d9.h>

#include <stdint.h>

// The blend-related settings of the next draw. Every setter marks the
// record changed and asks for a stage rebuild; the texture setters mark
// the textures changed instead.
struct D3D9DrawSettingCache
{
	int32_t PreparedFlags;           // the flag word last prepared (0 after BeginScene)
	int32_t Changed;
	int32_t TextureAlphaTest;        // switch A: alpha test by the texture's alpha
	int32_t TextureAlphaBlend;       // switch B: blending by the texture's alpha
	int32_t AlphaTestMode;           // -1: the blend mode's own test
	int32_t AlphaTestParam;
	int32_t BlendMode;               // 0-37
	int32_t UserBlend[7];            // mode 32: blend on, source, destination, operation and their alpha forms
	int32_t RebuildStages;
	int32_t TexturesChanged;
	int32_t StageSwitch1;            // keep the destination alpha
	int32_t StageSwitch2;            // the colour comes from the texture factor or the vertex
	int32_t ColorModulation;
	int32_t AlphaBlending;
	int32_t BlendGraphType;          // 0 cross-fade, 1 border wipe, 2 mask
	int32_t BlendGraphParams[2];     // type 0: value; type 1: position, range
	IDirect3DBaseTexture9 *BlendTexture;
	int32_t BlendWidth;
	int32_t BlendHeight;
	float BlendInvWidth;
	float BlendInvHeight;
	IDirect3DBaseTexture9 *Texture;  // the texture of the next draw
	int32_t Force;                   // setters store without comparing and without flushing
};

extern D3D9DrawSettingCache D3D9DrawCache;

// The vertex batch: kind 0 2D, 1 3D; sub-kind 0 untextured, 1 one texture,
// 2 draw texture and blend texture.
const int32_t ZQ_D3D9_BATCH_BUFFER_COUNT = 5;
const int32_t ZQ_D3D9_BATCH_BUFFER_BYTES = 65536;

struct D3D9VertexBatch
{
	int32_t Kind;
	int32_t SubKind;
	int32_t PrimitiveType;           // D3DPRIMITIVETYPE
	int32_t Count;
	uint8_t *Write;                  // where the next vertex goes
	int32_t Suppress;                // the blend settings make the draw invisible: a flush draws nothing
	uint8_t *Buffers[ZQ_D3D9_BATCH_BUFFER_COUNT]; // by kind x 3 + sub-kind; the two 3D ones share a block
};

extern D3D9VertexBatch D3D9Batch;

// The 2D vertex sizes and capacities of the three 2D buffers.
const int32_t ZQ_D3D9_VERTEX_STRIDES[3] = {20, 28, 40};
const int32_t ZQ_D3D9_VERTEX_CAPACITIES[3] = {3225, 2340, 1638};

// The blend graph of the next draws: its texture and size, then its type
// (0 cross-fade, 1 border wipe, 2 mask) and parameters.
void D3D9_Draw_SetBlendTexture(IDirect3DBaseTexture9 *texture, int width, int height);
void D3D9_Draw_SetBlendGraphType(int type, const int *params);

// Fills the constant fields of the batch buffers (z 0, rhw 1, the
// two-set vertices' specular white), sets the buffer table and empties
// the batch.
void D3D9_Batch_Initialize(void);

#endif
