// ZqGraphicsD3D11.cpp
// The Direct3D 11 back end's bodies that are not written yet (graph
// textures and the platform functions): each answers as without a device.
// The steps that the written parts call note their calls in the stand-in
// record.

#include "ZqGraphicsD3D11.h"

#include "ZqStandIn.h"

int D3D11_Hardware_DeviceExists(void)
{
	return D3D11_Dev_IsCreated();
}

int D3D11_Hardware_LockDrawTarget(const RECT *, BaseImageRecord *, GraphRecord *, int, int, int)
{
	return -1;
}

int D3D11_Hardware_UnlockDrawTarget(void)
{
	return 0;
}

int D3D11_Hardware_ClearDrawTarget(const RECT *)
{
	return 0;
}

int D3D11_Hardware_GetPixel(int, int)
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

// ---------------------------------------------------------------------------
// Steps of the 3D shader choice and the shadow maps that the written parts
// call: stand-ins that note their calls


int D3D11_Hardware_CreateShadowMapTextures(ShadowMapRecord *record, int asyncData)
{
	StandIn_RecordCall("D3D11_Hardware_CreateShadowMapTextures", (const void *)record, asyncData);
	return -1;
}
