// ZqGraphicsD3D11Buffer.cpp
// The general vertex and index buffers, the immediate draws over them, and
// the constant-buffer records.

#include "ZqGraphicsD3D11Buffer.h"

#include "ZqGraphics.h"
#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11State.h"
#include "ZqHandle.h"
#include "ZqLog.h"
#include "ZqMemory.h"
#include "ZqThread.h"

#include <limits.h>
#include <string.h>

D3D11GeneralBuffers D3D11General;
D3D11ConstantBufferList D3D11ConstantBuffers;
ConstantBufferRecord *D3D11StandardBuffers[ZQ_D3D11_STANDARD_BUFFER_COUNT];

D3D11VertexLayout D3D11VertexLayouts[ZQ_D3D11_VERTEX_LAYOUT_COUNT] = {
	{20, NULL, NULL}, {28, NULL, NULL}, {40, NULL, NULL}, {16, NULL, NULL},
	{24, NULL, NULL}, {48, NULL, NULL}, {88, NULL, NULL}, {40, NULL, NULL},
};

namespace
{

// The headroom a general buffer grows with, so that slowly growing requests
// do not make a new buffer each time.
const int32_t GENERAL_HEADROOM = 16384;
// The grid draw's index array, and the columns one band of it may have.
const int GRID_INDEX_MAX = 1000;
const int GRID_BAND_COLUMNS = GRID_INDEX_MAX / 2 - 1;

const int32_t StandardBufferSizes[ZQ_D3D11_STANDARD_BUFFER_COUNT] = {768, 256, 288, 2592, 80, 96, 1280};

// Makes a dynamic buffer of the request plus headroom; -1 when it cannot be
// made (or the size does not fit an int). The message is a line: the log
// call ends it.
int CreateGeneralBuffer(int bytes, UINT bindFlags, ID3D11Buffer **buffer, int32_t *size, const wchar_t *message)
{
	if (bytes < 0 || bytes > INT_MAX - GENERAL_HEADROOM - 15)
		return -1;
	int32_t newSize = (bytes + GENERAL_HEADROOM + 15) / 16 * 16;
	D3D11_BUFFER_DESC desc = {};
	desc.ByteWidth = (UINT)newSize;
	desc.Usage = D3D11_USAGE_DYNAMIC;
	desc.BindFlags = bindFlags;
	desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
	if (D3D11_Dev_CreateBuffer(&desc, NULL, buffer) != S_OK || *buffer == NULL)
	{
		*buffer = NULL;
		*size = 0;
		Log_FormatUtf16(message, newSize);
		return -1;
	}
	*size = newSize;
	return 0;
}

// Maps a general buffer with write-discard, copies the bytes in and unmaps
// it; -1 when it cannot be mapped.
int WriteDiscard(ID3D11Buffer *buffer, const void *data, size_t bytes)
{
	D3D11_MAPPED_SUBRESOURCE mapped = {};
	if (buffer == NULL || D3D11_Ctx_Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) != S_OK ||
	    mapped.pData == NULL)
		return -1;
	memcpy(mapped.pData, data, bytes);
	D3D11_Ctx_Unmap_Async(buffer, 0, 0);
	return 0;
}

// The bytes of count elements of `size`, or -1 when they do not fit an
// int.
int ByteCount(int count, int size)
{
	int64_t bytes = (int64_t)count * size;
	return count < 0 || bytes > INT_MAX ? -1 : (int)bytes;
}

int UploadVertices(int layout, const void *vertices, int count)
{
	int bytes = ByteCount(count, D3D11VertexLayouts[layout].Stride);
	if (bytes < 0 || D3D11_GeneralVertexBuffer_Reserve(bytes) < 0)
		return -1;
	return WriteDiscard(D3D11General.VertexBuffer, vertices, (size_t)bytes);
}

// Topology, input layout and (with setShader) vertex shader of a layout;
// false when the 3D shader selection fails.
bool SetLayoutState(int layout, D3D11_PRIMITIVE_TOPOLOGY topology, int setShader)
{
	const D3D11VertexLayout &entry = D3D11VertexLayouts[layout];
	D3D11_State_SetPrimitiveTopology(topology);
	D3D11_State_SetInputLayout(entry.InputLayout);
	if (!setShader)
		return true;
	if (layout == ZQ_D3D11_LAYOUT_3D_NORMAL)
		return Graphics_D3D11_Shader_Normal3DDraw_Setup() != 0;
	D3D11_State_SetVertexShader(entry.VertexShader, 1);
	return true;
}

void CountDrawCall(void)
{
	GraphicsSystem.DrawCallsThisFrame++;
}

LockRecord *ConstantBufferLock(void)
{
	HandleTypeRecord *type = Handle_GetTypeRecord(ZQ_HANDLETYPE_SHADERCONSTANTBUFFER);
	return type != NULL && type->Initialized ? &type->Lock : NULL;
}

void LockConstantBuffers(LockRecord *lock)
{
	if (lock != NULL)
		Thread_LockCriticalSection(lock, __FILE__, __LINE__);
}

void UnlockConstantBuffers(LockRecord *lock)
{
	if (lock != NULL)
		Thread_UnlockCriticalSection(lock);
}

// A slot run of the grid: the strip of one band of columns between two rows,
// joined to what is collected by repeating indices.
struct GridIndices
{
	const void *Vertices;
	int VertexCount;
	uint16_t Indices[GRID_INDEX_MAX];
	int Count;

	void Draw(void)
	{
		if (Count > 0)
			D3D11_DrawIndexedUserVertices(1, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, Vertices, VertexCount, Indices,
			                              Count, DXGI_FORMAT_R16_UINT, 1);
		Count = 0;
	}

	// The strip between row `first` (vertex index) and the row below it,
	// `columns` wide; `last` leaves out the index repeated for the next
	// strip.
	void AddBand(int first, int rowLength, int columns, bool last)
	{
		if (Count + 2 * (columns + 1) > GRID_INDEX_MAX)
			Draw();
		else if (Count > 0)
			Indices[Count++] = (uint16_t)(first + rowLength);
		for (int column = 0; column < columns; column++)
		{
			Indices[Count++] = (uint16_t)(first + column + rowLength);
			Indices[Count++] = (uint16_t)(first + column);
		}
		if (!last)
		{
			Indices[Count] = Indices[Count - 1];
			Count++;
		}
	}
};

} // namespace

// ---------------------------------------------------------------------------
// General buffers

int D3D11_GeneralVertexBuffer_Reserve(int bytes)
{
	D3D11GeneralBuffers &g = D3D11General;
	if (g.VertexBuffer != NULL && g.VertexBufferSize >= bytes)
		return 0;
	D3D11_GeneralVertexBuffer_Release();
	return CreateGeneralBuffer(bytes, D3D11_BIND_VERTEX_BUFFER, &g.VertexBuffer, &g.VertexBufferSize,
	                           L"汎用描画用の頂点バッファの作成に失敗しました( サイズ %d byte )");
}

int D3D11_GeneralVertexBuffer_Release(void)
{
	D3D11GeneralBuffers &g = D3D11General;
	if (g.VertexBuffer == NULL)
		return 0;
	if (D3D11State.VertexBuffer == g.VertexBuffer)
	{
		D3D11State.VertexBuffer = NULL;
		D3D11State.VertexStride = 0;
	}
	D3D11_Buffer_Release(g.VertexBuffer);
	g.VertexBuffer = NULL;
	g.VertexBufferSize = 0;
	return 0;
}

int D3D11_GeneralIndexBuffer_Reserve(int bytes, DXGI_FORMAT format)
{
	D3D11GeneralBuffers &g = D3D11General;
	bool short16 = format == DXGI_FORMAT_R16_UINT;
	ID3D11Buffer *&buffer = short16 ? g.IndexBuffer16 : g.IndexBuffer32;
	int32_t &size = short16 ? g.IndexBuffer16Size : g.IndexBuffer32Size;
	if (buffer != NULL && size >= bytes)
		return 0;
	D3D11_GeneralIndexBuffer_Release(format);
	return CreateGeneralBuffer(bytes, D3D11_BIND_INDEX_BUFFER, &buffer, &size,
	                           L"汎用描画用のインデックスバッファの作成に失敗しました( サイズ %d byte )");
}

int D3D11_GeneralIndexBuffer_Release(DXGI_FORMAT format)
{
	D3D11GeneralBuffers &g = D3D11General;
	bool short16 = format == DXGI_FORMAT_R16_UINT;
	ID3D11Buffer *&buffer = short16 ? g.IndexBuffer16 : g.IndexBuffer32;
	if (buffer == NULL)
		return 0;
	if (D3D11State.IndexBuffer == buffer && D3D11_Dev_IsCreated())
	{
		D3D11State.IndexBuffer = NULL;
		D3D11State.IndexFormat = DXGI_FORMAT_R16_UINT;
	}
	D3D11_Buffer_Release(buffer);
	buffer = NULL;
	(short16 ? g.IndexBuffer16Size : g.IndexBuffer32Size) = 0;
	return 0;
}

// ---------------------------------------------------------------------------
// Immediate draws

int D3D11_Draw_VertexArray(int layout, D3D11_PRIMITIVE_TOPOLOGY topology, const void *vertices, int count,
                           int setShader)
{
	if (layout < 0 || layout >= ZQ_D3D11_VERTEX_LAYOUT_COUNT || count < 0 || (count > 0 && vertices == NULL))
		return -1;
	if (count == 0)
		return 0;
	// Nothing is drawn from a buffer that could not be filled.
	if (UploadVertices(layout, vertices, count) < 0)
		return -1;
	if (!SetLayoutState(layout, topology, setShader))
		return -1;
	D3D11_State_SetVertexBuffer(D3D11General.VertexBuffer, D3D11VertexLayouts[layout].Stride);
	D3D11_State_ApplyPending();
	D3D11_Ctx_Draw((UINT)count, 0);
	CountDrawCall();
	return 0;
}

int D3D11_DrawIndexedUserVertices(int layout, D3D11_PRIMITIVE_TOPOLOGY topology, const void *vertices,
                                  int vertexCount, const void *indices, int indexCount, DXGI_FORMAT indexFormat,
                                  int setShader)
{
	if (!D3D11_Dev_IsCreated())
		return -1;
	if (layout < 0 || layout >= ZQ_D3D11_VERTEX_LAYOUT_COUNT || vertexCount <= 0 || indexCount <= 0 ||
	    vertices == NULL || indices == NULL)
		return -1;
	int indexBytes = ByteCount(indexCount, indexFormat == DXGI_FORMAT_R16_UINT ? 2 : 4);
	if (UploadVertices(layout, vertices, vertexCount) < 0 || indexBytes < 0 ||
	    D3D11_GeneralIndexBuffer_Reserve(indexBytes, indexFormat) < 0)
		return -1;
	ID3D11Buffer *indexBuffer =
	    indexFormat == DXGI_FORMAT_R16_UINT ? D3D11General.IndexBuffer16 : D3D11General.IndexBuffer32;
	if (WriteDiscard(indexBuffer, indices, (size_t)indexBytes) < 0)
		return -1;
	if (!SetLayoutState(layout, topology, setShader))
		return -1;
	D3D11_State_SetVertexBuffer(D3D11General.VertexBuffer, D3D11VertexLayouts[layout].Stride);
	D3D11_State_SetIndexBuffer(indexBuffer, indexFormat);
	D3D11_State_ApplyPending();
	D3D11_Ctx_DrawIndexed((UINT)indexCount, 0, 0);
	CountDrawCall();
	return 0;
}

int D3D11_Draw_VertexGrid(const void *vertices, int columns, int rows)
{
	if (!D3D11_Dev_IsCreated())
		return 0;
	if (columns < 2 || rows < 2 || vertices == NULL || (int64_t)columns * rows > 65536)
		return -1;
	D3D11_State_Flush();

	// Grids wider than one band of the index array are drawn in bands of
	// columns that share their edge column.
	GridIndices grid;
	grid.Vertices = vertices;
	grid.VertexCount = columns * rows;
	grid.Count = 0;
	for (int left = 0; left < columns - 1; left += GRID_BAND_COLUMNS - 1)
	{
		int width = columns - left < GRID_BAND_COLUMNS ? columns - left : GRID_BAND_COLUMNS;
		bool lastBand = left + width == columns;
		for (int row = 0; row + 1 < rows; row++)
			grid.AddBand(row * columns + left, columns, width, lastBand && row + 2 == rows);
	}
	grid.Draw();
	return 0;
}

// ---------------------------------------------------------------------------
// Constant buffers

ConstantBufferRecord *D3D11_ConstantBuffer_Create(int size, int loadingThread)
{
	if (size <= 0 || size % 16 != 0)
	{
		Log_FormatUtf16(L"定数バッファのサイズは１６の倍数である必要があります\n");
		return NULL;
	}
	ConstantBufferRecord *record =
	    (ConstantBufferRecord *)Mem_AllocZero((uint32_t)(sizeof(ConstantBufferRecord) + size), __FILE__, __LINE__);
	if (record == NULL)
	{
		Log_FormatUtf16(L"定数バッファ情報を格納するメモリ領域の確保に失敗しました\n");
		return NULL;
	}

	// The list's lock is not held while a loading thread waits for the main
	// thread to make the buffer: the main thread may take it meanwhile.
	D3D11_BUFFER_DESC desc = {};
	desc.ByteWidth = (UINT)size;
	desc.Usage = D3D11_USAGE_DEFAULT;
	desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
	if (D3D11_Dev_CreateBuffer_Async(&desc, NULL, &record->Buffer, loadingThread) != S_OK || record->Buffer == NULL)
	{
		Log_FormatUtf16(L"定数バッファ用の ID3D11Buffer の作成に失敗しました\n");
		// An object handed out with a failure was not counted.
		Com_Release(record->Buffer);
		Mem_Free(record);
		return NULL;
	}
	record->Size = size;
	record->Data = record + 1;

	LockRecord *lock = ConstantBufferLock();
	LockConstantBuffers(lock);
	record->Next = D3D11ConstantBuffers.Head;
	if (record->Next != NULL)
		record->Next->Previous = record;
	D3D11ConstantBuffers.Head = record;
	D3D11ConstantBuffers.Count++;
	UnlockConstantBuffers(lock);
	return record;
}

int D3D11_ConstantBuffer_Release(ConstantBufferRecord *record)
{
	if (record == NULL)
		return 0;
	LockRecord *lock = ConstantBufferLock();
	LockConstantBuffers(lock);
	for (int slot = 0; slot < ZQ_D3D11_CONSTANT_SLOT_COUNT; slot++)
	{
		if (D3D11State.VSConstantBuffers[slot] == record->Buffer)
			D3D11State.VSConstantBuffers[slot] = NULL;
		if (D3D11State.PSConstantBuffers[slot] == record->Buffer)
			D3D11State.PSConstantBuffers[slot] = NULL;
	}
	D3D11_Buffer_Release(record->Buffer);
	if (record->Previous != NULL)
		record->Previous->Next = record->Next;
	else
		D3D11ConstantBuffers.Head = record->Next;
	if (record->Next != NULL)
		record->Next->Previous = record->Previous;
	D3D11ConstantBuffers.Count--;
	Mem_Free(record);
	UnlockConstantBuffers(lock);
	return 0;
}

int D3D11_ConstantBuffer_Update(ConstantBufferRecord *record)
{
	if (record == NULL || !record->Dirty)
		return 0;
	D3D11_Ctx_UpdateSubresource(record->Buffer, 0, NULL, record->Data, 0, 0);
	record->Dirty = 0;
	return 0;
}

int D3D11_ConstantBuffer_BindToPS(int start, int count, ConstantBufferRecord *const *records)
{
	if (start < 0 || count <= 0 || start + count > ZQ_D3D11_CONSTANT_SLOT_COUNT)
		return -1;
	ID3D11Buffer *buffers[ZQ_D3D11_CONSTANT_SLOT_COUNT];
	for (int i = 0; i < count; i++)
		buffers[i] = records[i] != NULL ? records[i]->Buffer : NULL;
	return D3D11_State_SetPSConstantBuffers(start, count, buffers);
}

int D3D11_CreateStandardConstantBuffers(void)
{
	Log_AddTextUtf16(L"各種シェーダー用定数バッファの作成.... ");
	for (int i = 0; i < ZQ_D3D11_STANDARD_BUFFER_COUNT; i++)
	{
		D3D11StandardBuffers[i] = D3D11_ConstantBuffer_Create(StandardBufferSizes[i], 0);
		if (D3D11StandardBuffers[i] == NULL)
		{
			Log_AddTextUtf16(L"失敗\n");
			D3D11_ReleaseStandardConstantBuffers();
			return -1;
		}
	}
	Log_AddTextUtf16(L"成功\n");
	return 0;
}

int D3D11_ReleaseStandardConstantBuffers(void)
{
	for (ConstantBufferRecord *&record : D3D11StandardBuffers)
	{
		D3D11_ConstantBuffer_Release(record);
		record = NULL;
	}
	return 0;
}
