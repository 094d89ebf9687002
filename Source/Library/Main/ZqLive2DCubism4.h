// ZqLive2DCubism4.h
// Live2D Cubism models.
//
// So far only the module's start and end, which the library's start and
// end call, and the deletion of all models, which the graphics end calls;
// the module itself comes later.

#ifndef ZQ_LIVE2D_CUBISM4_H
#define ZQ_LIVE2D_CUBISM4_H

int Live2DCubism_InitializeSystem(void);
int Live2DCubism_TerminateSystem(void);
int Live2DCubism_DeleteAllModels(void);

#endif
