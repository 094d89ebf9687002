// CameraTest.cpp
// The camera and transform state: the draw-screen camera, the camera from
// eye, target and up with its angles, projection and unprojection, the
// frustum test, and what the setters send to a back end.

#include "GraphicsTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string.h>

namespace
{

class CameraTest : public GraphicsSuiteTest
{
protected:
	void SetUp() override
	{
		SavedDraw = GraphicsSystem.Draw;
		StandIn_Clear();
	}

	void TearDown() override
	{
		GraphicsApiKind = ZQ_GRAPHICSAPI_SOFTWARE;
		GraphicsSystem.HardwareRendering = 0;
		GraphicsSystem.Draw = SavedDraw;
	}

	// A draw screen and draw area of this size, with its camera.
	static void UseScreen(int width, int height)
	{
		DrawSettings &draw = GraphicsSystem.Draw;
		draw.DrawScreenWidth = width;
		draw.DrawScreenHeight = height;
		draw.DrawArea = RECT{0, 0, width, height};
		draw.DrawAreaF[0] = draw.DrawAreaF[1] = 0.0f;
		draw.DrawAreaF[2] = (float)width;
		draw.DrawAreaF[3] = (float)height;
		ASSERT_EQ(0, Camera_SetDrawScreenCamera());
	}

	DrawSettings SavedDraw;
};

void ExpectNear(const DoubleVector &expected, const DoubleVector &actual, double tolerance)
{
	EXPECT_NEAR(expected.x, actual.x, tolerance);
	EXPECT_NEAR(expected.y, actual.y, tolerance);
	EXPECT_NEAR(expected.z, actual.z, tolerance);
}

TEST_F(CameraTest, DrawScreenCameraSpansTheScreenHeight)
{
	struct Case
	{
		int Width, Height;
		double Distance, Near;
	} cases[] = {{640, 480, 415.6922, 41.569221}, {1150, 720, 623.53833, 62.353832}};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Width);
		UseScreen(c.Width, c.Height);
		const CameraRecord &camera = GraphicsSystem.Camera;
		const TransformState &t = GraphicsSystem.Transform;
		ExpectNear(DoubleVector{c.Width * 0.5, c.Height * 0.5, -c.Distance}, camera.Eye, 0.0001);
		ExpectNear(DoubleVector{0.0, 1.0, 0.0}, camera.Up, 1e-12);
		EXPECT_NEAR(c.Near, t.Near, 0.00001);
		EXPECT_EQ((double)((float)c.Distance + 20000.0f), t.Far);
		EXPECT_EQ(ZQ_PROJECTION_PERSPECTIVE, t.ProjectionKind);
		EXPECT_EQ(0.0, camera.HorizontalAngle);
		EXPECT_EQ(0.0, camera.VerticalAngle);
		EXPECT_EQ(0.0, camera.TwistAngle);

		// The plane z = 0 lies on the screen pixel for pixel around the
		// centre; projecting and unprojecting come back to the point.
		DoubleVector centre = Camera_ProjectToScreenD(DoubleVector{c.Width * 0.5, c.Height * 0.5, 0.0});
		EXPECT_NEAR(c.Width * 0.5, centre.x, 0.001);
		EXPECT_NEAR(c.Height * 0.5, centre.y, 0.001);
		DoubleVector side = Camera_ProjectToScreenD(DoubleVector{c.Width * 0.5 + 100.0, c.Height * 0.5, 0.0});
		EXPECT_NEAR(100.0, std::fabs(side.x - c.Width * 0.5), 0.2);
		const DoubleVector points[] = {{0, 0, 0}, {12.5, -40, 300}, {c.Width * 1.0, c.Height * 1.0, 5000}};
		for (const DoubleVector &p : points)
			ExpectNear(p, Camera_UnprojectFromScreenD(Camera_ProjectToScreenD(p)), 0.01);
	}
}

TEST_F(CameraTest, EyeTargetUpAndTheAngles)
{
	UseScreen(640, 480);
	struct Case
	{
		const char *Name;
		DoubleVector Eye, Target, Up, StoredUp;
		double Horizontal, Vertical, Twist;
	} cases[] = {
		{"up tilted towards the view", {0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}, 0.0, 0.0, 0.0},
		{"looking straight down", {0, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, 1}, 0.0, 1.5707963267948966, 0.0},
		{"turned a quarter to the right", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}, 1.5707963267948966, 0.0, 0.0},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		ASSERT_EQ(0, SetCameraEyeTargetUpD(c.Eye, c.Target, c.Up));
		const CameraRecord &camera = GraphicsSystem.Camera;
		ExpectNear(c.StoredUp, camera.Up, 1e-12);
		EXPECT_NEAR(c.Horizontal, camera.HorizontalAngle, 1e-9);
		EXPECT_NEAR(c.Vertical, camera.VerticalAngle, 1e-9);
		EXPECT_NEAR(c.Twist, camera.TwistAngle, 1e-9);
		EXPECT_EQ(0, memcmp(&camera.View, &GraphicsSystem.Transform.View, sizeof(DoubleMatrix)));
	}
	// Looking down takes the angles' first branch.
	ASSERT_EQ(0, SetCameraEyeTargetUpD(cases[1].Eye, cases[1].Target, cases[1].Up));
	EXPECT_EQ(-1.0, GraphicsSystem.Transform.View.m[1][2]);

	// No view direction, or up along it: refused, the camera stays.
	ASSERT_EQ(0, SetCameraEyeTargetUpD(DoubleVector{1, 2, 3}, DoubleVector{1, 2, 4}, DoubleVector{0, 1, 0}));
	CameraRecord before = GraphicsSystem.Camera;
	DoubleMatrix view = GraphicsSystem.Transform.View;
	EXPECT_EQ(-1, SetCameraEyeTargetUpD(DoubleVector{5, 5, 5}, DoubleVector{5, 5, 5}, DoubleVector{0, 1, 0}));
	EXPECT_EQ(-1, SetCameraEyeTargetUpD(DoubleVector{0, 0, 0}, DoubleVector{0, 3, 0}, DoubleVector{0, -2, 0}));
	EXPECT_EQ(0, memcmp(&before, &GraphicsSystem.Camera, sizeof(before)));
	EXPECT_EQ(0, memcmp(&view, &GraphicsSystem.Transform.View, sizeof(view)));
}

TEST_F(CameraTest, PointsWithoutAScreenPositionGiveTheSentinel)
{
	UseScreen(640, 480);
	const DoubleVector failed = {-1.0, -1.0, -1.0};
	// On the eye plane w is 0.
	const CameraRecord &camera = GraphicsSystem.Camera;
	ExpectNear(failed, Camera_ProjectToScreenD(DoubleVector{camera.Eye.x + 50.0, camera.Eye.y, camera.Eye.z}), 0.0);
	// A flat world matrix has no inverse.
	DoubleMatrix flat = {};
	ASSERT_EQ(0, SetWorldMatrixD(&flat));
	ExpectNear(failed, Camera_UnprojectFromScreenD(DoubleVector{10.0, 10.0, 0.5}), 0.0);
	EXPECT_EQ(0, GraphicsSystem.Transform.InverseValid);
	ExpectNear(failed, GraphicsSystem.Transform.FrustumCorners[7], 0.0);
}

// The device projection, after the world and view matrices and the
// device's viewport over the draw area, puts a point on the pixel the
// core's own projection gives it (the software renderer's place).
TEST_F(CameraTest, TheDeviceProjectionLandsPointsWhereTheCoreProjectsThem)
{
	UseScreen(640, 480);
	ASSERT_EQ(0, SetCameraProjectionCentreD(200.0, 150.0));
	const RECT areas[] = {{0, 0, 640, 480}, {100, 50, 500, 400}};
	const DoubleVector points[] = {{320.0, 240.0, 0.0}, {100.0, 400.0, 150.0}, {600.0, 30.0, -90.0}};
	TransformState &t = GraphicsSystem.Transform;
	for (const RECT &area : areas)
	{
		ASSERT_EQ(0, SetDrawClipRect(area.left, area.top, area.right, area.bottom));
		t.Mode2D = 0;
		FloatMatrix device;
		Draw_DeviceProjection(&device);
		for (const DoubleVector &point : points)
		{
			DoubleVector expected = Camera_ProjectToScreenD(point);
			double v[4] = {point.x, point.y, point.z, 1.0};
			const DoubleMatrix *stages[2] = {&t.World, &t.View};
			for (const DoubleMatrix *m : stages)
			{
				double out[4] = {};
				for (int c = 0; c < 4; c++)
					for (int r = 0; r < 4; r++)
						out[c] += v[r] * m->m[r][c];
				memcpy(v, out, sizeof(v));
			}
			double clip[4] = {};
			for (int c = 0; c < 4; c++)
				for (int r = 0; r < 4; r++)
					clip[c] += v[r] * device.m[r][c];
			double x = area.left + (clip[0] / clip[3] + 1.0) * 0.5 * (area.right - area.left);
			double y = area.top + (1.0 - clip[1] / clip[3]) * 0.5 * (area.bottom - area.top);
			EXPECT_NEAR(expected.x, x, 0.05) << area.left << " " << point.x;
			EXPECT_NEAR(expected.y, y, 0.05) << area.left << " " << point.y;
		}
	}
	// In 2D mode the 2D projection's pixels go through the draw area alone.
	t.Mode2D = 1;
	Math_LoadIdentityMatrix(&t.Projection2DF);
	FloatMatrix device;
	Draw_DeviceProjection(&device);
	const RECT &area = areas[1];
	EXPECT_NEAR(-1.0, area.left * device.m[0][0] + device.m[3][0], 1e-5);
	EXPECT_NEAR(1.0, area.top * device.m[1][1] + device.m[3][1], 1e-5);
	t.Mode2D = 0;
}

TEST_F(CameraTest, BoxesOutsideTheFrustum)
{
	UseScreen(640, 480);
	const TransformState &t = GraphicsSystem.Transform;
	// Boxes around (320, 240) between the depths z1 and z2, with half sizes.
	auto box = [](double cx, double hx, double hy, double z1, double z2) {
		std::vector<FloatVector> corners;
		for (int i = 0; i < 8; i++)
			corners.push_back(FloatVector{(float)(cx + ((i & 1) ? hx : -hx)), (float)(240.0 + ((i & 2) ? hy : -hy)),
			                              (float)((i & 4) ? z2 : z1)});
		return corners;
	};
	struct Case
	{
		const char *Name;
		std::vector<FloatVector> Corners;
		int Outside;
	} cases[] = {
		{"around the centre", box(320, 10, 10, 0, 10), 0},
		{"beyond the far plane", box(320, 10, 10, t.Far + 100, t.Far + 200), 1},
		{"behind the eye", box(320, 10, 10, -3000, -2000), 1},
		{"wholly left", box(-50000, 10, 10, 0, 10), 1},
		{"across left and right, no corner inside", box(320, 100000, 10, 0, 10), 0},
	};
	for (const Case &c : cases)
		EXPECT_EQ(c.Outside, Camera_IsBoxOutsideFrustum(c.Corners.data())) << c.Name;

	// An empty draw area has no planes: nothing is outside.
	GraphicsSystem.Draw.DrawArea.right = 0;
	FloatMatrix identity;
	Math_LoadIdentityMatrix(&identity);
	ASSERT_EQ(0, SetWorldMatrixF(&identity));
	EXPECT_EQ(0, Camera_IsBoxOutsideFrustum(cases[1].Corners.data()));
}

TEST_F(CameraTest, CallersProjectionSurvivesRebuilds)
{
	UseScreen(640, 480);
	DoubleMatrix own;
	Math_LoadIdentityMatrixD(&own);
	own.m[0][0] = 3.0;
	own.m[2][3] = 1.0;
	ASSERT_EQ(0, SetProjectionMatrixD(&own));
	GraphicsSystem.Transform.DotAspect = 2.5;
	ASSERT_EQ(0, Camera_RebuildProjection());
	EXPECT_EQ(0, memcmp(&own, &GraphicsSystem.Transform.Projection, sizeof(own)));

	// A refused perspective keeps the source it had.
	TransformState &t = GraphicsSystem.Transform;
	t.ProjectionKind = ZQ_PROJECTION_PERSPECTIVE;
	t.Near = t.Far = 100.0;
	ASSERT_EQ(0, Camera_RebuildProjection());
	EXPECT_EQ(0, memcmp(&own, &t.Projection, sizeof(own)));
}

// Pending drawing is rendered under the old matrices; then the new one goes
// to the device. In software nothing is sent.
TEST_F(CameraTest, SettersFlushThenForward)
{
	UseScreen(640, 480);
	TransformState &t = GraphicsSystem.Transform;
	DoubleMatrix matrix;
	Math_LoadIdentityMatrixD(&matrix);
	matrix.m[3][0] = 7.0;

	GraphicsApiKind = ZQ_GRAPHICSAPI_D3D9;
	GraphicsSystem.HardwareRendering = 1;
	const std::vector<std::string> kept = {"D3D9_Hardware_FlushVertices", "D3D9_Hardware_SetViewMatrix",
	                                       "D3D9_Hardware_SetWorldMatrix", "D3D9_Hardware_RefreshProjectionMatrix"};
	struct Case
	{
		const char *Name;
		std::function<int()> Set;
		std::vector<std::string> Calls;
	} cases[] = {
		{"view", [&] { return SetViewMatrixD(&matrix); },
		 {"D3D9_Hardware_FlushVertices", "D3D9_Hardware_SetViewMatrix"}},
		{"world", [&] { return SetWorldMatrixD(&matrix); },
		 {"D3D9_Hardware_FlushVertices", "D3D9_Hardware_SetWorldMatrix"}},
		{"camera viewport", [&] { return SetViewportMatrixD(&matrix); },
		 {"D3D9_Hardware_FlushVertices", "D3D9_Hardware_RefreshProjectionMatrix"}},
		{"projection", [&] { return Camera_ApplyProjectionMatrixD(&matrix); },
		 {"D3D9_Hardware_FlushVertices", "D3D9_Hardware_FlushVertices", "D3D9_Hardware_RefreshProjectionMatrix"}},
	};
	t.ViewSent = t.WorldSent = t.ProjectionSent = 0;
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.Name);
		t.Mode2D = 1;
		StandIn_Clear();
		ASSERT_EQ(0, c.Set());
		EXPECT_EQ(c.Calls, GraphicsTest_StandIns(kept));
	}
	EXPECT_EQ(1, t.ViewSent);
	EXPECT_EQ(1, t.WorldSent);
	EXPECT_EQ(1, t.ProjectionSent);
	EXPECT_EQ(0, t.Mode2D) << "the 3D projection is on the device";
	EXPECT_EQ(7.0f, t.ViewF.m[3][0]);

	// The camera viewport leaves the device's 2D projection alone.
	t.Mode2D = 1;
	ASSERT_EQ(0, SetViewportMatrixD(&matrix));
	EXPECT_EQ(1, t.Mode2D);

	GraphicsApiKind = ZQ_GRAPHICSAPI_SOFTWARE;
	GraphicsSystem.HardwareRendering = 0;
	t.ViewSent = 0;
	StandIn_Clear();
	ASSERT_EQ(0, SetViewMatrixD(&matrix));
	EXPECT_EQ(std::vector<std::string>{}, GraphicsTest_StandIns(kept));
	EXPECT_EQ(0, t.ViewSent);
}

} // namespace
