// ZqModelD3D9.cpp
// The Direct3D 9 half of the model platform operations: stand-ins so far.

#include "ZqModelD3D9.h"

#include "ZqStandIn.h"

// Each function here passes its name and arguments to StandIn_RecordCall and does no Direct3D work
// of its own, so the functions share no state and need no order of calls among themselves. The int
// functions return 0 whatever they are given.
int ZM1_D3D9_BeginModelDraw(ModelRecord *model)
{
	StandIn_RecordCall("ZM1_D3D9_BeginModelDraw", (const void *)model);
	return 0;
}

// With no return value, the recorded call is the only trace a mesh draw leaves; the mesh pointer
// is passed on without being read here.
void ZM1_D3D9_DrawMesh(ModelMesh *mesh, int instance)
{
	StandIn_RecordCall("ZM1_D3D9_DrawMesh", (const void *)mesh, instance);
}

int ZM1_D3D9_UpdateModelVertices(int32_t model)
{
	StandIn_RecordCall("ZM1_D3D9_UpdateModelVertices", model);
	return 0;
}

int ZM1_D3D9_SetupBaseVertexBuffers(int32_t base, int flag, int asyncFlag)
{
	StandIn_RecordCall("ZM1_D3D9_SetupBaseVertexBuffers", base, flag, asyncFlag);
	return 0;
}

int ZM1_D3D9_SetupModelVertexBuffers(int32_t model, int asyncFlag)
{
	StandIn_RecordCall("ZM1_D3D9_SetupModelVertexBuffers", model, asyncFlag);
	return 0;
}

int ZM1_D3D9_ReleaseMeshPlatformData(ModelBaseTriangleList *list)
{
	StandIn_RecordCall("ZM1_D3D9_ReleaseMeshPlatformData", (const void *)list);
	return 0;
}

int ZM1_D3D9_ReleaseBaseVertexBuffers(int32_t base)
{
	StandIn_RecordCall("ZM1_D3D9_ReleaseBaseVertexBuffers", base);
	return 0;
}

int ZM1_D3D9_ReleaseModelVertexBuffers(int32_t model)
{
	StandIn_RecordCall("ZM1_D3D9_ReleaseModelVertexBuffers", model);
	return 0;
}
