// ZqBaseImageWin.cpp
// The Windows half of the image module.

#include "ZqBaseImageWin.h"

#include "ZqWinAPI.h"

#include <wincodec.h>

namespace
{

IWICImagingFactory *WicFactory;
int WicReady;

} // namespace

int Image_CreateWicFactory(void)
{
	EnsureSystemApisBound();
	if (WicFactory == NULL && SystemApiTable.CoCreateInstance != NULL)
	{
		void *factory = NULL;
		if (SUCCEEDED(SystemApiTable.CoCreateInstance(CLSID_WICImagingFactory, NULL, CLSCTX_INPROC_SERVER,
				IID_IWICImagingFactory, &factory)))
			WicFactory = (IWICImagingFactory *)factory;
	}
	WicReady = 1;
	return 0;
}

int Image_ReleaseWicFactory(void)
{
	if (WicFactory != NULL)
	{
		WicFactory->Release();
		WicFactory = NULL;
	}
	return 0;
}
