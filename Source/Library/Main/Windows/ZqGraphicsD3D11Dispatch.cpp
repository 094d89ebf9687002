// ZqGraphicsD3D11Dispatch.cpp
// The Direct3D 11 back end's dispatch table, with the adapters where its
// bodies take other arguments than the graphics core's dispatchers.

#include "ZqGraphicsBackEnd.h"
#include "ZqGraphicsD3D11.h"
#include "ZqMaskWin.h"

namespace
{

// The lock names no handle and has no read-only form.
int LockDrawTarget(const RECT *rect, BaseImageRecord *image, int, GraphRecord *graph, int surface, int mip, int,
                   int tile)
{
	// The core's third and seventh arguments stop here. The remaining integers keep the order
	// surface, mip, tile; they share one type, so a swap would compile and lock the wrong part of
	// the target.
	return D3D11_Hardware_LockDrawTarget(rect, image, graph, surface, mip, tile);
}

// The core's flushes keep the batch's vertex kind.
int FlushVertices(int asyncFlag)
{
	// The first argument is the vertex kind to switch to after the draw, and the flush stores it
	// only from 0 up. Passing -1 thus draws the batch and leaves the kind as it was. A nonzero
	// asyncFlag makes the flush hand itself to the main thread.
	return D3D11_Hardware_FlushVertices(-1, asyncFlag);
}

// Filling runs on the main thread only.
int FillGraph(GraphRecord *graph, int red, int green, int blue, int alpha, int)
{
	// The last argument of the core's call is dropped and the body's result goes back unchanged.
	// The channels stay in the order red, green, blue, alpha.
	return D3D11_Hardware_FillGraph(graph, red, green, blue, alpha);
}

// One texture-coordinate transform serves every stage.
int SetTextureTransform(int use, const FloatMatrix *matrix, int)
{
	// With the stage number dropped, calls for two different stages write the same transform, and
	// the later one stays in force.
	return D3D11_Hardware_SetTextureTransform(use, matrix);
}

// The table entry returns nothing, so whatever the body may report does not reach a caller that
// goes through the table.
void RefreshShadowMapParams(void)
{
	D3D11_Hardware_RefreshShadowMapParams();
}

// As with the parameters above, the wrapper gives the table a plain void function, and a caller
// cannot learn from it whether the matrices were sent.
void RefreshShadowMapMatrices(void)
{
	D3D11_Hardware_RefreshShadowMapMatrices();
}

} // namespace

// The core reaches the Direct3D 11 bodies through these pointers. An entry set to NULL has no body
// here, so a dispatcher has to test it before the call. An entry left out of the list would become
// NULL without a compile error, which is why the unsupported ones are written out. Index and
// vertex buffer data share one body. The entries without the D3D11 prefix are the adapters above;
// naming the body directly there would not match the argument lists. The two matrix-state entries
// and the lighting switch go straight to the state layer and do not pass through the hardware
// functions.
const GraphicsBackEnd D3D11_BackEnd = {
	.Initialize = D3D11_Hardware_Initialize,
	.FinishInitialize = D3D11_Hardware_FinishInitialize,
	.Terminate = D3D11_Hardware_Terminate,
	.PresentFrame = D3D11_Hardware_PresentFrame,
	.ReapplyDeviceState = D3D11_Hardware_ReapplyDeviceState,
	.DeviceExists = D3D11_Hardware_DeviceExists,
	.ResetDeviceState = D3D11_Hardware_SetDefaultDeviceState,
	.RecreateDevice = D3D11_Hardware_ChangeScreenSetup,
	.ReleaseDevice = D3D11_Hardware_ReleaseDevice,
	.EnsureSceneEnded = NULL,
	.TestCooperativeLevel = NULL,
	.RecreateDue = NULL,
	.ReleaseIdleSysMemTextures = NULL,
	.ReleaseIdleSysMemSurfaces = NULL,
	.ReleaseSysMemPools = NULL,
	.SetDialogBoxMode = NULL,
	.LockDrawTarget = LockDrawTarget,
	.UnlockDrawTarget = D3D11_Hardware_UnlockDrawTarget,
	.CreateSubBackBufferIfNeeded = D3D11_Hardware_CreateSubBackBufferIfNeeded,

	.ClearDrawTarget = D3D11_Hardware_ClearDrawTarget,
	.DrawCircle = D3D11_Hardware_DrawCircle,
	.DrawCircleThick = D3D11_Hardware_DrawCircleThick,
	.DrawGraphScaled = D3D11_Hardware_DrawGraphScaled,
	.FillRectangle = D3D11_Hardware_FillRectangle,
	.DrawGraphAt = D3D11_Hardware_DrawGraphAt,
	.DrawRectangleOutline = D3D11_Hardware_DrawRectangleOutline,
	.DrawGraphQuadF = D3D11_Hardware_DrawGraphQuadF,
	.DrawPrimitive2D = D3D11_Hardware_DrawPrimitive2D,
	.DrawGraphQuadListF = D3D11_Hardware_DrawGraphQuadListF,
	.DrawTriangle = D3D11_Hardware_DrawTriangle,
	.GetPixel = D3D11_Hardware_GetPixel,
	.FlushVertices = FlushVertices,

	.CheckImageNeedsConvert = D3D11_Hardware_CheckImageNeedsConvert,
	.BltImageToGraph = D3D11_Hardware_BltImageToGraph,
	.CreateGraphTexture = D3D11_Hardware_CreateGraphTexture,
	.ReleaseGraphTexture = D3D11_Hardware_ReleaseGraphTexture,
	.FillGraph = FillGraph,
	.CopyDrawTargetToGraph = D3D11_Hardware_CopyDrawTargetToGraph,
	.UpdateGraphFromMovie = NULL,

	.ApplyFogEnable = D3D11_Hardware_ApplyFogEnable,
	.SetBlendGraph = D3D11_Hardware_SetBlendGraph,
	.SetAddColor = D3D11_Hardware_SetAddColor,
	.RefreshDrawColor = D3D11_Hardware_RefreshDrawColor,
	.SetClipRect = D3D11_Hardware_SetClipRect,
	.SetDrawMode = D3D11_Hardware_SetDrawMode,
	.SetDrawTarget = D3D11_Hardware_SetDrawTarget,
	.FinishSetDrawTarget = D3D11_Hardware_FinishSetDrawTarget,
	.CheckZBufferGraph = NULL,
	.SetFogColor = D3D11_Hardware_SetFogColor,
	.SetFogEnable = D3D11_Hardware_SetFogEnable,
	.SetFogMode = D3D11_Hardware_SetFogMode,
	.SetFogRange = D3D11_Hardware_SetFogRange,
	.SetMaxAnisotropy = NULL,
	.SetShaderRenderTarget = D3D11_Hardware_SetShaderRenderTarget,
	.SetTextureAddressUV = D3D11_Hardware_SetTextureAddressUV,
	.SetTextureTransform = SetTextureTransform,
	.RefreshProjectionMatrix = D3D11_Hardware_RefreshProjectionMatrix,
	.SetViewMatrix = D3D11_Hardware_SetViewMatrix,
	.SetWorldMatrix = D3D11_Hardware_SetWorldMatrix,
	.SetViewMatrixState = D3D11_State_SetViewMatrix,
	.SetWorldMatrixState = D3D11_State_SetWorldMatrix,
	.SelectDepthStencil = D3D11_Hardware_SelectDepthStencil,
	.UpdateRenderTargetTextureFlag = D3D11_Hardware_UpdateRenderTargetTextureFlag,
	.ReleaseBufferHandle = D3D11_Hardware_ReleaseBufferHandle,
	.SetIndexBufferData = D3D11_Hardware_SetBufferHandleData,
	.SetVertexBufferData = D3D11_Hardware_SetBufferHandleData,

	.SetLightEnable = D3D11_Hardware_SetLightEnable,
	.SetLightState = D3D11_Hardware_SetLightState,
	.SetLighting = D3D11_State_SetLighting,

	.CreateShaderFromCode = D3D11_Hardware_CreateShaderFromCode,
	.ReleaseShader = D3D11_Hardware_ReleaseShader,
	.ReleaseShaderConstantBuffer = D3D11_Hardware_ReleaseShaderConstantBuffer,
	.GetUsableShaderVersion = D3D11_Hardware_GetUsableShaderVersion,
	.EndShadowMapDraw = NULL,
	.RefreshShadowMapParams = RefreshShadowMapParams,
	.RefreshShadowMapMatrices = RefreshShadowMapMatrices,
	.ReleaseShadowMap = D3D11_Hardware_ReleaseShadowMap,
	.RefreshShadowMapUse = D3D11_Hardware_RefreshShadowMapUse,

	.MaskReleaseForGrow = D3D11_Hardware_MaskReleaseForGrow,
	.MaskCreateSurfaces = D3D11_Hardware_MaskCreateSurfaces,
	.MaskCopyAfterGrow = D3D11_Hardware_MaskCopyAfterGrow,
	.MaskEndMaskedDraw = D3D11_Hardware_MaskEndMaskedDraw,
	.MaskBeginMaskedDraw = D3D11_Hardware_MaskBeginMaskedDraw,
	.MaskReleaseSurfaces = D3D11_Hardware_MaskReleaseSurfaces,
	.MaskApplyUse = D3D11_Hardware_MaskApplyUse,
};
