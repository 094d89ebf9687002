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

int D3D9_Hardware_DrawCircle(int, int, int, uint32_t, int, int, int)
{
	return -1;
}

int D3D9_Hardware_DrawCircleThick(int, int, int, uint32_t, int)
{
	return -1;
}

int D3D9_Hardware_DrawGraphScaled(int, int, int, int, float, float, float, float, GraphRecord *, GraphRecord *, int,
                                  int)
{
	return -1;
}

int D3D9_Hardware_FillRectangle(int, int, int, int, uint32_t)
{
	return -1;
}

int D3D9_Hardware_DrawGraphAt(int, int, float, float, GraphRecord *, GraphRecord *, int, int)
{
	return -1;
}

int D3D9_Hardware_DrawRectangleOutline(int, int, int, int, uint32_t)
{
	return -1;
}

int D3D9_Hardware_DrawGraphQuadF(float, float, float, float, float, float, float, float, GraphRecord *, GraphRecord *,
                                 int, int)
{
	return -1;
}

int D3D9_Hardware_DrawPrimitive2D(Vertex2D *, int, int, GraphRecord *, int, int, int, int, int)
{
	return -1;
}

int D3D9_Hardware_DrawGraphQuadListF(const GraphQuadListParams *, GraphRecord *, GraphRecord *)
{
	return -1;
}

int D3D9_Hardware_DrawTriangle(int, int, int, int, int, int, uint32_t, int)
{
	return -1;
}

int D3D9_Hardware_FlushVertices(int)
{
	return -1;
}

int D3D9_Hardware_RefreshDrawColor(void)
{
	return -1;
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

void D3D9_Draw_ReapplyTexture(void)
{
	StandIn_RecordCall("D3D9_Draw_ReapplyTexture");
}

void D3D9_Draw_SetBlendTexture(IDirect3DBaseTexture9 *texture, int width, int height)
{
	StandIn_RecordCall("D3D9_Draw_SetBlendTexture", (const void *)texture, width, height);
}

void D3D9_Draw_SetBlendGraphType(int type, const int *params)
{
	StandIn_RecordCall("D3D9_Draw_SetBlendGraphType", type, params != NULL ? params[0] : 0);
}

