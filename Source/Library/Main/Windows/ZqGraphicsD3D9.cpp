// ZqGraphicsD3D9.cpp
// The sub back buffer record and the scene end the present and the call
// layer share.

#include "ZqGraphicsD3D9.h"

D3D9SubBackBufferRecord D3D9SubBackBuffer;

int D3D9_EnsureSceneEnded(void)
{
	if (D3D9Platform.SceneOpen != 1)
		return D3D9Platform.Direct3D != NULL ? 1 : 0;
	D3D9_Dev_EndScene();
	D3D9Platform.SceneOpen = 0;
	return 0;
}
