// ZqGraphicsD3D11Buffer.h
// Direct3D 11 buffers besides the batch: the general vertex and index
// buffers that carry one immediate draw, the draws that use them, and the
// constant-buffer records with the seven standard constant buffers that
// every built-in shader reads.

#ifndef ZQ_GRAPHICSD3D11BUFFER_H
#define ZQ_GRAPHICSD3D11BUFFER_H

#include "ZqGraphicsD3D11Call.h"

#include <stdint.h>

// The dynamic buffers of immediate draws; each only grows.
struct D3D11GeneralBuffers
{
	ID3D11Buffer *VertexBuffer;
	int32_t VertexBufferSize;      // bytes; 0 when there is none
	ID3D11Buffer *IndexBuffer16;   // DXGI_FORMAT_R16_UINT indices
	ID3D11Buffer *IndexBuffer32;   // any other index format
	int32_t IndexBuffer16Size;
	int32_t IndexBuffer32Size;
};

extern D3D11GeneralBuffers D3D11General;

// The vertex layouts of the batch and the immediate draws: 0-2 screen-space
// vertices (untextured, textured, with a blend texture), 3-4 3D vertices
// without and with a texture, 5 the 3D vertex with normal, 6 the 3D vertex
// with tangent space, 7 as 2. Their input layouts and vertex shaders are
// made with the base shaders; layout 5 takes the 3D shader selection.
const int32_t ZQ_D3D11_VERTEX_LAYOUT_COUNT = 8;
const int32_t ZQ_D3D11_LAYOUT_3D_NORMAL = 5;

struct D3D11VertexLayout
{
	int32_t Stride;
	ID3D11InputLayout *InputLayout;
	ID3D11VertexShader *VertexShader;
};

extern D3D11VertexLayout D3D11VertexLayouts[ZQ_D3D11_VERTEX_LAYOUT_COUNT];

// A constant buffer: its system-memory copy, which the shaders see once it
// is uploaded, right behind the header. A writer changes the copy through
// Data and sets Dirty.
struct ConstantBufferRecord
{
	int32_t Size;                  // bytes, a multiple of 16
	ID3D11Buffer *Buffer;
	void *Data;
	int32_t Dirty;                 // the copy differs from the buffer
	ConstantBufferRecord *Next;
	ConstantBufferRecord *Previous;
};

// Every record, newest first; guarded by the lock of the
// "ShaderConstantBuffer" handle type.
struct D3D11ConstantBufferList
{
	ConstantBufferRecord *Head;
	int32_t Count;
};

extern D3D11ConstantBufferList D3D11ConstantBuffers;

// The standard constant buffers in the order they are made, with their
// sizes.
enum D3D11StandardBufferIndex
{
	ZQ_D3D11_CB_COMMON = 0,            // cbD3D11_CONST_BUFFER_COMMON, 768 bytes
	ZQ_D3D11_CB_VS_BASE,               // cbD3D11_CONST_BUFFER_VS_BASE, 256 bytes
	ZQ_D3D11_CB_VS_OTHERMATRIX,        // cbD3D11_CONST_BUFFER_VS_OTHERMATRIX, 288 bytes
	ZQ_D3D11_CB_VS_LOCALWORLDMATRIX,   // cbD3D11_CONST_BUFFER_VS_LOCALWORLDMATRIX, 2592 bytes
	ZQ_D3D11_CB_PS_BASE,               // cbD3D11_CONST_BUFFER_PS_BASE, 80 bytes
	ZQ_D3D11_CB_PS_SHADOWMAP,          // cbD3D11_CONST_BUFFER_PS_SHADOWMAP, 96 bytes
	ZQ_D3D11_CB_FILTER,                // the filter shaders' cbNormal, 1280 bytes
	ZQ_D3D11_STANDARD_BUFFER_COUNT
};

extern ConstantBufferRecord *D3D11StandardBuffers[ZQ_D3D11_STANDARD_BUFFER_COUNT];

// Grow a general buffer to at least `bytes` (never shrinks); -1 when it
// cannot be made, leaving it absent.
int D3D11_GeneralVertexBuffer_Reserve(int bytes);
int D3D11_GeneralIndexBuffer_Reserve(int bytes, DXGI_FORMAT format);
int D3D11_GeneralIndexBuffer_Release(DXGI_FORMAT format);
int D3D11_GeneralVertexBuffer_Release(void);

// Draws a caller's vertices of one layout; -1 when they cannot be uploaded
// or the 3D shader set-up fails. The caller flushes the batch first.
int D3D11_Draw_VertexArray(int layout, D3D11_PRIMITIVE_TOPOLOGY topology, const void *vertices, int count,
                           int setShader);
// Draws a caller's vertices and 16- or 32-bit indices of one layout.
int D3D11_DrawIndexedUserVertices(int layout, D3D11_PRIMITIVE_TOPOLOGY topology, const void *vertices,
                                  int vertexCount, const void *indices, int indexCount, DXGI_FORMAT indexFormat,
                                  int setShader);
// Draws a grid of columns x rows screen-space vertices (layout 1, row by
// row) as joined triangle strips, at most 1000 indices a draw. -1 for
// fewer than 2 columns or rows, or more vertices than 16-bit indices reach.
int D3D11_Draw_VertexGrid(const void *vertices, int columns, int rows);

ConstantBufferRecord *D3D11_ConstantBuffer_Create(int size, int loadingThread);
int D3D11_ConstantBuffer_Release(ConstantBufferRecord *record);
// Uploads the whole copy when it is dirty.
int D3D11_ConstantBuffer_Update(ConstantBufferRecord *record);
// Binds records to pixel-shader slots start.. through the cache; -1 past
// slot 13.
int D3D11_ConstantBuffer_BindToPS(int start, int count, ConstantBufferRecord *const *records);
int D3D11_CreateStandardConstantBuffers(void);
int D3D11_ReleaseStandardConstantBuffers(void);
// The copy of a standard buffer as its layout, NULL when it does not exist.
template <typename Layout> inline Layout *D3D11_StandardBufferData(D3D11StandardBufferIndex index)
{
	ConstantBufferRecord *record = D3D11StandardBuffers[index];
	return record != nullptr ? static_cast<Layout *>(record->Data) : nullptr;
}

#endif
