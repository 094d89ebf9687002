// ZqLib.h
// The public header of ZqLib: a program includes this one file for the
// whole library API.

#ifndef ZQLIB_H
#define ZQLIB_H

#include "ZqWinAPI.h"
#include "ZqArchive_.h"

#endif
