#pragma once
// How one downloaded file is to be named: handed over with the file by the shot object's
// store signal.
//
// The shot object of the camera core declares this record beside ImageData; until it does,
// it is declared here with the same fields.

#include "text/cstring.h"

#include <cstdint>

struct ImageNamingParams
{
    CString extension;          // without its dot: "jpg", "cr2", "nef", "raw", "tiff", "mov", "avi", "dat"
    int32_t seriesNumber = 0;   // the camera's series counter at download time
    int32_t bracketIndex = 0;   // 1-based shot of an exposure bracket, 0 outside one
    bool inContinuousShooting = false;
    bool firstInBatch = false;  // the first file of one hand-over
};
