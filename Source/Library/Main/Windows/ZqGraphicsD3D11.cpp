// ZqGraphicsD3D11.cpp
// The Direct3D 11 back end's steps that are not written yet: each notes its
// call in the stand-in record.

#include "ZqGraphicsD3D11.h"

#include "ZqStandIn.h"

// ---------------------------------------------------------------------------
// What the mask halves use besides the call layer

D3D11MaskStateRecord D3D11MaskState;

// ---------------------------------------------------------------------------
// Steps of the 3D shader choice that the written parts call: stand-ins that
// note their calls

int Graphics_D3D11_Shader_Normal3DDraw_Setup(void)
{
	StandIn_Record("Graphics_D3D11_Shader_Normal3DDraw_Setup");
	return 0;
}
