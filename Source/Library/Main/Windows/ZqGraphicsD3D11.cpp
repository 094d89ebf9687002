// ZqGraphicsD3D11.cpp
// The Direct3D 11 back end: no device is created yet.

#include "ZqGraphicsD3D11.h"

#include "ZqStandIn.h"

void D3D11_SwitchFullscreen(int)
{
	StandIn_Record("D3D11_SwitchFullscreen");
}

int D3D11_Hardware_Initialize(void)
{
	StandIn_RecordCall("D3D11_Hardware_Initialize");
	return -1;
}

int D3D11_Hardware_FinishInitialize(void)
{
	StandIn_RecordCall("D3D11_Hardware_FinishInitialize");
	return -1;
}

int D3D11_Hardware_Terminate(void)
{
	StandIn_RecordCall("D3D11_Hardware_Terminate");
	return 0;
}

int D3D11_Hardware_PresentFrame(void)
{
	StandIn_RecordCall("D3D11_Hardware_PresentFrame");
	return -1;
}

int D3D11_Hardware_ReapplyDeviceState(void)
{
	StandIn_RecordCall("D3D11_Hardware_ReapplyDeviceState");
	return -1;
}

int D3D11_Dev_IsCreated(void)
{
	StandIn_RecordCall("D3D11_Dev_IsCreated");
	return 0;
}

int D3D11_Hardware_ClearDrawTarget(const RECT *rect)
{
	StandIn_RecordCall("D3D11_Hardware_ClearDrawTarget", rect);
	return -1;
}

int D3D11_Hardware_DrawCircle(int x, int y, int radius, uint32_t color, int fill, int p6, int p7)
{
	StandIn_RecordCall("D3D11_Hardware_DrawCircle", x, y, radius, color, fill, p6, p7);
	return -1;
}

int D3D11_Hardware_DrawCircleThick(int x, int y, int radius, uint32_t color, int thickness)
{
	StandIn_RecordCall("D3D11_Hardware_DrawCircleThick", x, y, radius, color, thickness);
	return -1;
}

int D3D11_Hardware_DrawGraphScaled(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2,
                                   GraphRecord *graph, GraphRecord *blendGraph, int transparent, int intCoords)
{
	StandIn_RecordCall("D3D11_Hardware_DrawGraphScaled", x1, y1, x2, y2, fx1, fy1, fx2, fy2, graph, blendGraph, transparent, intCoords);
	return -1;
}

int D3D11_Hardware_FillRectangle(int x1, int y1, int x2, int y2, uint32_t color)
{
	StandIn_RecordCall("D3D11_Hardware_FillRectangle", x1, y1, x2, y2, color);
	return -1;
}

int D3D11_Hardware_DrawGraphAt(int x, int y, float fx, float fy, GraphRecord *graph, GraphRecord *blendGraph,
                               int transparent, int intCoords)
{
	StandIn_RecordCall("D3D11_Hardware_DrawGraphAt", x, y, fx, fy, graph, blendGraph, transparent, intCoords);
	return -1;
}

int D3D11_Hardware_DrawRectangleOutline(int x1, int y1, int x2, int y2, uint32_t color)
{
	StandIn_RecordCall("D3D11_Hardware_DrawRectangleOutline", x1, y1, x2, y2, color);
	return -1;
}

int D3D11_Hardware_DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                  GraphRecord *graph, GraphRecord *blendGraph, int transparent, int option)
{
	StandIn_RecordCall("D3D11_Hardware_DrawGraphQuadF", x1, y1, x2, y2, x3, y3, x4, y4, graph, blendGraph, transparent, option);
	return -1;
}

int D3D11_Hardware_DrawPrimitive2D(Vertex2D *vertices, int count, int primitiveType, GraphRecord *graph,
                                   int transparent, int p6, int p7, int p8, int p9)
{
	StandIn_RecordCall("D3D11_Hardware_DrawPrimitive2D", vertices, count, primitiveType, graph, transparent, p6, p7, p8, p9);
	return -1;
}

int D3D11_Hardware_DrawGraphQuadListF(const GraphQuadListParams *params, GraphRecord *graph,
                                      GraphRecord *blendGraph)
{
	StandIn_RecordCall("D3D11_Hardware_DrawGraphQuadListF", params, graph, blendGraph);
	return -1;
}

int D3D11_Hardware_DrawTriangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill)
{
	StandIn_RecordCall("D3D11_Hardware_DrawTriangle", x1, y1, x2, y2, x3, y3, color, fill);
	return -1;
}

int D3D11_Hardware_GetPixel(int x, int y)
{
	StandIn_RecordCall("D3D11_Hardware_GetPixel", x, y);
	return -1;
}

int D3D11_Hardware_FlushVertices(int first, int asyncFlag)
{
	StandIn_RecordCall("D3D11_Hardware_FlushVertices", first, asyncFlag);
	return -1;
}

int D3D11_Hardware_CheckImageNeedsConvert(GraphOrigRecord *orig, int imageKind, int *imageNeedsConvert,
                                          int alphaKind, int *alphaNeedsConvert)
{
	StandIn_RecordCall("D3D11_Hardware_CheckImageNeedsConvert", orig, imageKind, imageNeedsConvert, alphaKind, alphaNeedsConvert);
	return -1;
}

int D3D11_Hardware_BltImageToGraph(const RECT *srcRect, int destX, int destY, GraphRecord *graph,
                                   const BaseImageRecord *image, const BaseImageRecord *alphaImage,
                                   int blendGraph, int useTransColor, int wholePicture, int asyncFlag)
{
	StandIn_RecordCall("D3D11_Hardware_BltImageToGraph", srcRect, destX, destY, graph, image, alphaImage, blendGraph, useTransColor, wholePicture, asyncFlag);
	return -1;
}

int D3D11_Hardware_CreateGraphTexture(GraphOrigRecord *orig, int asyncFlag)
{
	StandIn_RecordCall("D3D11_Hardware_CreateGraphTexture", orig, asyncFlag);
	return -1;
}

int D3D11_Hardware_ReleaseGraphTexture(GraphOrigRecord *orig)
{
	StandIn_RecordCall("D3D11_Hardware_ReleaseGraphTexture", orig);
	return -1;
}

int D3D11_Hardware_FillGraph(GraphRecord *graph, int red, int green, int blue, int alpha, int asyncFlag)
{
	StandIn_RecordCall("D3D11_Hardware_FillGraph", graph, red, green, blue, alpha, asyncFlag);
	return -1;
}

int D3D11_Hardware_CopyDrawTargetToGraph(GraphRecord *dest, GraphRecord *source, int sourceHandle, int surface,
                                         int mip, int sourceWidth, int sourceHeight, int x1, int y1, int x2,
                                         int y2, int destX, int destY)
{
	StandIn_RecordCall("D3D11_Hardware_CopyDrawTargetToGraph", dest, source, sourceHandle, surface, mip, sourceWidth, sourceHeight, x1, y1, x2, y2, destX, destY);
	return -1;
}

int D3D11_Hardware_ResetDeviceState(void)
{
	StandIn_RecordCall("D3D11_Hardware_ResetDeviceState");
	return -1;
}

int D3D11_Hardware_LockDrawTarget(const RECT *rect, BaseImageRecord *image, int handle, GraphRecord *graph,
                                  int surface, int mip, int readOnly, int tile)
{
	StandIn_RecordCall("D3D11_Hardware_LockDrawTarget", rect, image, handle, graph, surface, mip, readOnly, tile);
	return -1;
}

int D3D11_Hardware_UnlockDrawTarget(void)
{
	StandIn_RecordCall("D3D11_Hardware_UnlockDrawTarget");
	return -1;
}

int D3D11_Hardware_CreateSubBackBufferIfNeeded(int flag)
{
	StandIn_RecordCall("D3D11_Hardware_CreateSubBackBufferIfNeeded", flag);
	return 0;
}

int D3D11_Hardware_ApplyFogEnable(void)
{
	StandIn_RecordCall("D3D11_Hardware_ApplyFogEnable");
	return 0;
}

int D3D11_Hardware_SetBlendGraph(GraphRecord *blendGraph, int type, const int *params)
{
	StandIn_RecordCall("D3D11_Hardware_SetBlendGraph", blendGraph, type, params);
	return -1;
}

int D3D11_Hardware_SetAddColor(int red, int green, int blue)
{
	StandIn_RecordCall("D3D11_Hardware_SetAddColor", red, green, blue);
	return -1;
}

int D3D11_Hardware_RefreshDrawColor(void)
{
	StandIn_RecordCall("D3D11_Hardware_RefreshDrawColor");
	return -1;
}

int D3D11_Hardware_SetClipRect(void)
{
	StandIn_RecordCall("D3D11_Hardware_SetClipRect");
	return -1;
}

int D3D11_Hardware_SetDrawMode(int mode)
{
	StandIn_RecordCall("D3D11_Hardware_SetDrawMode", mode);
	return -1;
}

int D3D11_Hardware_SetDrawTarget(int target, int previousSurface, int previousMip, GraphRecord *graph,
                                 GraphRecord *previousGraph, ShadowMapRecord *shadowMap,
                                 ShadowMapRecord *previousShadowMap)
{
	StandIn_RecordCall("D3D11_Hardware_SetDrawTarget", target, previousSurface, previousMip, graph, previousGraph, shadowMap, previousShadowMap);
	return -1;
}

int D3D11_Hardware_FinishSetDrawTarget(int target)
{
	StandIn_RecordCall("D3D11_Hardware_FinishSetDrawTarget", target);
	return 0;
}

int D3D11_Hardware_SetFogColor(uint32_t color)
{
	StandIn_RecordCall("D3D11_Hardware_SetFogColor", color);
	return -1;
}

int D3D11_Hardware_SetFogEnable(int flag)
{
	StandIn_RecordCall("D3D11_Hardware_SetFogEnable", flag);
	return -1;
}

int D3D11_Hardware_SetFogMode(int mode)
{
	StandIn_RecordCall("D3D11_Hardware_SetFogMode", mode);
	return -1;
}

int D3D11_Hardware_SetFogRange(float start, float end)
{
	StandIn_RecordCall("D3D11_Hardware_SetFogRange", start, end);
	return -1;
}

int D3D11_Hardware_SetShaderRenderTarget(int slot, int graph, int surface, int mip)
{
	StandIn_RecordCall("D3D11_Hardware_SetShaderRenderTarget", slot, graph, surface, mip);
	return -1;
}

int D3D11_Hardware_SetTextureAddressUV(int sampler, int modeU, int modeV)
{
	StandIn_RecordCall("D3D11_Hardware_SetTextureAddressUV", sampler, modeU, modeV);
	return -1;
}

int D3D11_Hardware_SetTextureTransform(int use, const FloatMatrix *matrix, int stage)
{
	StandIn_RecordCall("D3D11_Hardware_SetTextureTransform", use, matrix, stage);
	return -1;
}

int D3D11_Hardware_RefreshProjectionMatrix(const FloatMatrix *matrix)
{
	StandIn_RecordCall("D3D11_Hardware_RefreshProjectionMatrix", matrix);
	return 0;
}

int D3D11_Hardware_SetViewMatrix(const FloatMatrix *matrix)
{
	StandIn_RecordCall("D3D11_Hardware_SetViewMatrix", matrix);
	return -1;
}

int D3D11_Hardware_SetWorldMatrix(const FloatMatrix *matrix)
{
	StandIn_RecordCall("D3D11_Hardware_SetWorldMatrix", matrix);
	return -1;
}

int D3D11_State_SetViewMatrix(const FloatMatrix *matrix)
{
	StandIn_RecordCall("D3D11_State_SetViewMatrix", matrix);
	return -1;
}

int D3D11_State_SetWorldMatrix(const FloatMatrix *matrix)
{
	StandIn_RecordCall("D3D11_State_SetWorldMatrix", matrix);
	return -1;
}

int D3D11_Hardware_SelectDepthStencil(void)
{
	StandIn_RecordCall("D3D11_Hardware_SelectDepthStencil");
	return -1;
}

int D3D11_Hardware_UpdateRenderTargetTextureFlag(void)
{
	StandIn_RecordCall("D3D11_Hardware_UpdateRenderTargetTextureFlag");
	return -1;
}

int D3D11_Hardware_ReleaseBufferHandle(VertexBufferRecord *record)
{
	StandIn_RecordCall("D3D11_Hardware_ReleaseBufferHandle", record);
	return -1;
}

int D3D11_Hardware_SetBufferHandleData(VertexBufferRecord *record, int start, const void *data, int count)
{
	StandIn_RecordCall("D3D11_Hardware_SetBufferHandleData", record, start, data, count);
	return -1;
}

int D3D11_Hardware_SetLightEnable(int index, int on)
{
	StandIn_RecordCall("D3D11_Hardware_SetLightEnable", index, on);
	return -1;
}

int D3D11_Hardware_SetLightState(int index, const LightParams *params)
{
	StandIn_RecordCall("D3D11_Hardware_SetLightState", index, params);
	return -1;
}

int D3D11_State_SetLighting(int flag)
{
	StandIn_RecordCall("D3D11_State_SetLighting", flag);
	return -1;
}

int D3D11_Hardware_CreateShaderFromCode(int handle, int kind, void *code, int size, int freeCode, int asyncFlag)
{
	StandIn_RecordCall("D3D11_Hardware_CreateShaderFromCode", handle, kind, code, size, freeCode, asyncFlag);
	return -1;
}

int D3D11_Hardware_ReleaseShader(ShaderRecord *record)
{
	StandIn_RecordCall("D3D11_Hardware_ReleaseShader", record);
	return -1;
}

int D3D11_Hardware_ReleaseShaderConstantBuffer(ShaderConstantBufferRecord *record)
{
	StandIn_RecordCall("D3D11_Hardware_ReleaseShaderConstantBuffer", record);
	return -1;
}

int D3D11_Hardware_GetUsableShaderVersion(void)
{
	StandIn_RecordCall("D3D11_Hardware_GetUsableShaderVersion");
	return 0;
}

void D3D11_Hardware_RefreshShadowMapParams(void)
{
	StandIn_RecordCall("D3D11_Hardware_RefreshShadowMapParams");
}

void D3D11_Hardware_RefreshShadowMapMatrices(void)
{
	StandIn_RecordCall("D3D11_Hardware_RefreshShadowMapMatrices");
}

int D3D11_Hardware_ReleaseShadowMap(ShadowMapRecord *record)
{
	StandIn_RecordCall("D3D11_Hardware_ReleaseShadowMap", record);
	return -1;
}

int D3D11_Hardware_RefreshShadowMapUse(int slot, int use)
{
	StandIn_RecordCall("D3D11_Hardware_RefreshShadowMapUse", slot, use);
	return 0;
}

D3D11MaskStateRecord D3D11MaskState;
D3D11StandInControl D3D11StandIn;

namespace
{

// A distinct dummy object, or NULL and a failure as without a device.
template <typename T> HRESULT StandInObject(T **out)
{
	static uint8_t dummies[4096];
	static uint32_t next;
	*out = NULL;
	if (!D3D11StandIn.Objects || ++D3D11StandIn.Calls == D3D11StandIn.FailAt)
		return E_FAIL;
	*out = (T *)(void *)&dummies[next++ % sizeof(dummies)];
	return S_OK;
}

} // namespace

int D3D11_GetGraphTargetViews(GraphRecord *graph, int surface, D3D11TargetViews *out)
{
	StandIn_RecordCall("D3D11_GetGraphTargetViews", graph, surface);
	*out = D3D11TargetViews{};
	return -1;
}

int D3D11_GetShadowMapTargetViews(ShadowMapRecord *shadowMap, D3D11TargetViews *out)
{
	StandIn_RecordCall("D3D11_GetShadowMapTargetViews", shadowMap);
	*out = D3D11TargetViews{};
	return -1;
}

HRESULT D3D11_Dev_CreateTexture2D_Async(const D3D11_TEXTURE2D_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                                        ID3D11Texture2D **texture)
{
	HRESULT result = StandInObject(texture);
	StandIn_RecordCall("D3D11_Dev_CreateTexture2D_Async", desc->Width, desc->Height, (uint32_t)desc->Format,
	                   desc->BindFlags, (const void *)data, (const void *)*texture);
	return result;
}

HRESULT D3D11_Dev_CreateShaderResourceView_Async(ID3D11Resource *resource,
                                                 const D3D11_SHADER_RESOURCE_VIEW_DESC *desc,
                                                 ID3D11ShaderResourceView **view)
{
	HRESULT result = StandInObject(view);
	StandIn_RecordCall("D3D11_Dev_CreateShaderResourceView_Async", (const void *)resource, (const void *)desc,
	                   (const void *)*view);
	return result;
}

HRESULT D3D11_Dev_CreateRenderTargetView_Async(ID3D11Resource *resource, const D3D11_RENDER_TARGET_VIEW_DESC *desc,
                                               ID3D11RenderTargetView **view)
{
	HRESULT result = StandInObject(view);
	StandIn_RecordCall("D3D11_Dev_CreateRenderTargetView_Async", (const void *)resource, (const void *)desc,
	                   (const void *)*view);
	return result;
}

void D3D11_Ctx_UpdateSubresource_Async(ID3D11Resource *resource, UINT subresource, const D3D11_BOX *box,
                                       const void *data, UINT rowPitch, UINT depthPitch)
{
	StandIn_RecordCall("D3D11_Ctx_UpdateSubresource_Async", (const void *)resource, subresource, (uint32_t)box->left,
	                   (uint32_t)box->top, (uint32_t)box->right, (uint32_t)box->bottom, data, rowPitch, depthPitch);
}

int D3D11_ShaderBlt(ID3D11Texture2D *destTexture, ID3D11RenderTargetView *destTarget, const RECT *destRect,
                    ID3D11Texture2D *sourceTexture, ID3D11ShaderResourceView *sourceView, const RECT *sourceRect,
                    ID3D11PixelShader *shader, ID3D11Texture2D *secondTexture,
                    ID3D11ShaderResourceView *secondView)
{
	StandIn_RecordCall("D3D11_ShaderBlt", (const void *)destTexture, (const void *)destTarget, (int)destRect->left,
	                   (int)destRect->top, (int)destRect->right, (int)destRect->bottom, (const void *)sourceTexture,
	                   (const void *)sourceView, (int)sourceRect->left, (int)sourceRect->top, (int)sourceRect->right,
	                   (int)sourceRect->bottom, (const void *)shader, (const void *)secondTexture,
	                   (const void *)secondView);
	return -1;
}

int D3D11_State_SetRenderTarget(ID3D11Texture2D *texture, ID3D11RenderTargetView *target, int slot)
{
	StandIn_RecordCall("D3D11_State_SetRenderTarget", (const void *)texture, (const void *)target, slot,
	                   D3D11MaskState.ForceState);
	return -1;
}

int D3D11_State_SetViewportRect(float x1, float y1, float x2, float y2)
{
	StandIn_RecordCall("D3D11_State_SetViewportRect", x1, y1, x2, y2, D3D11MaskState.ForceState);
	return -1;
}

int D3D11_RenderTargetView_Release(ID3D11RenderTargetView *view)
{
	StandIn_RecordCall("D3D11_RenderTargetView_Release", (const void *)view);
	return 0;
}

int D3D11_ShaderResourceView_Release(ID3D11ShaderResourceView *view)
{
	StandIn_RecordCall("D3D11_ShaderResourceView_Release", (const void *)view);
	return 0;
}

int D3D11_Texture2D_Release(ID3D11Texture2D *texture)
{
	StandIn_RecordCall("D3D11_Texture2D_Release", (const void *)texture);
	return 0;
}
