// ZqLive2DCubism4.cpp
// Live2D Cubism models: the module's start and end and its handle type.

#include "ZqLive2DCubism4.h"

#include "ZqLive2DCubism4Win.h"

namespace
{

const int MaxLive2DModels = 32768;

struct Live2DModuleState
{
	int32_t Started;
	Live2DIdTable *IdTable;
};

Live2DModuleState Live2DState = {0, NULL};

} // namespace

int Live2DCubism_InitializeSystem(void)
{
	// A repeated start succeeds without registering the handle type or building the id table a
	// second time.
	if (Live2DState.Started)
		return 0;
	Handle_RegisterType(ZQ_HANDLETYPE_LIVE2DMODEL, sizeof(Live2DModelRecord), MaxLive2DModels,
		Live2DCubism_InitModelRecord, Live2DCubism_DeleteModelCallback, NULL, L"Live2DModel");
	Live2DCubism_CreateJsonStatics();
	Live2DState.IdTable = Live2DCubism_CreateIdTable();
	if (Live2DCubism_InitializePlatform() < 0)
	{
		// Started is still 0 here, but the cleanup works all the same: it tests the handle type's
		// own Initialized flag and not Started.
		Live2DCubism_TerminateSystem();
		return -1;
	}
	Live2DState.Started = 1;
	return 0;
}

int Live2DCubism_TerminateSystem(void)
{
	HandleTypeRecord *type = Handle_GetTypeRecord(ZQ_HANDLETYPE_LIVE2DMODEL);
	if (type != NULL && type->Initialized)
	{
		// Models go while their type is still registered and the platform is still up, because the
		// delete hook has to destroy each framework model.
		Handle_DeleteAllOfType(ZQ_HANDLETYPE_LIVE2DMODEL, NULL);
		Handle_UnregisterType(ZQ_HANDLETYPE_LIVE2DMODEL);
	}
	Live2DCubism_TerminatePlatform();
	Live2DCubism_ReleaseJsonStatics();
	Live2DCubism_DeleteIdTable(Live2DState.IdTable);
	// Cleared so that Live2DCubism_GetIdTable returns NULL after the end and a second end does not
	// pass on a freed table.
	Live2DState.IdTable = NULL;
	Live2DCubism_ReleaseRenderer();
	Live2DCubism_ReleaseShaderPackage();
	Live2DState.Started = 0;
	return 0;
}

int Live2DCubism_IsStarted(void)
{
	return Live2DState.Started;
}

int Live2DCubism_DeleteAllModels(void)
{
	HandleTypeRecord *type = Handle_GetTypeRecord(ZQ_HANDLETYPE_LIVE2DMODEL);
	if (type == NULL || !type->Initialized)
		return 0;
	return Handle_DeleteAllOfType(ZQ_HANDLETYPE_LIVE2DMODEL, NULL);
}

int Live2DCubism_InitModelRecord(HandleHeader *record)
{
	Live2DModelRecord *model = (Live2DModelRecord *)record;
	model->Param0 = 0;
	model->Param1 = 0;
	model->ScaleX = 1.0f;
	model->ScaleY = 1.0f;
	model->Param2 = 0;
	model->Param3 = -1;
	// NULL marks a record with no model set up; deleting such a handle then destroys nothing.
	model->FrameworkModel = NULL;
	return 0;
}

int Live2DCubism_DeleteModelCallback(HandleHeader *record)
{
	// The cast holds because Header is the first member of Live2DModelRecord.
	Live2DModelRecord *model = (Live2DModelRecord *)record;
	Live2DCubism_DeleteFrameworkModel(model->FrameworkModel);
	model->FrameworkModel = NULL;
	return 0;
}

void Live2DCubism_DeleteFrameworkModel(Zq_CubismUserModel *model)
{
	if (model != NULL)
		model->Destroy();
}

Live2DIdTable *Live2DCubism_GetIdTable(void)
{
	return Live2DState.IdTable;
}
