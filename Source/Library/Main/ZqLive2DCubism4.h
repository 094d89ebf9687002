// ZqLive2DCubism4.h
// Live2D Cubism models: the module's start and end with its handle type
// ("Live2DModel", 20), the statics of the framework port
// (ZqUseCLibLive2DCubism4.h), and, through the Windows half, the Live2D
// Cubism Core library bound at run time and the Live2D shader package of
// the active back end.
//
// The start needs the Core library ("Live2DCubismCore.dll", beside the
// program or in the system directory) and a hardware back end; without
// them the module stays unstarted, which the library's start accepts.

#ifndef ZQ_LIVE2D_CUBISM4_H
#define ZQ_LIVE2D_CUBISM4_H

#include "ZqHandle.h"
#include "ZqUseCLibLive2DCubism4.h"

#include <stdint.h>

struct Live2DModelRecord
{
	HandleHeader Header;
	int32_t Param0;                       // 0
	int32_t Param1;                       // 0
	float ScaleX;                         // 1.0
	float ScaleY;                         // 1.0
	int32_t Param2;                       // 0
	int32_t Param3;                       // -1
	Zq_CubismUserModel *FrameworkModel;   // NULL until a model is set up
};

// 0, or -1 when the platform start fails (everything is released again).
int Live2DCubism_InitializeSystem(void);
// Always 0.
int Live2DCubism_TerminateSystem(void);
int Live2DCubism_IsStarted(void);
int Live2DCubism_DeleteAllModels(void);
// The hooks of the handle type.
int Live2DCubism_InitModelRecord(HandleHeader *record);
int Live2DCubism_DeleteModelCallback(HandleHeader *record);
// Destroys a framework model and frees its memory; NULL is accepted.
void Live2DCubism_DeleteFrameworkModel(Zq_CubismUserModel *model);
// The framework's id table while the module runs, else NULL.
Live2DIdTable *Live2DCubism_GetIdTable(void);

#endif
