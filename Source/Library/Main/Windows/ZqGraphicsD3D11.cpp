// ZqGraphicsD3D11.cpp
// The Direct3D 11 back end's bodies that are not written yet (the draw
// path): each answers as without a device. The draw-path steps that the
// written parts call note their calls in the stand-in record.

#include "ZqGraphicsD3D11.h"

#include "ZqStandIn.h"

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

int D3D11_Hardware_FlushVertices(int, int)
{
	return -1;
}

int D3D11_Hardware_RefreshDrawColor(void)
{
	return 0;
}

// ---------------------------------------------------------------------------
// What the mask halves use besides the call layer

D3D11MaskStateRecord D3D11MaskState;

// ---------------------------------------------------------------------------
// Steps of the draw path, the 3D shader choice and the shadow maps that the
// written parts call: stand-ins that note their calls

int D3D11_Draw_ReapplyTexture(void)
{
	StandIn_Record("D3D11_Draw_ReapplyTexture");
	return 0;
}

int D3D11_Draw_SelectNormalShader(void)
{
	StandIn_Record("D3D11_Draw_SelectNormalShader");
	return 0;
}

int D3D11_Draw_ReapplyBlendMode(void)
{
	StandIn_Record("D3D11_Draw_ReapplyBlendMode");
	return 0;
}

int D3D11_Draw_Prepare(int flags)
{
	StandIn_RecordCall("D3D11_Draw_Prepare", flags);
	return 0;
}

int D3D11_Draw_ResetState(void)
{
	StandIn_Record("D3D11_Draw_ResetState");
	return 0;
}

int D3D11_Draw_RestoreSettings(void)
{
	StandIn_Record("D3D11_Draw_RestoreSettings");
	return 0;
}

int Graphics_D3D11_Shader_Normal3DDraw_Setup(void)
{
	StandIn_Record("Graphics_D3D11_Shader_Normal3DDraw_Setup");
	return 0;
}

int D3D11_Draw_SetTexture(ID3D11Texture2D *texture, ID3D11ShaderResourceView *view)
{
	StandIn_RecordCall("D3D11_Draw_SetTexture", (const void *)texture, (const void *)view);
	return 0;
}

int D3D11_Draw_SetBlendTexture(ID3D11Texture2D *texture, ID3D11ShaderResourceView *view, int width, int height)
{
	StandIn_RecordCall("D3D11_Draw_SetBlendTexture", (const void *)texture, (const void *)view, width, height);
	return 0;
}

int D3D11_Draw_SetBlendGraphParam(int mode, const int *params)
{
	StandIn_RecordCall("D3D11_Draw_SetBlendGraphParam", mode, (const void *)params);
	return 0;
}
