// ZqGraphicsDivided.cpp
// Divided graphs: one picture cut into a row of graphs, made and loaded
// together.

#include "ZqGraphics_.h"

#include "ZqLog.h"
#include "ZqMemory.h"

#include <stdint.h>
#include <string.h>

using namespace GraphicsPrivate;

// ---------------------------------------------------------------------------
// Divided graphs

namespace
{

// Ends the loads of a divided load's base graph and pieces, deleting the
// base graph (a new division keeps only the pieces) and, after a failure,
// the new pieces. The handles are read from handles, which need not be
// aligned.
void EndDividedLoads(const GraphCreateRequest *request, const void *handles, int result, bool storeResult)
{
	HandleTypeRecord *type = GraphType();
	// One lock spans the base graph and the pieces, so another thread that takes it does not find
	// the set half ended.
	Thread_LockCriticalSection(&type->Lock, __FILE__, __LINE__);
	bool fresh = request->Reuse == 0;
	// For a new division the base graph is ended with -1 and deleted whatever the result, since it
	// was only the means to make the pieces. With reuse, Graph_CreateDividedWithRequest has set
	// BaseGraph to -1.
	FinishGraphLoad(request->BaseGraph, fresh ? -1 : result, storeResult, fresh);
	for (int i = 0; i < request->PieceCount; i++)
	{
		int32_t piece;
		memcpy(&piece, (const uint8_t *)handles + (size_t)i * 4, 4);
		// Reused pieces existed before this load and therefore survive a failure.
		FinishGraphLoad(piece, result, storeResult, fresh && result < 0);
	}
	Thread_UnlockCriticalSection(&type->Lock);
}

// After a failed creation: the pieces and the base graph go, and the
// caller's entries become -1.
void DeletePieces(GraphCreateRequest *request, int allocated)
{
	// allocated is the number of entries that hold real graphs; entries from there on are left
	// alone.
	for (int i = 0; i < allocated; i++)
	{
		Handle_Delete(request->Handles[i], 0, 0);
		request->Handles[i] = -1;
	}
	Handle_Delete(request->BaseGraph, 0, 0);
	request->BaseGraph = -1;
}

// Packs the request into a load item and registers it for the base graph and the pieces. Returns 0
// once queued; after that the worker ends the loads. On another result the caller still owns the
// graphs and must clean up.
int QueueDividedLoad(GraphCreateRequest *request)
{
	int count = request->PieceCount;
	AsyncLoadItem *item = Async_PackItem(
	    [&](void *target, int *offset) {
		    // Graph_DividedLoadItemWorker reads these parts back in exactly this order, so a
		    // change here needs the same change there. The 64-bit product refuses a handle block
		    // beyond INT32_MAX bytes: 536870912 pieces would need 2147483648.
		    return Async_PutBlock(target, offset, request, (int)sizeof(*request)) == 0 &&
		           (int64_t)count * 4 <= INT32_MAX &&
		           Async_PutBlock(target, offset, request->Handles, count * 4) == 0 &&
		           Async_PutString(target, offset, request->FileName) == 0 && PackImages(target, offset, request);
	    },
	    Graph_DividedLoadItemWorker);
	if (item == NULL)
		return -1;
	// One entry more than the pieces, for the base graph, whose load is pending as well.
	int32_t *graphs = (int32_t *)Mem_Allocate((uint32_t)(count + 1) * 4, __FILE__, __LINE__);
	if (graphs == NULL)
	{
		// The item has not been registered yet, so it is freed here.
		Mem_Free(item);
		return -1;
	}
	memcpy(graphs, request->Handles, (size_t)count * 4);
	graphs[count] = request->BaseGraph;
	int result = RegisterLoadItem(item, graphs, count + 1);
	Mem_Free(graphs);
	return result;
}

} // namespace

// Starts a new division with whole-pixel piece sizes, giving the same sizes as floats. The global
// load setting decides whether it is queued.
int CreateDividedGraphsFromMemory(const void *fileImage, int size, int count, int columns, int rows,
                                  int pieceWidth, int pieceHeight, int32_t *handles, int useFlag, int mirror,
                                  const void *alphaFileImage, int alphaSize)
{
	GraphLoadParams load;
	Graph_InitLoadParams(&load);
	return Graph_CreateDividedFromMemory_WithParams(&load, 0, fileImage, size, count, columns, rows, 0, pieceWidth,
	                                                (float)pieceWidth, pieceHeight, (float)pieceHeight, handles,
	                                                useFlag, mirror, alphaFileImage, alphaSize, Async_IsLoadEnabled(),
	                                                0);
}

int Graph_CreateDividedFromMemory_WithParams(GraphLoadParams *load, int reuse, const void *fileImage, int size,
                                             int count, int columns, int rows, int floatFlag, int pieceWidth,
                                             float pieceWidthF, int pieceHeight, float pieceHeightF,
                                             int32_t *handles, int useFlag, int mirror,
                                             const void *alphaFileImage, int alphaSize, int asyncSwitch,
                                             int asyncFlag)
{
	GraphCreateRequest request;
	InitRequest(&request);
	// The parameters are copied, so later changes to the request, such as a new TransparentColor,
	// stay out of the caller's structure.
	request.Load = *load;
	request.Reuse = reuse;
	request.FileImage = fileImage;
	request.FileImageSize = size;
	request.AlphaFileImage = alphaFileImage;
	request.AlphaFileImageSize = alphaSize;
	request.PieceCount = count;
	request.Columns = columns;
	request.Rows = rows;
	request.FloatFlag = floatFlag;
	request.PieceWidth = pieceWidth;
	request.PieceWidthF = pieceWidthF;
	request.PieceHeight = pieceHeight;
	request.PieceHeightF = pieceHeightF;
	request.Handles = handles;
	request.UseFlag = useFlag;
	request.Mirror = mirror;
	// No column or row steps are set here. Graph_DivideImage takes a step of zero as the piece
	// size, which puts the pieces edge to edge.
	return Graph_CreateDividedWithRequest(&request, asyncSwitch, asyncFlag);
}

// Allocates the graphs, or checks the reused ones, then queues the load or runs it at once.
// asyncSwitch asks for queueing, while asyncFlag says that the caller is itself part of an
// asynchronous load, in which case the work is done in place. A return of 0 can mean that the load
// is merely queued.
int Graph_CreateDividedWithRequest(GraphCreateRequest *request, int asyncSwitch, int asyncFlag)
{
	WaitWhileInactive(asyncFlag);
	int count = request->PieceCount;
	int32_t *handles = request->Handles;
	if (count <= 0 || handles == NULL)
		return -1;
	// Set before any exit that cleans up, and kept at -1 with reuse, which needs no base graph.
	request->BaseGraph = -1;

	if (request->Reuse == 0)
	{
		GraphSetupParams &setup = request->Load.Setup;
		// Wanted handles count only when the list covers each piece. With 8 pieces and 6 listed
		// handles the list is ignored and each piece is allocated with -1, no particular handle.
		const int32_t *requested =
		    setup.DividedHandles != NULL && setup.DividedCount >= count ? setup.DividedHandles : NULL;
		for (int i = 0; i < count; i++)
			handles[i] = 0;
		for (int i = 0; i < count; i++)
		{
			handles[i] = AllocateGraph(asyncFlag, requested != NULL ? requested[i] : -1);
			if (handles[i] < 0)
			{
				// On the asynchronous path the graphs allocated so far have a load under way,
				// which has to be ended before they are deleted.
				if (asyncFlag)
					for (int k = 0; k < i; k++)
						Handle_EndAsyncLoad(handles[k]);
				DeletePieces(request, i);
				return -1;
			}
		}
		// requested points into this list, so it can be freed only after the last piece is
		// allocated.
		if (requested != NULL)
			FreeSetupHandles(&setup);
		// The base graph receives the whole picture, and the pieces are then derived from it.
		request->BaseGraph = AllocateGraph(asyncFlag, -1);
		if (request->BaseGraph < 0)
		{
			if (asyncFlag)
				for (int k = 0; k < count; k++)
					Handle_EndAsyncLoad(handles[k]);
			DeletePieces(request, count);
			return -1;
		}
	}
	else
	{
		// Each handle is checked before the first load is begun, so a refusal leaves no piece
		// marked as loading.
		for (int i = 0; i < count; i++)
			if (Handle_IsAsyncLoading(handles[i]) == 1)
				return -1;
		if (asyncFlag)
			for (int i = 0; i < count; i++)
				Handle_BeginAsyncLoad(handles[i], -1);
	}

	int result;
	if (asyncSwitch && !asyncFlag)
	{
		// Once queued, the graphs are in the worker's hands. Falling through to the cleanup below
		// would delete the base graph it still has to fill.
		if (QueueDividedLoad(request) == 0)
			return 0;
		result = -1;
	}
	else
		result = Graph_LoadDividedWithRequest(request, asyncFlag);

	if (asyncFlag)
	{
		EndDividedLoads(request, handles, result, false);
		// Marked after EndDividedLoads, which reads the handles from this same array in order to
		// delete them.
		if (result < 0 && request->Reuse == 0)
			for (int i = 0; i < count; i++)
				handles[i] = -1;
	}
	else if (request->Reuse == 0)
	{
		// Without asyncFlag there are no loads to end: a failed new division drops everything, a
		// successful one just the base graph. Reused graphs are left as they are in both cases.
		if (result < 0)
			DeletePieces(request, count);
		else
			Handle_Delete(request->BaseGraph, 0, 0);
	}
	return result < 0 ? -1 : 0;
}

void Graph_DividedLoadItemWorker(AsyncLoadItem *item)
{
	int offset = 0;
	GraphCreateRequest request;
	BaseImageRecord image, alphaImage;
	// This is a byte copy of the caller's request, and its pointers refer to the caller's memory.
	// Handles, the file name and the images are therefore replaced from the item before use.
	ReadBlock(item->Params, &offset, &request);
	const void *packed = Async_GetBlock(item->Params, &offset);
	request.FileName = Async_GetString(item->Params, &offset);
	UnpackImages(item->Params, &offset, &request, &image, &alphaImage);
	// The packed handles may lie at an unaligned address, so the loader gets an aligned copy.
	int32_t *handles = (int32_t *)Mem_Allocate((uint32_t)request.PieceCount * 4, __FILE__, __LINE__);
	// If that copy cannot be allocated, the loads are still ended, as failures.
	int result = -1;
	if (handles != NULL)
	{
		memcpy(handles, packed, (size_t)request.PieceCount * 4);
		request.Handles = handles;
		result = Graph_LoadDividedWithRequest(&request, 1);
	}
	// Reads the packed handles rather than the copy, which is NULL after a failed allocation.
	EndDividedLoads(&request, packed, result, true);
	Mem_Free(handles);
}

// Decodes the picture, divides it among the graphs and records how to restore them. Both the
// direct path and the worker end up here; ending loads and deleting graphs is left to them.
int Graph_LoadDividedWithRequest(GraphCreateRequest *request, int asyncFlag)
{
	GraphDecodedImages decoded;
	Graph_DecodeRequestImages(request, &decoded);
	wchar_t fullPath[1024];
	if (decoded.Result < 0)
	{
		if (request->FileName != NULL)
		{
			File_BuildFullPathW(request->FileName, fullPath, sizeof(fullPath), NULL);
			Log_FormatUtf16(L"画像ファイル %s のロードに失敗しました", fullPath);
		}
		return -1;
	}
	int result = Graph_DivideImage(&request->Load, request->Reuse, request->BaseGraph, decoded.UseImage,
	                               decoded.UseAlphaImage, request->PieceCount, request->Columns, request->Rows,
	                               request->FloatFlag, request->PieceWidth, request->PieceWidthF, request->PieceHeight,
	                               request->PieceHeightF, request->ColumnStep, request->ColumnStepF, request->RowStep,
	                               request->RowStepF, request->Handles, request->UseFlag, request->Mirror, asyncFlag);
	if (result == 0)
	{
		const int32_t *noSource = &request->Load.NoRestoreSource;
		// Only the first piece gets a source block of its own, copied before the request's images
		// are released below. The others name it as sourceGraph and add a reference, so 16 pieces
		// keep one block with count 16.
		Graph_SetRestoreSource(noSource, request->Handles[0], request->FileName, NULL, NULL, NULL, request->FileImage,
		                       request->FileImageSize, request->AlphaFileImage, request->AlphaFileImageSize,
		                       request->Image, request->AlphaImage, request->Mirror, request->Load.Image.Premultiply,
		                       request->Load.TransColorOff, -1, asyncFlag);
		for (int i = 1; i < request->PieceCount; i++)
			Graph_SetRestoreSource(noSource, request->Handles[i], NULL, NULL, NULL, NULL, NULL, 0, NULL, 0, NULL, NULL,
			                       0, 0, 0, request->Handles[0], asyncFlag);
	}
	else
	{
		File_BuildFullPathW(request->FileName != NULL ? request->FileName : L"", fullPath, sizeof(fullPath), NULL);
		Log_FormatUtf16(L"画像ファイル %s の分割読み込みに失敗しました", fullPath);
	}
	Graph_ReleaseRequestImages(request, &decoded);
	return result;
}

// With reuse 0 the picture goes into the base graph and each piece becomes a window on it.
// Otherwise the pixels are transferred into the existing pieces. Returning -1 may leave some
// pieces derived already; the caller's cleanup deals with them.
int Graph_DivideImage(GraphLoadParams *load, int reuse, int32_t baseGraph, BaseImageRecord *image,
                      BaseImageRecord *alphaImage, int count, int columns, int rows, int floatFlag,
                      int pieceWidth, float pieceWidthF, int pieceHeight, float pieceHeightF, int columnStep,
                      float columnStepF, int rowStep, float rowStepF, int32_t *handles, int useFlag, int mirror,
                      int asyncFlag)
{
	// The product is taken in 64 bits, since 65536 columns by 65536 rows would overflow an int. A
	// grid of 4 by 2 holds 8 pieces, so a count of 9 is refused.
	if (image == NULL || handles == NULL || count <= 0 || columns <= 0 || rows <= 0 ||
	    (int64_t)columns * rows < count)
		return -1;
	// A step is the distance between the starts of two pieces. Larger than the piece it leaves
	// gaps, smaller it makes them overlap. It is 64 bits wide for the products below.
	int64_t stepX = columnStep != 0 ? columnStep : pieceWidth;
	int64_t stepY = rowStep != 0 ? rowStep : pieceHeight;
	float stepXF = columnStepF != 0.0f ? columnStepF : pieceWidthF;
	float stepYF = rowStepF != 0.0f ? rowStepF : pieceHeightF;

	if (reuse == 0)
	{
		if (Graph_CreateFromImages(load, 0, baseGraph, image, alphaImage, useFlag, asyncFlag) < 0)
			return -1;
		for (int i = 0; i < count; i++)
		{
			// Pieces are numbered row by row: with 4 columns, piece 5 is column 1 of row 1.
			int column = i % columns, row = i / columns;
			// With mirror the columns count from the right: for 4 columns and a step of 32, column
			// 0 starts at 96 and column 3 at 0.
			int64_t x = mirror ? stepX * (columns - 1) - stepX * column : stepX * column;
			float fx = mirror ? stepXF * (float)(columns - 1) - stepXF * (float)column : stepXF * (float)column;
			int64_t y = stepY * row;
			float fy = stepYF * (float)row;
			// The check goes by the steps, as stored layouts expect.
			if (x + stepX > image->Width || (row + 1) * stepY > image->Height)
			{
				// For example, a piece at x 128 with a step of 32 needs a picture 160 wide, even
				// if the piece itself is narrower.
				Log_AddTextUtf16(L"グラフィックの分割に失敗しました。分割後の総サイズが分割元の画像よりも大きい指定に"
				                 L"なってしまっています。 in CreateDivGraphFromGraphImage\n");
				return -1;
			}
			if (Graph_DeriveFrom(handles[i], floatFlag, (int)x, fx, (int)y, fy, pieceWidth, pieceWidthF,
			                     pieceHeight, pieceHeightF, baseGraph, asyncFlag) < 0)
			{
				Log_AddTextUtf16(L"グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n");
				return -1;
			}
		}
		return 0;
	}

	Color_UpdateUnusedMask(&image->Color);
	if (alphaImage != NULL)
		Color_UpdateUnusedMask(&alphaImage->Color);
	// Here the full grid must fit, used or not. With 4 by 2 cells of 32 and 3 unmirrored pieces,
	// this asks for 128 by 64, while the path above needs just 96 by 32. An alpha picture must
	// match the size exactly.
	if (PictureGraph(handles[0], asyncFlag) == NULL || stepX * columns > image->Width ||
	    stepY * rows > image->Height ||
	    (alphaImage != NULL && (alphaImage->Width != image->Width || alphaImage->Height != image->Height)))
		return -1;
	// The top-left pixel supplies the transparent colour; the mask drops its alpha, so 0xFF00FF00
	// becomes 0x00FF00.
	if (load->KeyFromTopLeft && image->Width > 0 && image->Height > 0)
		load->Setup.TransparentColor = Image_ReadPixelArgb(image, 0, 0) & 0xFFFFFF;
	return TransferDividedImageToGraphs(image, alphaImage, count, columns, rows, (int)stepX, stepXF, (int)stepY,
	                                    stepYF, handles, mirror, load->TransColorOff ? 0 : 1, asyncFlag);
}
