// ZqGraphics3D.cpp
// The camera, the projection and the transforms of 3D drawing.

#include "ZqGraphics_.h"

#include "ZqGraphicsWin.h"
#include "ZqMath.h"

#include <stdint.h>
#include <string.h>

using namespace GraphicsPrivate;

// ---------------------------------------------------------------------------
// Camera, projection and transforms

namespace
{

// Keeps the world, view, projection and viewport matrices in GraphicsSystem.Transform, in double
// and float form, and derives from them one combined matrix from world input to screen, its
// inverse and the frustum. The camera and projection setters build a matrix and pass it to
// ApplyTransform, which stores it, refreshes the derived data and, with hardware rendering, hands
// it to the back end. Projecting, unprojecting and the box test then read that shared state, so a
// matrix has to be stored and refreshed before they run. The two device setters at the end bypass
// the stored matrices.
enum TransformSlot
{
	TRANSFORM_WORLD,
	TRANSFORM_VIEW,
	TRANSFORM_CAMERA_VIEWPORT,
	TRANSFORM_PROJECTION
};

// Below this squared length a direction counts as none.
const double ZQ_CAMERA_MIN_SQUARED = 0.0000001;

// Shared failure result of projecting and unprojecting, for a singular combined matrix or a w of
// zero.
const DoubleVector ZQ_CAMERA_FAILED = {-1.0, -1.0, -1.0};

double SquaredLength(const DoubleVector &v)
{
	return v.x * v.x + v.y * v.y + v.z * v.z;
}

DoubleVector Widen(const FloatVector &v)
{
	return DoubleVector{(double)v.x, (double)v.y, (double)v.z};
}

// The common steps of the matrix setters; exactly one of the two forms is
// given.
int ApplyTransform(TransformSlot slot, const DoubleMatrix *matrixD, const FloatMatrix *matrixF)
{
	TransformState &t = GraphicsSystem.Transform;
	// What is batched was meant for the old matrices.
	Draw_FlushAllPending();

	// The world slot is the default target, which is why its case below only breaks.
	DoubleMatrix *storeD = &t.World;
	FloatMatrix *storeF = &t.WorldF;
	switch (slot)
	{
	case TRANSFORM_WORLD:
		break;
	case TRANSFORM_VIEW:
		storeD = &t.View;
		storeF = &t.ViewF;
		break;
	case TRANSFORM_CAMERA_VIEWPORT:
		storeD = &t.CameraViewport;
		storeF = &t.CameraViewportF;
		break;
	case TRANSFORM_PROJECTION:
		storeD = &t.Projection;
		storeF = &t.ProjectionF;
		break;
	}
	if (matrixD != NULL)
	{
		*storeD = *matrixD;
		Math_MatrixDToF(storeF, storeD);
	}
	else
	{
		*storeF = *matrixF;
		Math_MatrixFToD(storeD, storeF);
	}
	// Must be cleared first, because Camera_RefreshCombinedMatrices returns at once while the flag
	// is 1.
	t.CombinedValid = 0;
	Camera_RefreshCombinedMatrices();

	// Without hardware rendering the work ends here: the stored and combined matrices are current,
	// and the Sent flags keep their values.
	if (!GraphicsSystem.HardwareRendering)
		return 0;
	switch (slot)
	{
	case TRANSFORM_WORLD:
		Draw_HardwareSetWorldMatrix(storeF);
		t.WorldSent = 1;
		break;
	case TRANSFORM_VIEW:
		Draw_HardwareSetViewMatrix(storeF);
		t.ViewSent = 1;
		break;
	case TRANSFORM_CAMERA_VIEWPORT:
		// The back end rebuilds its device projection from the state.
		Draw_HardwareRefreshProjectionMatrix(storeF);
		break;
	case TRANSFORM_PROJECTION:
		Draw_FlushAllPending();
		t.Mode2D = 0;
		t.ProjectionSent = 1;
		Draw_HardwareRefreshProjectionMatrix(storeF);
		break;
	}
	return 0;
}

// The plane through point whose normal is u x v.
void PlaneFromEdges(FrustumPlane *plane, const DoubleVector &point, const DoubleVector &to1,
                    const DoubleVector &to2)
{
	// The order of to1 and to2 decides which way the normal faces; swapping them turns the plane
	// round. The box test treats the negative side as outside, so callers must order the points to
	// make the normal face inwards.
	DoubleVector u, v, normal;
	Math_SubtractVectorD(&u, &to1, &point);
	Math_SubtractVectorD(&v, &to2, &point);
	Math_CrossProductD(&normal, &u, &v);
	Math_PlaneFromPointNormalD(plane, &point, &normal);
}

} // namespace

int SetWorldMatrixD(const DoubleMatrix *matrix)
{
	return ApplyTransform(TRANSFORM_WORLD, matrix, NULL);
}

int SetWorldMatrixF(const FloatMatrix *matrix)
{
	return ApplyTransform(TRANSFORM_WORLD, NULL, matrix);
}

int SetViewMatrixD(const DoubleMatrix *matrix)
{
	return ApplyTransform(TRANSFORM_VIEW, matrix, NULL);
}

int SetViewMatrixF(const FloatMatrix *matrix)
{
	return ApplyTransform(TRANSFORM_VIEW, NULL, matrix);
}

int SetViewportMatrixD(const DoubleMatrix *matrix)
{
	return ApplyTransform(TRANSFORM_CAMERA_VIEWPORT, matrix, NULL);
}

int Camera_ApplyProjectionMatrixD(const DoubleMatrix *matrix)
{
	return ApplyTransform(TRANSFORM_PROJECTION, matrix, NULL);
}

int SetProjectionMatrixD(const DoubleMatrix *matrix)
{
	TransformState &t = GraphicsSystem.Transform;
	// Recording the kind and the source lets a later Camera_RebuildProjection apply this same
	// matrix again instead of building one from the field of view or the orthographic size.
	t.ProjectionKind = ZQ_PROJECTION_MATRIX;
	t.ProjectionSource = *matrix;
	return Camera_RebuildProjection();
}

// Builds the projection again from the stored kind and parameters, so it has to be called after
// any of them changes. The aspect is height over width: 640 by 480 with a DotAspect of 1 gives
// 0.75. For a caller-supplied matrix no aspect is needed and the source is applied unchanged.
int Camera_RebuildProjection(void)
{
	TransformState &t = GraphicsSystem.Transform;
	const DrawSettings &draw = GraphicsSystem.Draw;
	double aspect = 1.0;
	if (t.ProjectionKind != ZQ_PROJECTION_MATRIX)
	{
		// A negative aspect makes the builders take the default one.
		aspect = draw.DrawScreenWidth > 0 && draw.DrawScreenHeight > 0
		             ? (double)draw.DrawScreenHeight / (double)draw.DrawScreenWidth * t.DotAspect
		             : -1.0;
	}
	// A refused parameter set leaves the source as it was.
	if (t.ProjectionKind == ZQ_PROJECTION_PERSPECTIVE)
		Math_PerspectiveMatrixD(&t.ProjectionSource, t.FieldOfView, t.Near, t.Far, aspect);
	else if (t.ProjectionKind == ZQ_PROJECTION_ORTHOGRAPHIC)
		Math_OrthoMatrixD(&t.ProjectionSource, t.OrthoSize, t.Near, t.Far, aspect);
	DoubleMatrix source = t.ProjectionSource;
	return Camera_ApplyProjectionMatrixD(&source);
}

int SetCameraEyeTargetUp(FloatVector eye, FloatVector target, FloatVector up)
{
	return SetCameraEyeTargetUpD(Widen(eye), Widen(target), Widen(up));
}

// Makes up perpendicular to the view direction before using it: with direction (0, 0, 1) and up
// (0, 1, 1), side is (-1, 0, 0) and trueUp is (0, 1, 0). The limit applies to squared lengths, so
// an eye and target closer than about 0.0003 are refused. A refusal returns -1 before anything is
// stored, leaving the previous camera in force.
int SetCameraEyeTargetUpD(DoubleVector eye, DoubleVector target, DoubleVector up)
{
	CameraRecord &camera = GraphicsSystem.Camera;
	DoubleVector direction, side, trueUp;
	Math_SubtractVectorD(&direction, &target, &eye);
	Math_CrossProductD(&side, &direction, &up);
	Math_CrossProductD(&trueUp, &side, &direction);
	// Without a view direction, or with up along it, there is no camera.
	if (SquaredLength(direction) < ZQ_CAMERA_MIN_SQUARED || SquaredLength(trueUp) < ZQ_CAMERA_MIN_SQUARED)
		return -1;
	Math_NormalizeVectorD(&trueUp, &trueUp);

	camera.Set = 1;
	camera.Eye = eye;
	camera.Target = target;
	camera.Up = trueUp;
	DoubleMatrix view;
	Math_LookAtMatrixD(&view, &eye, &target, &trueUp);
	// Has to come before Camera_UpdateAnglesFromView, which reads the view from the transform
	// state and not from the camera record.
	SetViewMatrixD(&view);
	camera.View = view;
	Camera_UpdateAnglesFromView();
	return 0;
}

// The centre is used as given, while the viewport size is the draw screen size times
// ViewportScale.
int SetCameraProjectionCentreD(double x, double y)
{
	CameraRecord &camera = GraphicsSystem.Camera;
	const DrawSettings &draw = GraphicsSystem.Draw;
	camera.CentreX = x;
	camera.CentreY = y;
	float width = (float)draw.DrawScreenWidth * draw.ViewportScale;
	float height = (float)draw.DrawScreenHeight * draw.ViewportScale;
	DoubleMatrix viewport;
	Math_ViewportMatrixD(&viewport, x, y, (double)width, (double)height);
	return SetViewportMatrixD(&viewport);
}

// Sets a perspective camera in which the plane z = 0 matches the draw screen in size. For a height
// of 480 the distance is 240 / 0.57735, about 415.7; the eye sits that far before the screen
// centre and looks along +z. Near becomes about 41.6 and far about 20415.7.
int Camera_SetDrawScreenCamera(void)
{
	TransformState &t = GraphicsSystem.Transform;
	int width = GraphicsSystem.Draw.DrawScreenWidth, height = GraphicsSystem.Draw.DrawScreenHeight;

	t.DotAspect = 1.0;
	Camera_RebuildProjection();
	FloatMatrix identity;
	Math_LoadIdentityMatrix(&identity);
	SetWorldMatrixF(&identity);
	SetCameraProjectionCentreD((double)width * 0.5, (double)height * 0.5);

	// The distance at which a 60-degree view spans the (even) height.
	float distance = (float)(height / 2) / 0.57735026f;
	float centreX = (float)width * 0.5f, centreY = (float)height * 0.5f;
	SetCameraEyeTargetUp(FloatVector{centreX, centreY, -distance}, FloatVector{centreX, centreY, 1.0f - distance},
	                     FloatVector{0.0f, 1.0f, 0.0f});

	t.ProjectionKind = ZQ_PROJECTION_PERSPECTIVE;
	t.FieldOfView = (double)(float)(3.14159265358979323846 / 3.0);
	Camera_RebuildProjection();
	// These depend on the distance, and the rebuild above still used the old range, so the
	// projection must be built once more after them.
	t.Near = (double)(distance * 0.1f + 0.0f);
	t.Far = (double)(distance + 20000.0f);
	return Camera_RebuildProjection();
}

// Does nothing while CombinedValid is 1, so whoever changes a matrix or the draw area must clear
// the flag for the frustum to follow.
void Camera_RefreshCombinedMatrices(void)
{
	TransformState &t = GraphicsSystem.Transform;
	const DrawSettings &draw = GraphicsSystem.Draw;
	if (t.CombinedValid == 1)
		return;
	// World is multiplied in last but stands leftmost, so a point passes through world, view,
	// projection and viewport in that order.
	Math_MultiplyMatrixD(&t.ViewProjectionViewport, &t.View, &t.Projection);
	Math_MultiplyMatrixD(&t.ViewProjectionViewport, &t.ViewProjectionViewport, &t.CameraViewport);
	Math_MultiplyMatrixD(&t.Combined, &t.World, &t.ViewProjectionViewport);
	Math_MatrixDToF(&t.CombinedF, &t.Combined);
	// Must precede the corner loop: Camera_UnprojectFromScreenD would otherwise use the inverse of
	// the previous combined matrix.
	t.InverseValid = 0;
	t.CombinedValid = 1;

	// An empty draw area has no frustum. With all planes zero no distance is negative, so
	// Camera_IsBoxOutsideFrustum reports no box as outside.
	if (draw.DrawArea.left == draw.DrawArea.right || draw.DrawArea.top == draw.DrawArea.bottom)
	{
		memset(t.FrustumCorners, 0, sizeof(t.FrustumCorners));
		memset(t.FrustumPlanes, 0, sizeof(t.FrustumPlanes));
		return;
	}
	double left = draw.DrawAreaF[0], top = draw.DrawAreaF[1], right = draw.DrawAreaF[2], bottom = draw.DrawAreaF[3];
	DoubleVector *p = t.FrustumCorners;
	for (int i = 0; i < 8; i++)
	{
		// The bits of i pick the corner: 1 for right, 2 for bottom, 4 for far. Corner 5 is thus
		// right, top, depth 1. As the combined matrix includes the world matrix, the corners come
		// out in the space before the world transform.
		DoubleVector screen = {(i & 1) ? right : left, (i & 2) ? bottom : top, (i & 4) ? 1.0 : 0.0};
		p[i] = Camera_UnprojectFromScreenD(screen);
	}
	FrustumPlane *plane = t.FrustumPlanes;
	PlaneFromEdges(&plane[0], p[0], p[4], p[2]); // left
	PlaneFromEdges(&plane[1], p[1], p[3], p[5]); // right
	PlaneFromEdges(&plane[2], p[2], p[6], p[3]); // bottom
	PlaneFromEdges(&plane[3], p[0], p[1], p[4]); // top
	PlaneFromEdges(&plane[4], p[0], p[2], p[1]); // near
	PlaneFromEdges(&plane[5], p[4], p[5], p[6]); // far
}

// Splits the view rotation into three angles in radians, by finding the heading, undoing it, then
// finding the pitch, undoing that, and taking the rest as twist. A positive vertical angle looks
// down.
void Camera_UpdateAnglesFromView(void)
{
	const double halfPi = 1.5707963267948966;
	const DoubleMatrix &view = GraphicsSystem.Transform.View;
	const double(&v)[4][4] = view.m;
	CameraRecord &camera = GraphicsSystem.Camera;
	double horizontal, vertical, twist;

	// With no horizontal part in the view direction the heading is undefined, so it is fixed at 0
	// and the whole turn about the vertical goes into twist.
	if (v[0][2] > -0.00000001 && v[0][2] < 0.00000001 && v[2][2] > -0.00000001 && v[2][2] < 0.00000001)
	{
		// Looking straight up or down.
		horizontal = 0.0;
		if (v[1][2] < 0.0)
		{
			vertical = halfPi;
			twist = Math_Atan2(-v[0][1], v[2][1]);
		}
		else
		{
			vertical = -halfPi;
			twist = Math_Atan2(-v[0][1], -v[2][1]);
		}
	}
	else
	{
		// A negative v[1][1] means the camera is upside down. The heading is then taken from the
		// reversed direction and the pitch runs past a quarter turn: with v[0][2] = 0, v[1][2] =
		// -0.5 and v[2][2] = -0.866, horizontal is 0 and vertical is 60 + 90 = 150 degrees.
		horizontal = v[1][1] < 0.0 ? Math_Atan2(-v[0][2], -v[2][2]) : Math_Atan2(v[0][2], v[2][2]);
		double s, c;
		Math_SinCos(-horizontal, &s, &c);
		double x = c * v[2][0] - s * v[0][0];
		double z = s * v[2][0] + c * v[0][0];
		double y = c * v[2][2] - s * v[0][2];
		if (v[1][1] < 0.0)
			vertical = v[1][2] > 0.0 ? -Math_Atan2(-y, v[1][2]) - halfPi : Math_Atan2(-y, -v[1][2]) + halfPi;
		else
			vertical = Math_Atan2(-v[1][2], y);
		double s2, c2;
		Math_SinCos(-vertical, &s2, &c2);
		twist = Math_Atan2(c2 * v[1][0] - s2 * x, z);
	}
	camera.HorizontalAngle = horizontal;
	camera.VerticalAngle = vertical;
	camera.TwistAngle = twist;
}

DoubleVector Camera_UnprojectFromScreenD(DoubleVector screen)
{
	TransformState &t = GraphicsSystem.Transform;
	// The inverse is computed on first use after a matrix change and then kept. If inversion fails
	// the flag stays 0, so the next call tries again.
	if (t.InverseValid == 0)
	{
		if (Math_InvertMatrixD(&t.CombinedInverse, &t.Combined) < 0)
			return ZQ_CAMERA_FAILED;
		Math_MatrixDToF(&t.CombinedInverseF, &t.CombinedInverse);
		t.InverseValid = 1;
	}
	DoubleVector out;
	double w;
	Math_TransformVector4D(&out, &w, &screen, 1.0, &t.CombinedInverse);
	if (w == 0.0)
		return ZQ_CAMERA_FAILED;
	// Dividing by w undoes the perspective scaling that the matrix leaves in the result.
	double k = 1.0 / w;
	return DoubleVector{out.x * k, out.y * k, out.z * k};
}

DoubleVector Camera_ProjectToScreenD(DoubleVector position)
{
	DoubleVector out;
	double w;
	Math_TransformVector4D(&out, &w, &position, 1.0, &GraphicsSystem.Transform.Combined);
	// A point on the eye plane has no screen position.
	if (w == 0.0)
		return ZQ_CAMERA_FAILED;
	double k = 1.0 / w;
	return DoubleVector{out.x * k, out.y * k, out.z * k};
}

// Expects eight corners in the space before the current world transform, like the planes. Returns
// 1 only if all corners lie beyond one same plane. Codes 2 and 10 share bit 2, so both are left of
// the view; codes 2 and 1 share nothing, and such a box counts as possibly visible.
int Camera_IsBoxOutsideFrustum(const FloatVector *corners)
{
	static const int planeBits[6] = {2, 1, 8, 4, 32, 16}; // left, right, bottom, top, near, far
	const FrustumPlane *planes = GraphicsSystem.Transform.FrustumPlanes;
	int common = 0xFF;
	for (int i = 0; i < 8; i++)
	{
		DoubleVector p = Widen(corners[i]);
		int code = 0;
		for (int k = 0; k < 6; k++)
			if (planes[k].a * p.x + planes[k].b * p.y + planes[k].c * p.z + planes[k].d < 0.0)
				code |= planeBits[k];
		// One corner inside settles it. A corner exactly on a plane counts as inside, since only
		// negative distances set a bit.
		if (code == 0)
			return 0;
		common &= code;
	}
	return common != 0 ? 1 : 0;
}

// Changes the device matrix but not the stored world matrix, so projecting and the frustum keep
// using the old one. Clearing WorldSent and Applied3D records that the device no longer holds the
// stored state.
int Draw_SetDeviceWorldMatrix(const FloatMatrix *matrix)
{
	TransformState &t = GraphicsSystem.Transform;
	Draw_HardwareSetWorldMatrixState(matrix);
	t.WorldSent = 0;
	t.Applied3D = 0;
	return 0;
}

int Draw_SetDeviceTextureTransform(int use, const FloatMatrix *matrix, int stage)
{
	TransformState &t = GraphicsSystem.Transform;
	Draw_HardwareSetTextureTransform(use, matrix, stage);
	// Marks the device's texture transform as set from outside the stored state, as WorldSent does
	// for the world matrix.
	t.TextureTransformSent = 0;
	t.Applied3D = 0;
	return 0;
}
