// ZqGraphicsD3D9.cpp
// The Direct3D 9 back end's bodies of the graphics dispatch, which find no
// device, and the stand-ins of its parts that the call layer, the device
// set-up and the state cache call into.

#include "ZqGraphicsD3D9.h"

#include "ZqStandIn.h"

#include <string.h>

D3D9SubBackBufferRecord D3D9SubBackBuffer;


// ---------------------------------------------------------------------------
// Start, end, the device and the bodies of the graphics dispatch




int D3D9_Hardware_InitializeForChoice(void)
{
	return -1;
}

int D3D9_Hardware_PresentFrame(void)
{
	return -1;
}






int D3D9_Hardware_ClearDrawTarget(const RECT *)
{
	return -1;
}

int D3D9_Hardware_GetPixel(int, int)
{
	return -1;
}


int D3D9_Hardware_BltImageToGraph(const RECT *, int, int, int32_t, const BaseImageRecord *, const BaseImageRecord *, int,
                                  int, int, int)
{
	return -1;
}

int D3D9_Hardware_CreateGraphTexture(GraphOrigRecord *, int)
{
	return -1;
}

int D3D9_Hardware_ReleaseGraphTexture(GraphOrigRecord *)
{
	return -1;
}

int D3D9_Hardware_FillGraph(GraphRecord *, int, int, int, int, int)
{
	return -1;
}

int D3D9_Hardware_CopyDrawTargetToGraph(GraphRecord *, GraphRecord *, int, int, int, int, int, int, int, int, int, int,
                                        int)
{
	return -1;
}

int D3D9_Hardware_UpdateGraphFromMovie(MovieRecord *, GraphRecord *)
{
	return -1;
}



int D3D9_Hardware_LockDrawTarget(const RECT *, BaseImageRecord *, int, GraphRecord *, int, int, int, int)
{
	return -1;
}

int D3D9_Hardware_UnlockDrawTarget(void)
{
	return -1;
}


int D3D9_Hardware_ApplyFogEnable(void)
{
	return 0;
}

int D3D9_Hardware_SetBlendGraph(GraphRecord *, int, const int *)
{
	return -1;
}

int D3D9_Hardware_SetAddColor(int, int, int)
{
	return -1;
}

int D3D9_Hardware_SetClipRect(void)
{
	return -1;
}

int D3D9_Hardware_SetDrawMode(int)
{
	return -1;
}

int D3D9_Hardware_SetDrawTarget(int, int, int, GraphRecord *, GraphRecord *, ShadowMapRecord *, ShadowMapRecord *)
{
	return -1;
}

int D3D9_Hardware_FinishSetDrawTarget(int)
{
	return 0;
}

int D3D9_Hardware_CheckZBufferGraph(int, GraphRecord *)
{
	return -1;
}

int D3D9_Hardware_SetFogColor(uint32_t)
{
	return -1;
}

int D3D9_Hardware_SetFogEnable(int)
{
	return -1;
}

int D3D9_Hardware_SetFogMode(int)
{
	return -1;
}

int D3D9_Hardware_SetFogRange(float, float)
{
	return -1;
}

int D3D9_Hardware_SetMaxAnisotropy(int)
{
	return -1;
}

int D3D9_Hardware_SetShaderRenderTarget(int, int, int, int)
{
	return -1;
}

int D3D9_Hardware_SetTextureAddressUV(int, int, int)
{
	return -1;
}

int D3D9_Hardware_SetTextureTransform(int, const FloatMatrix *, int)
{
	return -1;
}

int D3D9_Hardware_RefreshProjectionMatrix(const FloatMatrix *)
{
	return 0;
}

int D3D9_Hardware_SetViewMatrix(const FloatMatrix *)
{
	return -1;
}

int D3D9_Hardware_SelectDepthStencil(void)
{
	return -1;
}

int D3D9_Hardware_UpdateRenderTargetTextureFlag(void)
{
	return -1;
}

int D3D9_Hardware_ReleaseBufferHandle(VertexBufferRecord *)
{
	return -1;
}

int D3D9_Hardware_SetIndexBufferData(IndexBufferRecord *, int, const void *, int)
{
	return -1;
}

int D3D9_Hardware_SetVertexBufferData(VertexBufferRecord *, int, const void *, int)
{
	return -1;
}

int D3D9_Hardware_SetLightEnable(int, int)
{
	return -1;
}

int D3D9_Hardware_SetLightState(int, const LightParams *)
{
	return -1;
}

int D3D9_Hardware_CreateShaderFromCode(int, int, void *, int, int, int)
{
	return -1;
}

int D3D9_Hardware_ReleaseShader(ShaderRecord *)
{
	return -1;
}

int D3D9_Hardware_ReleaseShaderConstantBuffer(ShaderConstantBufferRecord *)
{
	return -1;
}

int D3D9_Hardware_EndShadowMapDraw(ShadowMapRecord *)
{
	return -1;
}

void D3D9_Hardware_RefreshShadowMapParams(void)
{
}

void D3D9_Hardware_RefreshShadowMapMatrices(void)
{
}

int D3D9_Hardware_ReleaseShadowMap(ShadowMapRecord *)
{
	return -1;
}

int D3D9_Hardware_CreateShadowMap(ShadowMapRecord *)
{
	return -1;
}

int D3D9_Hardware_RefreshShadowMapUse(int, int)
{
	return 0;
}


// ---------------------------------------------------------------------------
// Stand-ins of the back end's other parts


int D3D9_EnsureSceneEnded(void)
{
	if (D3D9Platform.SceneOpen != 1)
		return D3D9Platform.Direct3D != NULL ? 1 : 0;
	D3D9_Dev_EndScene();
	D3D9Platform.SceneOpen = 0;
	return 0;
}









IDirect3DSurface9 *D3D9_GetGraphSurface(GraphRecord *graph, int surface)
{
	StandIn_RecordCall("D3D9_GetGraphSurface", graph, surface);
	return NULL;
}

IDirect3DSurface9 *D3D9_GetGraphMultiSampleSurface(GraphRecord *graph)
{
	StandIn_RecordCall("D3D9_GetGraphMultiSampleSurface", graph);
	return NULL;
}

IDirect3DSurface9 *D3D9_GetShadowMapSurface(ShadowMapRecord *shadowMap)
{
	StandIn_RecordCall("D3D9_GetShadowMapSurface", shadowMap);
	return NULL;
}
