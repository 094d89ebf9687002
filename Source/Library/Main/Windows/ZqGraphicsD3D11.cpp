// ZqGraphicsD3D11.cpp
// The Direct3D 11 back end's bodies that are not written yet: the back end
// cannot start, so every body answers as without a device. The steps that
// the written parts (call layer, device set-up, buffers, constant buffers)
// and the mask's halves call note their calls in the stand-in record.

#include "ZqGraphicsD3D11.h"

#include "ZqStandIn.h"

int D3D11_Hardware_Initialize(void)
{
	return -1;
}

int D3D11_Hardware_FinishInitialize(void)
{
	return -1;
}

int D3D11_Hardware_Terminate(void)
{
	return 0;
}

int D3D11_Hardware_PresentFrame(void)
{
	return -1;
}

int D3D11_Hardware_ReapplyDeviceState(void)
{
	return -1;
}

int D3D11_Hardware_DeviceExists(void)
{
	return D3D11_Dev_IsCreated();
}

int D3D11_Hardware_SetDefaultDeviceState(void)
{
	return -1;
}

int D3D11_Hardware_ChangeScreenSetup(int, int, int, int, int)
{
	return -1;
}

int D3D11_Hardware_ReleaseDevice(void)
{
	return 0;
}

int D3D11_SwitchFullscreen(int)
{
	return 0;
}

int D3D11_Hardware_LockDrawTarget(const RECT *, BaseImageRecord *, GraphRecord *, int, int, int)
{
	return -1;
}

int D3D11_Hardware_UnlockDrawTarget(void)
{
	return 0;
}

int D3D11_Hardware_CreateSubBackBufferIfNeeded(void)
{
	return 0;
}

int D3D11_Hardware_ClearDrawTarget(const RECT *)
{
	return 0;
}

int D3D11_Hardware_DrawCircle(int, int, int, uint32_t, int, int, int)
{
	return -1;
}

int D3D11_Hardware_DrawCircleThick(int, int, int, uint32_t, int)
{
	return -1;
}

int D3D11_Hardware_DrawGraphScaled(int, int, int, int, float, float, float, float, GraphRecord *, GraphRecord *, int,
                                   int)
{
	return -1;
}

int D3D11_Hardware_FillRectangle(int, int, int, int, uint32_t)
{
	return -1;
}

int D3D11_Hardware_DrawGraphAt(int, int, float, float, GraphRecord *, GraphRecord *, int, int)
{
	return -1;
}

int D3D11_Hardware_DrawRectangleOutline(int, int, int, int, uint32_t)
{
	return -1;
}

int D3D11_Hardware_DrawGraphQuadF(float, float, float, float, float, float, float, float, GraphRecord *,
                                  GraphRecord *, int, int)
{
	return -1;
}

int D3D11_Hardware_DrawPrimitive2D(Vertex2D *, int, int, GraphRecord *, int, int, int, int, int)
{
	return -1;
}

int D3D11_Hardware_DrawGraphQuadListF(const GraphQuadListParams *, GraphRecord *, GraphRecord *)
{
	return -1;
}

int D3D11_Hardware_DrawTriangle(int, int, int, int, int, int, uint32_t, int)
{
	return -1;
}

int D3D11_Hardware_GetPixel(int, int)
{
	return -1;
}

int D3D11_Hardware_FlushVertices(int, int)
{
	return -1;
}

int D3D11_Hardware_CheckImageNeedsConvert(GraphOrigRecord *, int, int *, int, int *)
{
	return -1;
}

int D3D11_Hardware_BltImageToGraph(const RECT *, int, int, int32_t, const BaseImageRecord *, const BaseImageRecord *,
                                   int, int, int, int)
{
	return -1;
}

int D3D11_Hardware_CreateGraphTexture(GraphOrigRecord *, int)
{
	return -1;
}

int D3D11_Hardware_ReleaseGraphTexture(GraphOrigRecord *)
{
	return 0;
}

int D3D11_Hardware_FillGraph(GraphRecord *, int, int, int, int)
{
	return -1;
}

int D3D11_Hardware_CopyDrawTargetToGraph(GraphRecord *, GraphRecord *, int, int, int, int, int, int, int, int, int,
                                         int, int)
{
	return -1;
}

int D3D11_Hardware_ApplyFogEnable(void)
{
	return 0;
}

int D3D11_Hardware_SetBlendGraph(GraphRecord *, int, const int *)
{
	return -1;
}

int D3D11_Hardware_SetAddColor(int, int, int)
{
	return -1;
}

int D3D11_Hardware_RefreshDrawColor(void)
{
	return 0;
}

int D3D11_Hardware_SetClipRect(void)
{
	return -1;
}

int D3D11_Hardware_SetDrawMode(int)
{
	return 0;
}

int D3D11_Hardware_SetDrawTarget(int, int, int, GraphRecord *, GraphRecord *, ShadowMapRecord *, ShadowMapRecord *)
{
	return -1;
}

int D3D11_Hardware_FinishSetDrawTarget(int)
{
	return 0;
}

int D3D11_Hardware_SetFogColor(uint32_t)
{
	return 0;
}

int D3D11_Hardware_SetFogEnable(int)
{
	return 0;
}

int D3D11_Hardware_SetFogMode(int)
{
	return 0;
}

int D3D11_Hardware_SetFogRange(float, float)
{
	return 0;
}

int D3D11_Hardware_SetShaderRenderTarget(int, int, int, int)
{
	return -1;
}

int D3D11_Hardware_SetTextureAddressUV(int, int, int)
{
	return 0;
}

int D3D11_Hardware_SetTextureTransform(int, const FloatMatrix *)
{
	return 0;
}

int D3D11_Hardware_RefreshProjectionMatrix(const FloatMatrix *)
{
	return 0;
}

int D3D11_Hardware_SetViewMatrix(const FloatMatrix *)
{
	return 0;
}

int D3D11_Hardware_SetWorldMatrix(const FloatMatrix *)
{
	return 0;
}

int D3D11_Hardware_SelectDepthStencil(void)
{
	return 0;
}

int D3D11_Hardware_UpdateRenderTargetTextureFlag(void)
{
	return 0;
}

int D3D11_Hardware_ReleaseBufferHandle(VertexBufferRecord *)
{
	return 0;
}

int D3D11_Hardware_SetBufferHandleData(VertexBufferRecord *, int, const void *, int)
{
	return -1;
}

int D3D11_Hardware_SetLightEnable(int, int)
{
	return -1;
}

int D3D11_Hardware_SetLightState(int, const LightParams *)
{
	return -1;
}

int D3D11_State_SetLighting(int)
{
	return -1;
}

int D3D11_Hardware_CreateShaderFromCode(int, int, void *, int, int, int)
{
	return -1;
}

int D3D11_Hardware_ReleaseShader(ShaderRecord *)
{
	return 0;
}

int D3D11_Hardware_ReleaseShaderConstantBuffer(ShaderConstantBufferRecord *)
{
	return 0;
}

int D3D11_Hardware_GetUsableShaderVersion(void)
{
	return 0;
}

ConstantBufferRecord *D3D11_Hardware_RefreshShadowMapParams(void)
{
	return NULL;
}

ConstantBufferRecord *D3D11_Hardware_RefreshShadowMapMatrices(void)
{
	return NULL;
}

int D3D11_Hardware_RefreshShadowMapUse(int, int)
{
	return 0;
}

// ---------------------------------------------------------------------------
// What the mask halves use besides the call layer: stand-ins that note
// their calls

D3D11MaskStateRecord D3D11MaskState;

namespace
{

int RectSide(const RECT *rect, int side)
{
	if (rect == NULL)
		return -1;
	const LONG sides[4] = {rect->left, rect->top, rect->right, rect->bottom};
	return (int)sides[side];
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

int D3D11_ShaderBlt(ID3D11Texture2D *srcTexture, ID3D11ShaderResourceView *srcView, const RECT *srcRect,
                    ID3D11Texture2D *dstTexture, ID3D11RenderTargetView *dstTarget, const RECT *dstRect, int linear,
                    int alphaBlend, ID3D11VertexShader *vertexShader, ID3D11PixelShader *pixelShader,
                    ID3D11Texture2D *secondTexture, ID3D11ShaderResourceView *secondView, const RECT *secondRect,
                    const FilterPassVertex *quad, ID3D11Texture2D *thirdTexture,
                    ID3D11ShaderResourceView *thirdView, int thirdWrap)
{
	// Rectangles as their four sides, -1 each for none.
	StandIn_RecordCall("D3D11_ShaderBlt", (const void *)srcTexture, (const void *)srcView, RectSide(srcRect, 0),
	                   RectSide(srcRect, 1), RectSide(srcRect, 2), RectSide(srcRect, 3), (const void *)dstTexture,
	                   (const void *)dstTarget, RectSide(dstRect, 0), RectSide(dstRect, 1), RectSide(dstRect, 2),
	                   RectSide(dstRect, 3), linear, alphaBlend, (const void *)vertexShader, (const void *)pixelShader,
	                   (const void *)secondTexture, (const void *)secondView, RectSide(secondRect, 0),
	                   RectSide(secondRect, 1), RectSide(secondRect, 2), RectSide(secondRect, 3), (const void *)quad,
	                   (const void *)thirdTexture, (const void *)thirdView, thirdWrap);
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

// ---------------------------------------------------------------------------
// Steps of the start-up, the state objects, the shaders and the platform
// functions that the device set-up, the buffers and the draws call:
// stand-ins that note their calls

int D3D11_WindowTarget_Add(HWND window, int isMainTarget)
{
	StandIn_RecordCall("D3D11_WindowTarget_Add", (const void *)window, isMainTarget);
	return 0;
}

const ColorData *D3D11_GetFormatColorData(DXGI_FORMAT format)
{
	StandIn_RecordCall("D3D11_GetFormatColorData", (int32_t)format);
	return NULL;
}

int D3D11_State_SetDepthStencilView(ID3D11Texture2D *texture, ID3D11DepthStencilView *view)
{
	StandIn_RecordCall("D3D11_State_SetDepthStencilView", (const void *)texture, (const void *)view);
	return 0;
}

int D3D11_State_ApplySamplerStates(void)
{
	StandIn_Record("D3D11_State_ApplySamplerStates");
	return 0;
}

int D3D11_State_ApplyRasterizerState(void)
{
	StandIn_Record("D3D11_State_ApplyRasterizerState");
	return 0;
}

int D3D11_State_ApplyDepthStencilState(void)
{
	StandIn_Record("D3D11_State_ApplyDepthStencilState");
	return 0;
}

int D3D11_State_ApplyBlendState(void)
{
	StandIn_Record("D3D11_State_ApplyBlendState");
	return 0;
}

int Graphics_D3D11_Shader_Normal3DDraw_Setup(void)
{
	StandIn_Record("Graphics_D3D11_Shader_Normal3DDraw_Setup");
	return 0;
}

int D3D11_Hardware_CreateShadowMapTextures(ShadowMapRecord *record, int asyncData)
{
	StandIn_RecordCall("D3D11_Hardware_CreateShadowMapTextures", (const void *)record, asyncData);
	return -1;
}
