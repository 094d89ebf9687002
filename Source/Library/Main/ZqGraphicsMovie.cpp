// ZqGraphicsMovie.cpp
// Graphs that show a movie: opening it and taking its frames.

#include "ZqGraphics_.h"

#include "ZqBaseImageWin.h"
#include "ZqChar.h"
#include "ZqFile.h"
#include "ZqFont.h"
#include "ZqGraphicsSoftwareClip.h"
#include "ZqGraphicsWin.h"
#include "ZqImageFilter.h"
#include "ZqImageLoad.h"
#include "ZqLive2DCubism4.h"
#include "ZqLog.h"
#include "ZqMask.h"
#include "ZqMath.h"
#include "ZqMemImgDrawFunction0.h"
#include "ZqMemImgDrawFunction1.h"
#include "ZqMemImgDrawFunction2.h"
#include "ZqMemImgDrawFunction3.h"
#include "ZqMemory.h"
#include "ZqModel.h"
#include "ZqSoftImage.h"
#include "ZqSystemWin.h"
#include "ZqUseCLibOgg.h"
#include "ZqWinAPI.h"
#include "ZqWindow.h"

#include <stdint.h>
#include <string.h>

using namespace GraphicsPrivate;

// ---------------------------------------------------------------------------
// Movie graphs

int Graph_OpenMovie(GraphCreateRequest *request, int32_t graph, const wchar_t *fileName, const void *fileImage,
                    int size, int useFlag, int movieFlag, int asyncFlag)
{
	(void)useFlag;
	GraphicsSystemState &state = GraphicsSystem;
	int width = 0, height = 0;
	int movie = Movie_OpenHandle(graph, &request->Load.Movie, fileName, fileImage, size, &width, &height, movieFlag, 0,
	                             asyncFlag);
	if (movie < 0)
	{
		Log_FormatUtf16(L"Image File Load Error : %s \n", fileName != NULL ? fileName : L"");
		return -1;
	}
	const MovieRecord *record = Movie_GetHandleRecord(movie);
	// Two sources of alpha are told apart: a frame whose right half carries it, and a decoder that
	// delivers it with the pixels. The second is considered only for movies that are not Theora.
	bool sideBySide = record != NULL && record->OpenParams.MovieOpenHalfAlpha;
	bool decoderAlpha = record != NULL && !record->IsTheora && record->OpenParams.MovieOpenKeepAlpha;

	GraphSetupParams &setup = request->Load.Setup;
	setup.ColorBits = Screen_GetColorBits();
	setup.AlphaChannel = decoderAlpha || sideBySide ? 1 : 0;
	setup.ChannelCount = 0;
	setup.BitsPerChannel = 0;
	setup.AlphaTest = 0;
	setup.CubeMap = 0;
	setup.Managed = 0;
	setup.MipLevels = 0;
	setup.PlatformFormat = 0;
	setup.MoviePicture = 1;
	setup.Reserved = 1;
	// Decides whether frames can be converted on the device. Theora needs surface support, even
	// with side-by-side alpha; other movies need plane support and neither kind of alpha.
	bool onDevice = record != NULL && ((record->IsTheora && state.YuvSurfaceCapable) ||
	                                   (!sideBySide && !decoderAlpha && state.YuvPlaneCapable));
	if (onDevice)
	{
		// The render target options are cleared before RenderTarget is set, because frames are to
		// be drawn into this graph by the device.
		setup.RenderTargetAlpha = setup.RenderTargetFloat = setup.RenderTargetDepth = 0;
		setup.RenderTargetMipLevels = setup.RenderTargetChannels = setup.RenderTargetDepthBits = 0;
		setup.MultiSampleCount = setup.MultiSampleQuality = 0;
		setup.RenderTarget = 1;
	}
	// Colour on the left, alpha on the right: the graph shows the left half.
	if (sideBySide)
		width /= 2;
	// The size passed is that of the visible picture: a 1280 x 720 side-by-side movie makes a 640
	// x 720 graph.
	if (Graph_CreateOrig(&setup, graph, width, height, setup.AlphaChannel, 0, 0, 0, -1, asyncFlag) < 0)
	{
		Log_FormatUtf16(L"Graph Handle Setup Error : %s\n", fileName != NULL ? fileName : L"");
		// The graph has not taken the movie yet, so this failure path must delete it or its handle
		// would be left open.
		Movie_DeleteHandle(movie);
		return -1;
	}
	// The movie is attached only now that the graph exists. The callback gets the graph's handle,
	// not a pointer, and looks the record up on each call.
	Graph_RecordFromHandle(graph, 1)->Orig->Movie = movie;
	Movie_SetUpdateCallback(movie, Graph_MovieFrameCallback, graph);
	return 0;
}

namespace
{

// Pixels of one layout are the same bytes in the other: a frame may be
// copied into the picture row by row.
bool SamePixelLayout(const ColorData &a, const ColorData &b)
{
	// Pixels of 8 bits or fewer are refused even when everything else matches, so those frames go
	// through the converting blit.
	return a.FormatKind == b.FormatKind && a.ChannelCount == b.ChannelCount && a.FloatFlag == b.FloatFlag &&
	       a.BitsPerPixel == b.BitsPerPixel && a.BytesPerPixel == b.BytesPerPixel && a.RMask == b.RMask &&
	       a.GMask == b.GMask && a.BMask == b.BMask && a.AMask == b.AMask && a.BitsPerPixel > 8;
}

} // namespace

// Brings the movie's current frame into its graph. The software path copies or blits pixels; the
// hardware path tries a surface, then planes, then an image transfer. It returns 0 in every case,
// including when nothing was drawn.
int Graph_MovieFrameCallback(MovieRecord *movie, int32_t graph)
{
	GraphicsSystemState &state = GraphicsSystem;
	GraphRecord *record = PictureGraph(graph, 0);
	if (record == NULL || movie == NULL)
		return 0;
	bool hardware = record->Orig->Format.Hardware != 0;
	void *surface = NULL;
	bool newFrame = movie->NewFrame != 0;
	if (movie->IsTheora)
	{
		surface = hardware ? Movie_TheoraGetSurface(movie->Theora) : NULL;
		bool planes = hardware && surface == NULL && state.YuvPlaneCapable && !movie->CopyMode;
		// Exactly one of the three forms is requested: plain pixels, planes or a surface. For
		// Theora the fetch result replaces the NewFrame flag read above.
		newFrame = Movie_TheoraFetchFrame(movie->Theora, surface == NULL && !planes, planes, surface != NULL,
		                                  NULL) > 0;
		// The record is looked up afresh after the fetch instead of reusing the earlier pointer.
		if ((record = PictureGraph(graph, 1)) == NULL)
			return 0;
	}
	// A frame already shown is skipped, but with FrameShown still 0 the picture is filled even
	// without a new frame.
	if (!newFrame && movie->FrameShown)
		return 0;
	int width = movie->Width, height = movie->Height;

	if (!hardware)
	{
		MEMIMG &image = record->Orig->Image;
		if (!MemImg_IsValid(&image) || movie->CurrentImage == NULL || movie->CurrentImage->Pixels == NULL)
			return 0;
		// The frame as delivered, which may differ from the movie's size
		// and the picture's: as far as both reach.
		const BaseImageRecord &frame = *movie->CurrentImage;
		int bytes = image.Base->ColorData->BytesPerPixel;
		int frameWidth = movie->OpenParams.MovieOpenHalfAlpha ? frame.Width / 2 : frame.Width;
		// The smaller extent wins on each axis, so a frame 642 wide fills a 640-wide picture with
		// its first 640 columns and neither buffer is overrun.
		int columns = frameWidth < record->Width ? frameWidth : record->Width;
		int rows = frame.Height < record->Height ? frame.Height : record->Height;
		if (columns <= 0 || rows <= 0)
			return 0;
		// Raw rows need identical layouts. Copy mode and side-by-side alpha take the blit even
		// when the layouts match.
		if (SamePixelLayout(frame.Color, *image.Base->ColorData) && !movie->CopyMode &&
		    !movie->OpenParams.MovieOpenHalfAlpha)
		{
			// Rows straight into the picture.
			for (int y = 0; y < rows; y++)
				memcpy(image.Pixels + (intptr_t)y * image.Base->Pitch,
				       (const uint8_t *)frame.Pixels + (intptr_t)y * frame.Pitch, (size_t)columns * bytes);
		}
		else if (movie->OpenParams.MovieOpenHalfAlpha)
		{
			// Both descriptors are views on the same frame and copy no pixels; the pitch stays
			// that of the full row. At 1280 pixels of 4 bytes, alpha starts 640 * 4 = 2560 bytes
			// into each row.
			BaseImageRecord alpha = frame;
			alpha.Pixels = (uint8_t *)frame.Pixels + (intptr_t)frameWidth * frame.Color.BytesPerPixel;
			alpha.Width = frameWidth;
			BaseImageRecord colour = frame;
			colour.Width = frameWidth;
			MemImg_BltFromBaseImage(&colour, &alpha, &image, 0, 0, columns, rows, 0, 0, 0);
		}
		else
			MemImg_BltFromBaseImage(&frame, NULL, &image, 0, 0, columns, rows, 0, 0, 0);
	}
	else if (movie->IsTheora && !movie->OpenParams.MovieOpenHalfAlpha && surface != NULL)
		Graph_HardwareUpdateFromMovie(movie, record);
	else if (movie->IsTheora && !movie->CopyMode && state.YuvPlaneCapable)
	{
		// Reached when no surface took the frame: the filter combines the Y and UV graphs into the
		// picture. With side-by-side alpha, the destination area is half the movie's width.
		int32_t yGraph = Movie_TheoraGetYGraph(movie->Theora);
		int32_t uvGraph = Movie_TheoraGetUVGraph(movie->Theora);
		if (movie->OpenParams.MovieOpenHalfAlpha)
			Filter_ApplyRectToGraph(yGraph, graph, 0, 0, width / 2, height, 0, 0, 16, uvGraph);
		else
			Filter_ApplyToGraph(yGraph, graph, 14, uvGraph);
	}
	else if (movie->YPlaneGraph >= 0)
		Filter_ApplyToGraph(movie->YPlaneGraph, graph, 14, movie->UVPlaneGraph);
	else if (movie->CurrentImage != NULL && movie->CurrentImage->Pixels != NULL)
	{
		RECT rect = {record->UseX, record->UseY, record->UseX + record->Width, record->UseY + record->Height};
		BaseImageRecord alpha = *movie->CurrentImage;
		if (movie->OpenParams.MovieOpenHalfAlpha)
		{
			// The offset must be computed before the width is halved on the next line; the other
			// order would start a quarter of the way in.
			alpha.Pixels = (uint8_t *)alpha.Pixels + (intptr_t)(alpha.Width / 2) * alpha.Color.BytesPerPixel;
			alpha.Width /= 2;
		}
		Graph_TransferImageRectCore(&rect, 0, 0, graph, movie->CurrentImage, movie->OpenParams.MovieOpenHalfAlpha ? &alpha : NULL, 0, 0, 0,
		                            0);
	}
	// Set only after the drawing branches. The early returns above leave both flags as they were.
	movie->FrameShown = 1;
	movie->NewFrame = 0;
	return 0;
}
