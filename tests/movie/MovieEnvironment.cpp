// The image module's conversion tables, which the movie decoders read, are
// built before the first test and released after the last; the log starts
// first, so that marks taken in it stay valid.

#include "ZqBaseImage.h"
#include "ZqLog.h"

#include <gtest/gtest.h>

namespace
{

class ImageModuleEnvironment : public testing::Environment
{
public:
	void SetUp() override
	{
		Log_InitializeFile();
		Image_InitializeSystem();
	}
	void TearDown() override
	{
		Image_TerminateSystem();
	}
};

testing::Environment *const Environment = testing::AddGlobalTestEnvironment(new ImageModuleEnvironment);

} // namespace
