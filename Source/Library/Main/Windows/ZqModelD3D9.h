// ZqModelD3D9.h
// The Direct3D 9 half of the model platform operations (ZqModel.h).
//
// So far stand-ins: each body notes its call with its arguments in the
// stand-in record and answers as a back end that has no model to draw.

#ifndef ZQ_MODEL_D3D9_H
#define ZQ_MODEL_D3D9_H

#include "ZqModel.h"

int ZM1_D3D9_BeginModelDraw(ModelRecord *model);
void ZM1_D3D9_DrawMesh(ModelMesh *mesh, int instance);
int ZM1_D3D9_UpdateModelVertices(int32_t model);
int ZM1_D3D9_SetupBaseVertexBuffers(int32_t base, int flag, int asyncFlag);
int ZM1_D3D9_SetupModelVertexBuffers(int32_t model, int asyncFlag);
int ZM1_D3D9_ReleaseMeshPlatformData(ModelBaseTriangleList *list);
int ZM1_D3D9_ReleaseBaseVertexBuffers(int32_t base);
int ZM1_D3D9_ReleaseModelVertexBuffers(int32_t model);

#endif
