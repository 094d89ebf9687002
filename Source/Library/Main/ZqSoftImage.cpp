// ZqSoftImage.cpp
// Soft-image handles.

#include "ZqSoftImage.h"

namespace
{

// Guards the order of calls: SoftImage_InitializeSystem sets it only after a successful
// registration, and SoftImage_TerminateSystem clears it.
int Registered;

int CreateRecord(HandleHeader *)
{
	return 0;
}

} // namespace

int SoftImage_InitializeSystem(void)
{
	if (Registered)
		return -1;
	if (Handle_RegisterType(ZQ_HANDLETYPE_SOFTIMAGE, sizeof(SoftImageRecord), 8192, CreateRecord,
			SoftImage_ReleaseRecord, NULL, L"SoftImage") < 0)
		return -1;
	Registered = 1;
	return 0;
}

int SoftImage_TerminateSystem(void)
{
	if (!Registered)
		return -1;
	Registered = 0;
	Handle_UnregisterType(ZQ_HANDLETYPE_SOFTIMAGE);
	return 0;
}

int SoftImage_DeleteAll(void)
{
	return Handle_DeleteAllOfType(ZQ_HANDLETYPE_SOFTIMAGE, NULL);
}

int SoftImage_ReleaseRecord(HandleHeader *record)
{
	// The cast works because Header is the record's first member; the record itself is not freed
	// here.
	Image_Release(&((SoftImageRecord *)record)->Image);
	return 0;
}
