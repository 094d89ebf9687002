// ModelDrawTest.cpp
// The hand-built models drawn on Wine's Direct3D 11 and on Wine's
// Direct3D 9 (each test starts the library once on each): a lit cube, a
// two-bone strip in each skinning kind, a toon cube with its outline and
// sixty instances of a multi-instance cube (and, on Direct3D 11, a cube
// drawn again after the device is made again). On each back end the
// silhouette and the lit colour of chosen pixels are checked against
// colours worked out here from the light, the material and the normal;
// then the two pictures are compared pixel by pixel.

#include "ModelFixtures.h"
#include "ModelTestUtil.h"

#include "RecordingBackEnd.h"
#include "ZqGraphicsD3D11.h"
#include "ZqGraphicsD3D11Call.h"
#include "ZqGraphicsD3D9.h"
#include "ZqGraphicsD3D9Call.h"
#include "ZqGraphicsD3D9Draw.h"
#include "ZqGraphicsD3D9Shader.h"
#include "ZqGraphicsD3D11Start.h"
#include "ZqGraphicsD3D11State.h"
#include "ZqGraphicsWin.h"
#include "ZqModelD3D11.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <memory>

namespace
{

const int ScreenWidth = 320;
const int ScreenHeight = 240;

// Each channel of a lit pixel within this of the worked-out colour, and of
// the same pixel on the other back end.
const int ColourTolerance = 3;
// Pixels along the silhouette may fall either way on the two back ends:
// at most this share of the picture differs by more than the tolerance.
const double EdgeShare = 0.01;

const char *BackEndName(int kind)
{
	return kind == ZQ_GRAPHICSAPI_D3D11 ? "Direct3D 11" : "Direct3D 9";
}

// The library started on one back end, in a 320 x 240 window, through the
// library's start: Direct3D 11, or Direct3D 9 through the back-end choice
// with Direct3D 11 refused.
class BackEndRun
{
public:
	explicit BackEndRun(int kind) : Kind(kind)
	{
		PackedLights = GraphicsSystem.Lights.PackedCount;
		ShaderUse = D3D9ShaderUse;
		Near = GraphicsSystem.Transform.Near;
		Far = GraphicsSystem.Transform.Far;
		TestWindow_KeepActive();
		ChangeWindowMode(1);
		Window_SetCaption("ZqModelDrawTest");
		SetScreenMode(ScreenWidth, ScreenHeight, 32, 60);
		SetWaitForVSync(0);
		SetUseHardwareRendering(1);
		if (kind == ZQ_GRAPHICSAPI_D3D11)
			Graphics_SetBackEnds(NULL, RecordingBackEnd_D3D9());
		else
			Graphics_SetBackEnds(RecordingBackEnd_D3D11(), &D3D9_BackEnd);
		D3D11StartEnabled = kind == ZQ_GRAPHICSAPI_D3D11 ? 1 : 0;
		Started = InitializeLibrary();
		D3D11StartEnabled = 0;
		SetDrawTarget(ZQ_DRAWSCREEN_BACK);
	}

	~BackEndRun()
	{
		// The lights and the camera range are the graphics core's and
		// outlive the library's end: the other tests get them back.
		Light_DeleteAllButDefault();
		for (int32_t i = 0; i < GraphicsSystem.Lights.UsedRange; i++)
			if (LightRecord *record = GraphicsSystem.Lights.Records[i])
			{
				record->Enabled = 1;
				record->Changed = 1;
			}
		GraphicsSystem.Lights.PackedCount = PackedLights;
		GraphicsSystem.Transform.Near = Near;
		GraphicsSystem.Transform.Far = Far;
		Camera_RebuildProjection();
		EXPECT_EQ(0, TerminateLibrary());
		RecordingBackEnd_Install();
		// The shader choice the device's lights and fog made.
		D3D9ShaderUse = ShaderUse;
	}

	int Kind;
	int Started = -1;
	int32_t PackedLights = 0;
	D3D9ShaderUseIndex ShaderUse = {};
	double Near = 0.0;
	double Far = 0.0;
};

// `count` directional lights along `direction`, the only ones enabled, that
// add up to one white light; no ambient light. More than three lights
// light Direct3D 11 models per pixel, fewer per vertex.
void UseLights(FloatVector direction, int count)
{
	for (int32_t i = 0; i < GraphicsSystem.Lights.UsedRange; i++)
		if (LightRecord *record = GraphicsSystem.Lights.Records[i])
		{
			record->Enabled = 0;
			record->Changed = 1;
		}
	const float share = 1.0f / (float)count;
	for (int i = 0; i < count; i++)
	{
		LightRecord *light = Light_RecordFromHandle(Light_CreateDirectional(direction));
		ASSERT_NE(nullptr, light);
		light->Params.Diffuse = FloatColor{ share, share, share, 1.0f };
		light->Params.Specular = light->Params.Ambient = FloatColor{ 0.0f, 0.0f, 0.0f, 0.0f };
		light->Changed = 1;
	}
	SetLightingEnabled(1);
}

void UseOneLight(FloatVector direction)
{
	UseLights(direction, 1);
}

// The camera at eye looking at target, with a near plane close enough for
// scenes a few units across.
void LookAt(FloatVector eye, FloatVector target)
{
	ASSERT_EQ(0, SetCameraEyeTargetUp(eye, target, FloatVector{ 0.0f, 1.0f, 0.0f }));
	GraphicsSystem.Transform.Near = 0.5;
	GraphicsSystem.Transform.Far = 200.0;
	ASSERT_EQ(0, Camera_RebuildProjection());
}

// Clears the back buffer to black (and the depth buffer).
void ClearScreen(void)
{
	EXPECT_EQ(0, ClearDrawTarget(NULL));
}

// The screen as 0xRRGGBB per pixel.
std::vector<uint32_t> ReadScreen(void)
{
	BaseImageRecord image;
	const RECT whole = { 0, 0, ScreenWidth, ScreenHeight };
	std::vector<uint32_t> pixels;
	if (Screen_LockDrawTarget(&whole, &image, ZQ_DRAWSCREEN_BACK, 0, 0, 1, 0) < 0)
		return pixels;
	for (int y = 0; y < ScreenHeight; y++)
		for (int x = 0; x < ScreenWidth; x++)
			pixels.push_back(Image_ReadPixelArgb(&image, x, y) & 0xFFFFFFu);
	Screen_UnlockDrawTarget();
	return pixels;
}

DoubleVector Project(double x, double y, double z)
{
	return Camera_ProjectToScreenD(DoubleVector{ x, y, z });
}

uint32_t PixelAt(const std::vector<uint32_t> &pixels, DoubleVector p)
{
	const int x = (int)floor(p.x), y = (int)floor(p.y);
	return x >= 0 && y >= 0 && x < ScreenWidth && y < ScreenHeight ? pixels[(size_t)y * ScreenWidth + x]
	                                                                : 0xFFFFFFFFu;
}

// A lit colour: the light (white) x the factor x the material diffuse.
uint32_t LitColour(float factor, const float diffuse[3])
{
	uint32_t c = 0;
	for (int i = 0; i < 3; i++)
		c = c << 8 | (uint32_t)lroundf(factor * diffuse[i] * 255.0f);
	return c;
}

bool ChannelsNear(uint32_t a, uint32_t b)
{
	for (int shift = 0; shift < 24; shift += 8)
		if (abs((int)(a >> shift & 0xFF) - (int)(b >> shift & 0xFF)) > ColourTolerance)
			return false;
	return true;
}

testing::AssertionResult Near(uint32_t expected, uint32_t actual)
{
	if (ChannelsNear(expected, actual))
		return testing::AssertionSuccess();
	char text[64];
	snprintf(text, sizeof(text), "expected 0x%06X, got 0x%06X", (unsigned)expected, (unsigned)actual);
	return testing::AssertionFailure() << text;
}

// A pixel that must (inside) or must not (outside) show the colour.
struct Probe
{
	DoubleVector At;
	bool Inside;
};

void CheckProbes(const std::vector<uint32_t> &pixels, uint32_t colour, const std::vector<Probe> &probes)
{
	for (const Probe &p : probes)
	{
		uint32_t pixel = PixelAt(pixels, p.At);
		if (p.Inside)
			EXPECT_TRUE(Near(colour, pixel)) << "at " << p.At.x << ", " << p.At.y;
		else
			EXPECT_EQ(0u, pixel) << "at " << p.At.x << ", " << p.At.y;
	}
}

// A fixture in its own model and base handles; the handles go first.
struct InstalledModel
{
	ModelFixture Fixture;
	std::unique_ptr<ModelTest_Model> Model;

	InstalledModel()
	{
		Model.reset(new ModelTest_Model({ -1 }, { 1 }));
	}

	~InstalledModel()
	{
		if (Handle_Lookup(Model->BaseHandle) != nullptr)
			Handle_Delete(Model->BaseHandle, 0, 0);
		if (Handle_Lookup(Model->Handle) != nullptr)
			Handle_Delete(Model->Handle, 0, 0);
	}

	void Install(void)
	{
		ModelFixture_Install(&Fixture, Model.get());
		// A lit material: (0.8, 0.6, 0.4), no ambient part.
		const float diffuse[4] = { 0.8f, 0.6f, 0.4f, 1.0f };
		memcpy(Fixture.Material.Diffuse, diffuse, sizeof(diffuse));
		for (float &a : Fixture.Material.Ambient)
			a = 0.0f;
	}

	// Builds the buffers, clears the screen and draws the model.
	std::vector<uint32_t> Draw(void)
	{
		EXPECT_EQ(0, ZM1_HardwareSetupBaseVertexBuffers(Model->BaseHandle, 1, 0));
		ClearScreen();
		EXPECT_EQ(0, ZM1_DrawModelNow(Model->Model));
		Draw_FlushAllPending();
		return ReadScreen();
	}
};

// Runs a scene on Direct3D 11 and on Direct3D 9 and, with compare set,
// compares the two pictures it returns.
void OnBothBackEnds(const std::function<std::vector<uint32_t>(int kind)> &scene, bool compare = true)
{
	std::vector<uint32_t> pictures[2];
	const int kinds[2] = { ZQ_GRAPHICSAPI_D3D11, ZQ_GRAPHICSAPI_D3D9 };
	for (int k = 0; k < 2; k++)
	{
		SCOPED_TRACE(BackEndName(kinds[k]));
		BackEndRun run(kinds[k]);
		ASSERT_EQ(0, run.Started);
		ASSERT_EQ(kinds[k], GraphicsApiKind);
		ASSERT_EQ(1, ZM1_IsStarted());
		pictures[k] = scene(kinds[k]);
		ASSERT_EQ((size_t)ScreenWidth * ScreenHeight, pictures[k].size());
	}
	if (!compare)
		return;
	size_t differing = 0, lit = 0;
	for (size_t i = 0; i < pictures[0].size(); i++)
	{
		differing += ChannelsNear(pictures[0][i], pictures[1][i]) ? 0 : 1;
		lit += pictures[0][i] != 0 ? 1 : 0;
	}
	EXPECT_GT(lit, 0u) << "the model shows";
	EXPECT_LE((double)differing, EdgeShare * (double)pictures[0].size())
		<< differing << " pixels differ between the back ends";
}

TEST(ModelDraw, ALitCubeOnItsFrameHasTheLightsColourInsideItsSilhouette)
{
	// The light falls on the front face (normal -z) at N.L = 0.8. The frame
	// matrix moves the cube right by 1, in float and in double precision
	// (then combined with the view on the processor).
	OnBothBackEnds([](int kind) {
		std::vector<uint32_t> last;
		UseOneLight(FloatVector{ 0.0f, -0.6f, 0.8f });
		LookAt(FloatVector{ 0.0f, 0.0f, -6.0f }, FloatVector{ 0.0f, 0.0f, 0.0f });
		InstalledModel m;
		ModelFixture_Cube(&m.Fixture);
		m.Install();
		ModelFrame &frame = m.Fixture.Frame;
		frame.LocalWorldF.m[0][3] = 1.0f;
		frame.LocalWorldD.m[0][3] = 1.0;
		const uint32_t lit = LitColour(0.8f, m.Fixture.Material.Diffuse);
		for (int precision = 0; precision < 2; precision++)
		{
			SCOPED_TRACE(precision ? "double" : "float");
			GraphicsSystem.UseDoubleMatrix = precision;
			last = m.Draw();
			GraphicsSystem.UseDoubleMatrix = 0;
			if (last.empty())
				break;
			// The front face spans x 0..2, y -1..1 at z = -1.
			const DoubleVector topLeft = Project(0.0, 1.0, -1.0), bottomRight = Project(2.0, -1.0, -1.0);
			const double in = 3.0;
			CheckProbes(last, lit,
			            { { Project(1.0, 0.0, -1.0), true },
			              { { topLeft.x + in, topLeft.y + in, 0 }, true },
			              { { bottomRight.x - in, bottomRight.y - in, 0 }, true },
			              { { topLeft.x - in, topLeft.y + in, 0 }, false },
			              { { bottomRight.x + in, bottomRight.y - in, 0 }, false },
			              { { topLeft.x + in, topLeft.y - in, 0 }, false },
			              { Project(-1.0, 0.0, -1.0), false } });
		}
		if (kind == ZQ_GRAPHICSAPI_D3D11)
		{
			// A blend mode the model draw has no rule for leaves alpha
			// blending, not the state of the draw before it.
			const int add[8] = { 1, 0, 0, 1, 0, 0, 0, 0 };
			D3D11_State_SetBlendMode(2, add);
			m.Fixture.Material.DrawBlendMode = 7;
			EXPECT_EQ(1, ZM1_D3D11_SetupMeshMaterial(&m.Fixture.Mesh));
			EXPECT_EQ(1, D3D11State.BlendMode);
			m.Fixture.Material.DrawBlendMode = 1;
		}
		return last;
	});
}

TEST(ModelDraw, ATwoBoneStripFollowsItsBonesInEverySkinningKind)
{
	// Bone 1 lifts the right end (x = 2) by 0.5, the middle column (x = 1)
	// by half that. Four and eight weights skin on the device, free
	// weights on the processor.
	for (int skin = 1; skin <= 3; skin++)
	{
		SCOPED_TRACE(skin);
		OnBothBackEnds([skin](int) {
			UseOneLight(FloatVector{ 0.0f, -0.6f, 0.8f });
			LookAt(FloatVector{ 1.0f, 0.5f, -4.0f }, FloatVector{ 1.0f, 0.5f, 0.0f });
			InstalledModel m;
			ModelFixture_SkinnedStrip(&m.Fixture, skin);
			m.Fixture.BoneMatrices[1].m[1][3] = 0.5f;
			m.Install();
			std::vector<uint32_t> pixels = m.Draw();
			if (pixels.empty())
				return pixels;
			// At x = 1.9 the strip runs from y 0.475 to 1.475; at x = 0.1
			// from 0.025 to 1.025.
			CheckProbes(pixels, LitColour(0.8f, m.Fixture.Material.Diffuse),
			            { { Project(1.9, 1.35, 0.0), true },
			              { Project(1.9, 0.6, 0.0), true },
			              { Project(1.9, 0.35, 0.0), false },
			              { Project(1.9, 1.6, 0.0), false },
			              { Project(0.1, 0.15, 0.0), true },
			              { Project(0.1, 1.15, 0.0), false },
			              { Project(1.0, 1.15, 0.0), true },
			              { Project(1.0, 0.15, 0.0), false } });
			return pixels;
		});
	}
}

TEST(ModelDraw, AToonCubeTakesItsGradationStepAndItsOutline)
{
	// N.L = 0.6 on the front face falls in the third step of the default
	// toon gradation (grey 170 of 0, 85, 170, 255). Gradation blend 2
	// multiplies the material colour by the step; blend 0 lays the
	// (opaque) gradation over it. The outline: the cube's faces pushed out
	// by 0.2 and seen from inside, just beyond the front face's edge.
	// Direct3D 9 lights toon materials on the processor and looks the
	// gradation up in a texture stage, Direct3D 11 in the model shader, lit
	// per vertex with one light and per pixel with four.
	struct Case
	{
		int DiffuseGradBlend;
		bool Multiplied;
		int Lights;
	};
	for (const Case c : { Case{ 2, true, 1 }, Case{ 0, false, 1 }, Case{ 2, true, 4 } })
	{
		SCOPED_TRACE(testing::Message() << "gradation blend " << c.DiffuseGradBlend << ", " << c.Lights << " lights");
		OnBothBackEnds([c](int) {
			UseLights(FloatVector{ 0.0f, -0.8f, 0.6f }, c.Lights);
			LookAt(FloatVector{ 0.0f, 0.0f, -6.0f }, FloatVector{ 0.0f, 0.0f, 0.0f });
			InstalledModel m;
			ModelFixture_ToonCube(&m.Fixture, 0.2f);
			m.Install();
			m.Fixture.Material.DiffuseGradBlend = c.DiffuseGradBlend;
			m.Fixture.Material.SpecularGradBlend = 1;
			m.Fixture.Material.OutlineColor[1] = 1.0f; // green
			std::vector<uint32_t> pixels = m.Draw();
			if (pixels.empty())
				return pixels;
			const float grey[3] = { 1.0f, 1.0f, 1.0f };
			EXPECT_TRUE(Near(LitColour(170.0f / 255.0f, c.Multiplied ? m.Fixture.Material.Diffuse : grey),
			                 PixelAt(pixels, Project(0.0, 0.0, -1.0))));
			CheckProbes(pixels, 0x00FF00u,
			            { { Project(1.1, 0.0, -1.0), true },
			              { Project(-1.1, 0.0, -1.0), true },
			              { Project(1.5, 0.0, -1.0), false } });

			// Without the outline pass the same pixels stay dark.
			m.Model->Model->NoOutline = 1;
			std::vector<uint32_t> plain = m.Draw();
			EXPECT_EQ(0u, PixelAt(plain, Project(1.1, 0.0, -1.0)));
			m.Model->Model->NoOutline = 0;
			return pixels;
		});
	}
}

TEST(ModelDraw, SixtyInstancesAreAllDrawnInBatchesThatFitTheBoneMatrices)
{
	// Sixty cubes asked for 64 per draw call: two batches of at most 54.
	// Direct3D 9 has no model shaders and draws models on the fixed-function
	// path, which draws one copy with the frame's own matrix (the identity
	// here, between the instances) and no instance matrices: the pictures
	// are not compared.
	OnBothBackEnds([](int kind) {
		UseOneLight(FloatVector{ 0.0f, -0.6f, 0.8f });
		LookAt(FloatVector{ 0.0f, 0.0f, -40.0f }, FloatVector{ 0.0f, 0.0f, 0.0f });
		InstalledModel m;
		ModelFixture_Cube(&m.Fixture);
		m.Install();
		std::vector<FloatMatrix3x4> instances;
		for (int j = 0; j < 6; j++)
			for (int i = 0; i < 10; i++)
			{
				FloatMatrix3x4 t = {};
				t.m[0][0] = t.m[1][1] = t.m[2][2] = 1.0f;
				t.m[0][3] = -13.5f + 3.0f * (float)i;
				t.m[1][3] = -7.5f + 3.0f * (float)j;
				instances.push_back(t);
			}
		m.Fixture.List.InstanceCopies = 64;
		m.Model->Base->MultiInstance = 1;
		m.Model->Base->MatricesPerInstance = 1;
		m.Model->Model->InstanceCount = (int32_t)instances.size();
		m.Model->Model->InstanceMatrices = instances.data();
		const uint64_t calls = D3D11DrawCallCount;
		std::vector<uint32_t> pixels = m.Draw();
		if (kind == ZQ_GRAPHICSAPI_D3D11)
		{
			EXPECT_EQ(2u, D3D11DrawCallCount - calls);
		}
		if (pixels.empty())
			return pixels;
		const uint32_t lit = LitColour(0.8f, m.Fixture.Material.Diffuse);
		const bool instanced = kind == ZQ_GRAPHICSAPI_D3D11;
		std::vector<Probe> probes;
		for (const FloatMatrix3x4 &t : instances)
		{
			probes.push_back({ Project(t.m[0][3], t.m[1][3], -1.0), instanced });
			if (instanced)
				probes.push_back({ Project(t.m[0][3] + 1.5, t.m[1][3] + 1.5, -1.0), false });
		}
		probes.push_back({ Project(0.0, 0.0, -1.0), !instanced });
		CheckProbes(pixels, lit, probes);
		return pixels;
	}, false);
}

} // namespace

TEST(ModelDraw, ModelBuffersGoWithTheDeviceAndAreMadeAgainOnTheNewOne)
{
	// The device made again (the path a lost device takes): the base's
	// buffers of the old device are released with it, not left counted and
	// bound, and the model draws from buffers of the new one as before.
	BackEndRun run(ZQ_GRAPHICSAPI_D3D11);
	ASSERT_EQ(0, run.Started);
	ASSERT_EQ(ZQ_GRAPHICSAPI_D3D11, GraphicsApiKind);
	UseOneLight(FloatVector{ 0.0f, -0.6f, 0.8f });
	LookAt(FloatVector{ 1.5f, 2.0f, -4.0f }, FloatVector{ 0.0f, 0.0f, 0.0f });
	InstalledModel m;
	ModelFixture_Cube(&m.Fixture);
	m.Install();
	const std::vector<uint32_t> before = m.Draw();
	ASSERT_EQ((size_t)ScreenWidth * ScreenHeight, before.size());
	size_t lit = 0;
	for (uint32_t pixel : before)
		lit += pixel != 0 ? 1 : 0;
	ASSERT_GT(lit, 0u) << "the cube shows";
	const int32_t buffers = D3D11LiveObjects.Counts[D3D11_OBJECT_BUFFER];

	ASSERT_EQ(0, Graphics_RestoreAfterDeviceLost());
	EXPECT_EQ(1, m.Model->Base->VertexBuffersBuilt);
	// Buffers the library makes on first use may not be made again yet; the
	// model's two of the old device must not be counted on top.
	EXPECT_LE(D3D11LiveObjects.Counts[D3D11_OBJECT_BUFFER], buffers) << "no buffer of the old device is left";
	ClearScreen();
	EXPECT_EQ(0, ZM1_DrawModelNow(m.Model->Model));
	Draw_FlushAllPending();
	const std::vector<uint32_t> after = ReadScreen();
	ASSERT_EQ(before.size(), after.size());
	size_t differing = 0;
	for (size_t i = 0; i < before.size(); i++)
		differing += ChannelsNear(before[i], after[i]) ? 0 : 1;
	EXPECT_EQ(0u, differing) << "pixels differ from the frame before the device was made again";
}
