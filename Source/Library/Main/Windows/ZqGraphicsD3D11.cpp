// ZqGraphicsD3D11.cpp
// The Direct3D 11 back end.

#include "ZqGraphicsD3D11.h"

int D3D11_Dev_IsCreated(void)
{
	return 0;
}
