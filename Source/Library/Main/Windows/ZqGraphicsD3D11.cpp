// ZqGraphicsD3D11.cpp
// The Direct3D 11 back end's state that the mask halves share with it.

#include "ZqGraphicsD3D11.h"

D3D11MaskStateRecord D3D11MaskState;
