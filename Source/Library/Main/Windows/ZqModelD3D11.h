// ZqModelD3D11.h
// The Direct3D 11 half of the model platform operations (ZqModel.h).
//
// So far stand-ins: each body notes its call with its arguments in the
// stand-in record and answers as a back end that has no model to draw.

#ifndef ZQ_MODEL_D3D11_H
#define ZQ_MODEL_D3D11_H

#include "ZqModel.h"

int ZM1_D3D11_BeginModelDraw(ModelRecord *model);
void ZM1_D3D11_DrawMesh(ModelMesh *mesh, int instance);
int ZM1_D3D11_EndModelDraw(void);
int ZM1_D3D11_UpdateModelVertices(int32_t model);
int ZM1_D3D11_SetupBaseVertexBuffers(int32_t base, int flag, int asyncFlag);
int ZM1_D3D11_SetupModelVertexBuffers(int32_t model, int asyncFlag);
int ZM1_D3D11_ReleaseMeshPlatformData(ModelBaseTriangleList *list);
int ZM1_D3D11_ReleaseBaseVertexBuffers(int32_t base);
int ZM1_D3D11_ReleaseModelVertexBuffers(int32_t model);
int ZM1_D3D11_Terminate(void);

#endif
