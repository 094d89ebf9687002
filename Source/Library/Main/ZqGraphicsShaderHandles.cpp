// ZqGraphicsShaderHandles.cpp
// Shader, constant buffer, vertex and index buffer, and shadow-map handles.

#include "ZqGraphics_.h"

#include "ZqBaseImageWin.h"
#include "ZqChar.h"
#include "ZqFile.h"
#include "ZqFont.h"
#include "ZqGraphicsSoftwareClip.h"
#include "ZqGraphicsWin.h"
#include "ZqImageFilter.h"
#include "ZqImageLoad.h"
#include "ZqLive2DCubism4.h"
#include "ZqLog.h"
#include "ZqMask.h"
#include "ZqMath.h"
#include "ZqMemImgDrawFunction0.h"
#include "ZqMemImgDrawFunction1.h"
#include "ZqMemImgDrawFunction2.h"
#include "ZqMemImgDrawFunction3.h"
#include "ZqMemory.h"
#include "ZqModel.h"
#include "ZqSoftImage.h"
#include "ZqSystemWin.h"
#include "ZqUseCLibOgg.h"
#include "ZqWinAPI.h"
#include "ZqWindow.h"

#include <stdint.h>

using namespace GraphicsPrivate;

// ---------------------------------------------------------------------------
// Shader, buffer and shadow-map handles

namespace
{

// The record of a live handle of the type; on the main thread it first
// waits for the handle's pending loads unless noWait is set.
HandleHeader *LookUpWaiting(int typeId, int32_t handle, int noWait)
{
	// The handle is checked before any wait, so a stale or foreign handle gives NULL at once. With
	// noWait set, the record may come back while its load is still pending.
	HandleTypeRecord *type = Handle_GetTypeRecord(typeId);
	HandleHeader *header = Handle_FindRecord(type, handle);
	if (header == NULL || noWait || header->AsyncLoadCount == 0)
		return header;
	// A single pending load with a known queue item is finished right here; several loads, or one
	// without an item number, can only be waited for.
	if (header->AsyncLoadCount == 1 && header->AsyncItemNumber >= 0)
	{
		if (Async_FinishItemNow(header->AsyncItemNumber) < 0)
			return NULL;
	}
	else if (Handle_WaitAsyncLoad(handle) < 0)
		return NULL;
	// The lookup is repeated because the load may have deleted the handle:
	// Shader_CreateAsyncWorker does so on failure, and the old pointer would then dangle.
	return Handle_FindRecord(type, handle);
}

// Zero or a negative shader empties the slot and counts as success. A handle that is not live or
// is of another kind gives -1 and leaves the slot as it was.
int SetUserShaderSlot(int32_t *slot, int32_t shader, int kind)
{
	if (shader <= 0)
	{
		*slot = 0;
		return 0;
	}
	ShaderRecord *record = Shader_RecordFromHandle(shader, 0);
	if (record == NULL || record->Kind != kind)
		return -1;
	*slot = shader;
	return 0;
}

// Start and count are in elements, not bytes. Both buffer types are read through
// VertexBufferRecord, and typeId picks the device call.
int WriteBufferData(int typeId, int start, const void *data, int count, int32_t buffer)
{
	VertexBufferRecord *record = (VertexBufferRecord *)LookUpWaiting(typeId, buffer, 0);
	if (record == NULL)
		return -1;
	// The sum is taken in 64 bits so that a large start cannot wrap past the check. With 100
	// elements, start 90 takes a count of 10 but not 11; a count of 0 is accepted even with null
	// data.
	if (start < 0 || count < 0 || (int64_t)start + count > record->ElementCount || (count > 0 && data == NULL))
		return -1;
	// The device is written first, so a failure there leaves the memory copy unchanged.
	int result = typeId == ZQ_HANDLETYPE_VERTEXBUFFER ? VertexBuffer_HardwareWriteData(record, start, data, count)
	                                                  : IndexBuffer_HardwareWriteData(record, start, data, count);
	if (result < 0)
		return -1;
	// The copy keeps what the device holds, to rebuild it after a loss.
	uint8_t *target = (uint8_t *)record->Memory + (size_t)start * (size_t)record->ElementSize;
	// A caller may pass the record's own memory as the source; the bytes are then already in
	// place. Otherwise start 10 with 32-byte elements copies to byte offset 320.
	if (target != data)
		Mem_Copy(target, data, (uint32_t)((size_t)count * (size_t)record->ElementSize));
	return 0;
}

// The light's axes into both matrices; 0, or -1 for a zero direction.
int ApplyLightDirection(ShadowMapRecord *record, FloatVector direction)
{
	// The test below uses the squared length of the direction as given, so d is not used for a
	// vector shorter than about 0.0003, and the matrices keep their old axes.
	FloatVector d = Math_NormalizeVector(direction);
	if (Math_DotProduct(&direction, &direction) < 0.0000001f)
		return -1;
	// For d = (0, -1, 0) this product is zero and would give no axis. The fallback then yields a =
	// (0, 0, -1), and b = d x a = (1, 0, 0).
	FloatVector a = {d.z, 0.0f, -d.x}; // (0, 1, 0) x d
	if (a.x * a.x + a.y * a.y + a.z * a.z <= 0.0000001f)
		a = FloatVector{0.0f, -d.z, d.y}; // (1, 0, 0) x d: the light points straight up or down
	FloatVector b = {d.y * a.z - d.z * a.y, d.z * a.x - d.x * a.z, d.x * a.y - d.y * a.x};
	FloatVector axisB = Math_NormalizeVector(b);
	FloatVector axisA = Math_NormalizeVector(a);
	// The axes go into the columns, so a transformed point gets its distance along axisA, axisB
	// and d as x, y and z. Row 3 is left alone: LightView keeps its translation there, while
	// LightRotation serves for rotation only.
	FloatMatrix *targets[2] = {&record->LightRotation, &record->LightView};
	for (FloatMatrix *m : targets)
	{
		m->m[0][0] = axisA.x;
		m->m[1][0] = axisA.y;
		m->m[2][0] = axisA.z;
		m->m[0][1] = axisB.x;
		m->m[1][1] = axisB.y;
		m->m[2][1] = axisB.z;
		m->m[0][2] = d.x;
		m->m[1][2] = d.y;
		m->m[2][2] = d.z;
	}
	record->LightDirection = direction;
	// Refreshing also replaces the current view and projection, so it is done only while this map
	// is being drawn. Its failure is not passed on.
	if (record->Drawing)
		ShadowMap_RefreshMatrices(record);
	return 0;
}

} // namespace

// No device object is made here; Shader_HardwareCreateFromCode does that after the handle is
// allocated.
int Shader_InitRecord(HandleHeader *header)
{
	ShaderRecord *record = (ShaderRecord *)header;
	record->Platform = record->PlatformTail;
	return 0;
}

int Shader_ReleaseRecord(HandleHeader *header)
{
	ShaderRecord *record = (ShaderRecord *)header;
	// Slots that hold this handle are emptied so that none goes on naming a deleted shader.
	UserShaderSlots &slots = GraphicsSystem.UserShaders;
	int32_t *all[3] = {&slots.Vertex, &slots.Geometry, &slots.Pixel};
	for (int32_t *slot : all)
		if (*slot == header->Handle)
			*slot = 0;
	Mem_Free(record->Code);
	record->Code = NULL;
	record->CodeSize = 0;
	Shader_HardwareRelease(record);
	return 0;
}

int ShaderConstantBuffer_InitRecord(HandleHeader *header)
{
	ShaderConstantBufferRecord *record = (ShaderConstantBufferRecord *)header;
	record->Platform = record->PlatformTail;
	return 0;
}

int ShaderConstantBuffer_ReleaseRecord(HandleHeader *header)
{
	Shader_HardwareReleaseConstantBuffer((ShaderConstantBufferRecord *)header);
	return 0;
}

int VertexBuffer_InitRecord(HandleHeader *header)
{
	VertexBufferRecord *record = (VertexBufferRecord *)header;
	record->Platform = record->PlatformTail;
	return 0;
}

int VertexBuffer_ReleaseRecord(HandleHeader *header)
{
	VertexBufferRecord *record = (VertexBufferRecord *)header;
	Draw_HardwareReleaseBufferHandle(record);
	Mem_Free(record->Memory);
	record->Memory = NULL;
	return 0;
}

int ShadowMap_InitRecord(HandleHeader *header)
{
	ShadowMapRecord *record = (ShadowMapRecord *)header;
	record->Width = -1;
	record->Height = -1;
	record->Platform = record->PlatformTail;
	record->DepthAdjust = 0.002f;
	record->Blur = 0;
	record->Gradation = 0.0007f;
	// ApplyLightDirection fills only the upper 3x3 part and ShadowMap_RefreshMatrices only the
	// translation and scales, so the last element of each matrix has to be set here.
	record->LightView.m[3][3] = 1.0f;
	record->LightProjection.m[3][3] = 1.0f;
	record->LightRotation.m[3][3] = 1.0f;
	Math_MultiplyMatrix(&record->LightViewProjection, &record->LightView, &record->LightProjection);
	ApplyLightDirection(record, FloatVector{0.0f, -1.0f, 0.0f});
	return 0;
}

int ShadowMap_ReleaseRecord(HandleHeader *header)
{
	ShadowMapRecord *record = (ShadowMapRecord *)header;
	DrawSettings &draw = GraphicsSystem.Draw;
	// The loop goes on after a match, since the same map may be in more than one slot. Each slot
	// is cleared before the device state is refreshed, so the refresh sees it empty.
	for (int slot = 0; slot < 3; slot++)
	{
		if (draw.ShadowMapSlots[slot] != header->Handle)
			continue;
		draw.ShadowMapSlotCount--;
		draw.ShadowMapSlots[slot] = 0;
		ShadowMap_HardwareRefreshUse(slot, 0);
		ShadowMap_HardwareRefreshMatrices();
		Light_RefreshDeviceLights();
		ShadowMap_HardwareRefreshParams();
	}
	// A map deleted in the middle of its drawing is ended first, because the targets and camera to
	// be restored are saved in its record.
	if (record->Drawing)
		ShadowMap_EndDraw();
	ShadowMap_HardwareRelease(record);
	if (record->LostFlag != NULL)
		*record->LostFlag = 1;
	return 0;
}

// A queued shader returns its handle before it has been built; ShaderRecord lookups without noWait
// then wait for it. Only the address of the code is queued, so the memory must stay valid until
// the worker has run.
int Shader_CreateFromImage_WithParams(int kind, void *code, int size, int freeCode, int asyncFlag,
                                      int onLoadingThread)
{
	if (Draw_HardwareDeviceExists() == 0 || !GraphicsSystem.ShadersUsable)
		return -1;
	if (!GraphicsSystem.Started)
		return -1;
	int32_t handle = Handle_Allocate(ZQ_HANDLETYPE_SHADER, onLoadingThread, -1);
	if (handle < 0)
		return -1;

	// A call already on the loading thread builds the shader directly instead of queueing it
	// again.
	if (asyncFlag && !onLoadingThread)
	{
		AsyncLoadItem *item = Async_PackItem(
		    [&](void *target, int *offset) {
			    uint64_t pointer = (uint64_t)(uintptr_t)code;
			    // The order and widths must match the reads in Shader_CreateAsyncWorker. The
			    // pointer travels as two 32-bit halves: 0x123456789 is stored as 0x23456789 and
			    // 0x1.
			    return Async_PutInt(target, offset, handle) == 0 && Async_PutInt(target, offset, kind) == 0 &&
			           Async_PutInt64(target, offset, (uint32_t)pointer, (uint32_t)(pointer >> 32)) == 0 &&
			           Async_PutInt(target, offset, size) == 0 && Async_PutInt(target, offset, freeCode) == 0;
		    },
		    Shader_CreateAsyncWorker);
		int number = item != NULL ? Async_AddItem(item) : -1;
		if (number >= 0)
		{
			// Recording the item number lets LookUpWaiting finish this very item when the shader
			// is needed early.
			Handle_BeginAsyncLoad(handle, number);
			return handle;
		}
		// An item that was not queued still belongs to this function, and the handle is deleted
		// below.
		Mem_Free(item);
	}
	else if (Shader_HardwareCreateFromCode(handle, kind, code, size, freeCode, onLoadingThread) >= 0)
	{
		if (onLoadingThread)
			Handle_EndAsyncLoad(handle);
		return handle;
	}

	if (onLoadingThread)
		Handle_EndAsyncLoad(handle);
	Handle_Delete(handle, 0, onLoadingThread);
	return -1;
}

int CreatePixelShaderFromMemory(void *code, int size)
{
	return Shader_CreateFromImage_WithParams(ZQ_SHADER_PIXEL, code, size, 0, Async_IsLoadEnabled(), 0);
}

void Shader_CreateAsyncWorker(AsyncLoadItem *item)
{
	int offset = 0;
	int32_t handle = Async_GetInt(item->Params, &offset);
	int kind = Async_GetInt(item->Params, &offset);
	void *code = (void *)(uintptr_t)Async_GetInt64(item->Params, &offset);
	int size = Async_GetInt(item->Params, &offset);
	int freeCode = Async_GetInt(item->Params, &offset);
	int result = Shader_HardwareCreateFromCode(handle, kind, code, size, freeCode, 1);
	// The record is looked up afresh since only the handle was queued. The result is stored before
	// the load is ended, while the handle still counts as loading.
	HandleHeader *header = Handle_FindRecord(Handle_GetTypeRecord(ZQ_HANDLETYPE_SHADER), handle);
	if (header != NULL)
		header->AsyncLoadResult = result;
	Handle_EndAsyncLoad(handle);
	if (result < 0)
		Handle_Delete(handle, 0, 0);
}

ShaderRecord *Shader_RecordFromHandle(int32_t handle, int noWait)
{
	return (ShaderRecord *)LookUpWaiting(ZQ_HANDLETYPE_SHADER, handle, noWait);
}

ShadowMapRecord *ShadowMap_RecordFromHandle(int32_t handle, int noWait)
{
	return (ShadowMapRecord *)LookUpWaiting(ZQ_HANDLETYPE_SHADOWMAP, handle, noWait);
}

int SetUserVertexShader(int32_t shader)
{
	return SetUserShaderSlot(&GraphicsSystem.UserShaders.Vertex, shader, ZQ_SHADER_VERTEX);
}

int SetUserPixelShader(int32_t shader)
{
	return SetUserShaderSlot(&GraphicsSystem.UserShaders.Pixel, shader, ZQ_SHADER_PIXEL);
}

int VertexBuffer_WriteData(int start, const void *data, int count, int32_t buffer)
{
	return WriteBufferData(ZQ_HANDLETYPE_VERTEXBUFFER, start, data, count, buffer);
}

int IndexBuffer_WriteData(int start, const void *data, int count, int32_t buffer)
{
	return WriteBufferData(ZQ_HANDLETYPE_INDEXBUFFER, start, data, count, buffer);
}

int ShadowMap_SetLightDirection(int32_t shadowMap, FloatVector direction)
{
	// A pending load is waited for first. A zero direction also gives -1 and keeps the former
	// light.
	ShadowMapRecord *record = ShadowMap_RecordFromHandle(shadowMap, 0);
	if (record == NULL)
		return -1;
	return ApplyLightDirection(record, direction);
}

// Fits an orthographic box around the eight corners as seen along the light, then makes it the
// current view and projection. A flat box returns -1 before any matrix is changed.
int ShadowMap_RefreshMatrices(ShadowMapRecord *record)
{
	FloatVector low = {1.0e8f, 1.0e8f, 1.0e8f}, high = {-1.0e8f, -1.0e8f, -1.0e8f};
	const FloatVector *corners = record->Corners[record->UseFirstCorners != 0 ? 0 : 1];
	for (int i = 0; i < 8; i++)
	{
		FloatVector p;
		Math_TransformVectorNoTranslate(&p, &corners[i], &record->LightRotation);
		low.x = p.x < low.x ? p.x : low.x;
		low.y = p.y < low.y ? p.y : low.y;
		low.z = p.z < low.z ? p.z : low.z;
		high.x = p.x > high.x ? p.x : high.x;
		high.y = p.y > high.y ? p.y : high.y;
		high.z = p.z > high.z ? p.z : high.z;
	}
	// A box without extent along an axis of the light has no projection.
	if (!(high.x - low.x > 0.0f) || !(high.y - low.y > 0.0f) || !(high.z - low.z > 0.0f))
		return -1;

	// x and y are centred and z starts at the near side. For x from -10 to 30 the shift is -10 and
	// the scale 2 / 40, giving -1 to 1; for z from 5 to 25 the shift is -5 and the scale 1 / 20,
	// giving 0 to 1.
	record->LightView.m[3][0] = -(high.x + low.x) * 0.5f;
	record->LightView.m[3][1] = -(high.y + low.y) * 0.5f;
	record->LightView.m[3][2] = -low.z;
	record->LightProjection.m[0][0] = 2.0f / (high.x - low.x);
	record->LightProjection.m[1][1] = 2.0f / (high.y - low.y);
	record->LightProjection.m[2][2] = 1.0f / (high.z - low.z);
	Math_MultiplyMatrix(&record->LightViewProjection, &record->LightView, &record->LightProjection);

	// These calls overwrite the global camera state, which ShadowMap_EndDraw later restores from
	// record->Saved.
	SetViewMatrixF(&record->LightView);
	TransformState &t = GraphicsSystem.Transform;
	t.ProjectionKind = ZQ_PROJECTION_MATRIX;
	Math_MatrixFToD(&t.ProjectionSource, &record->LightProjection);
	Camera_RebuildProjection();
	return 0;
}

int ShadowMap_EndDraw(void)
{
	DrawSettings &draw = GraphicsSystem.Draw;
	if (!draw.ShadowMapDrawing)
		return -1;
	// The handle is kept in a local because ShadowMapDrawn is cleared before the blur at the end
	// needs it.
	int32_t handle = draw.ShadowMapDrawn;
	ShadowMapRecord *record = ShadowMap_RecordFromHandle(handle, 0);
	if (record == NULL)
	{
		draw.ShadowMapDrawing = 0;
		return -1;
	}
	if (!record->Drawing)
		return -1;
	// With Drawing cleared, a later change of the light direction no longer touches the current
	// view.
	record->Drawing = 0;
	draw.ShadowMapDrawing = 0;
	draw.ShadowMapDrawn = 0;

	for (int slot = 0; slot < 8; slot++)
		SetShaderRenderTarget(slot, record->SavedTargets[slot], record->SavedSurfaces[slot], record->SavedMips[slot]);
	SetMaskScreenEnabled(record->SavedMaskUse);
	SetFogEnabled(record->SavedFogEnable);

	const ShadowMapSavedCamera &saved = record->Saved;
	CameraRecord &camera = GraphicsSystem.Camera;
	camera.Eye = saved.Eye;
	camera.Target = saved.Target;
	camera.Up = saved.Up;
	camera.HorizontalAngle = saved.HorizontalAngle;
	camera.VerticalAngle = saved.VerticalAngle;
	camera.TwistAngle = saved.TwistAngle;
	camera.View = saved.View;
	SetViewMatrixD(&saved.View);
	SetCameraProjectionCentreD(saved.CentreX, saved.CentreY);

	TransformState &t = GraphicsSystem.Transform;
	// The kind and its parameters are put back before the saved matrix is applied, so the
	// transform state is complete by then.
	t.ProjectionKind = saved.ProjectionKind;
	t.Near = saved.Near;
	t.Far = saved.Far;
	t.DotAspect = saved.DotAspect;
	t.FieldOfView = saved.FieldOfView;
	t.OrthoSize = saved.OrthoSize;
	t.ProjectionSource = saved.ProjectionSource;
	Camera_ApplyProjectionMatrixD(&saved.ProjectionSource);

	ShadowMap_HardwareEndDraw(record);
	// The blur works on the map in place, so it comes after the device has ended the drawing. The
	// default Blur of 0 skips it.
	if (record->Blur > 0)
		Filter_ApplyInPlace(handle, 1, 8, record->Blur);
	return 0;
}
