// ZqLib.h
// The public header of ZqLib: a program includes this one file for the
// whole library API.

#ifndef ZQLIB_H
#define ZQLIB_H

#include "ZqWinAPI.h"

#include "ZqASyncLoad.h"
#include "ZqArchive_.h"
#include "ZqBaseImage.h"
#include "ZqBaseImageWin.h"
#include "ZqChar.h"
#include "ZqFile.h"
#include "ZqFileWin.h"
#include "ZqFont.h"
#include "ZqFontWin.h"
#include "ZqGraphics.h"
#include "ZqGraphicsMath.h"
#include "ZqGraphicsWin.h"
#include "ZqHandle.h"
#include "ZqHeap.h"
#include "ZqImageConvert.h"
#include "ZqImageDds.h"
#include "ZqImageFilter.h"
#include "ZqImageLoad.h"
#include "ZqImagePng.h"
#include "ZqInput.h"
#include "ZqInputString.h"
#include "ZqInputWin.h"
#include "ZqLive2DCubism4.h"
#include "ZqLog.h"
#include "ZqMask.h"
#include "ZqMath.h"
#include "ZqMemImg.h"
#include "ZqMemImgBlend.h"
#include "ZqMemImgDrawFunction0.h"
#include "ZqMemImgDrawFunction1.h"
#include "ZqMemImgDrawFunction2.h"
#include "ZqMemImgDrawFunction3.h"
#include "ZqMemory.h"
#include "ZqModel.h"
#include "ZqMovie.h"
#include "ZqRingBuffer.h"
#include "ZqSoftImage.h"
#include "ZqSystemWin.h"
#include "ZqThread.h"
#include "ZqUseCLib.h"
#include "ZqWindow.h"

#endif
