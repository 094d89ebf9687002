// ZqLive2DCubism4Win.h
// The Windows half of the Live2D module.
//
// So far the shader package of the active back end: unpacked into a block
// the module owns and opened as an archive from memory, from the module's
// start to its end.

#ifndef ZQ_LIVE2D_CUBISM4_WIN_H
#define ZQ_LIVE2D_CUBISM4_WIN_H

#include "ZqShaderPackage.h"

// Unpacks a package (ShaderPackage_Live2DD3D11 or ShaderPackage_Live2DD3D9)
// into the module's block and opens it as the module's archive, closing one
// held before. 0, or -1 when memory runs out or the archive does not open.
int Live2DCubism_SetupShaderPackage(ShaderPackageText *package);
// Closes the archive and frees its block.
void Live2DCubism_ReleaseShaderPackage(void);
// The module's archive (clear when no package is open).
ArchiveContext *Live2DCubism_GetShaderArchive(void);

#endif
