// ZqModelD3D11.cpp
// The Direct3D 11 half of the model platform operations: stand-ins so far.

#include "ZqModelD3D11.h"

#include "ZqStandIn.h"

int ZM1_D3D11_BeginModelDraw(ModelRecord *model)
{
	StandIn_RecordCall("ZM1_D3D11_BeginModelDraw", (const void *)model);
	return 0;
}

void ZM1_D3D11_DrawMesh(ModelMesh *mesh, int instance)
{
	StandIn_RecordCall("ZM1_D3D11_DrawMesh", (const void *)mesh, instance);
}

int ZM1_D3D11_EndModelDraw(void)
{
	StandIn_RecordCall("ZM1_D3D11_EndModelDraw");
	return 0;
}

int ZM1_D3D11_UpdateModelVertices(int32_t model)
{
	StandIn_RecordCall("ZM1_D3D11_UpdateModelVertices", model);
	return 0;
}

int ZM1_D3D11_SetupBaseVertexBuffers(int32_t base, int flag, int asyncFlag)
{
	StandIn_RecordCall("ZM1_D3D11_SetupBaseVertexBuffers", base, flag, asyncFlag);
	return 0;
}

int ZM1_D3D11_SetupModelVertexBuffers(int32_t model, int asyncFlag)
{
	StandIn_RecordCall("ZM1_D3D11_SetupModelVertexBuffers", model, asyncFlag);
	return 0;
}

int ZM1_D3D11_ReleaseMeshPlatformData(ModelBaseTriangleList *list)
{
	StandIn_RecordCall("ZM1_D3D11_ReleaseMeshPlatformData", (const void *)list);
	return 0;
}

int ZM1_D3D11_ReleaseBaseVertexBuffers(int32_t base)
{
	StandIn_RecordCall("ZM1_D3D11_ReleaseBaseVertexBuffers", base);
	return 0;
}

int ZM1_D3D11_ReleaseModelVertexBuffers(int32_t model)
{
	StandIn_RecordCall("ZM1_D3D11_ReleaseModelVertexBuffers", model);
	return 0;
}

int ZM1_D3D11_Terminate(void)
{
	StandIn_RecordCall("ZM1_D3D11_Terminate");
	return 0;
}
