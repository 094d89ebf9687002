// ZqLive2DCubism4Win.cpp
// The Windows half of the Live2D module: its shader package.

#include "ZqLive2DCubism4Win.h"

namespace
{

// The unpacked block is tagged with the module's portable half.
const char MemoryTag[] = "ZqLive2DCubism4";
const int MemoryTagLine = 154;

struct Live2DShaderPackageState
{
	ArchiveContext Archive;
	uint8_t *Image;
};

Live2DShaderPackageState Package;

} // namespace

int Live2DCubism_SetupShaderPackage(ShaderPackageText *package)
{
	Live2DCubism_ReleaseShaderPackage();
	return ShaderPackage_UnpackArchive(package, MemoryTag, MemoryTagLine, &Package.Image, &Package.Archive);
}

void Live2DCubism_ReleaseShaderPackage(void)
{
	ShaderPackage_CloseArchive(&Package.Archive, &Package.Image);
}

ArchiveContext *Live2DCubism_GetShaderArchive(void)
{
	return &Package.Archive;
}
