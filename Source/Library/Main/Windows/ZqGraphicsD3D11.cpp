// ZqGraphicsD3D11.cpp
// The Direct3D 11 back end: no device is created yet.

#include "ZqGraphicsD3D11.h"

#include "ZqStandIn.h"

int D3D11_Dev_IsCreated(void)
{
	return 0;
}

void D3D11_SwitchFullscreen(int)
{
	StandIn_Record("D3D11_SwitchFullscreen");
}
