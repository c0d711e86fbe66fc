#pragma once
// One file a camera has downloaded: its bytes with the description of the camera object.

#include "callback/callback.h"
#include "cptpdatasets.h"
#include "io/cdownloadeddata.h"
#include "text/cstring.h"

#include <cstdint>

struct ImageData
{
    ImageData() : data(CString(), false), ptpObjectInfo(static_cast<PtpDeviceType>(0), 0) {}
    ImageData(const ImageData&) = default;
    ImageData(ImageData&&) = default;
    ImageData& operator=(const ImageData&) = default;
    // Takes over the sink's file and folder and the object's name; the byte buffer is
    // shared, the flags and the rest of the description are copied.
    ImageData& operator=(ImageData&& other) = default;

    CDownloadedData data;
    ObjectInfo ptpObjectInfo;
    bool reviewAllowed = true;
    // Told by whoever stores the file: 0 once it is safely on disk, an error code when it
    // could not be stored. The camera deletes a card copy only after a 0; copies of the
    // image share it, and only its first answer counts.
    CCallback<int> stored;

    // The answer of a store skipped on purpose (saving is switched off): the file is not on
    // disk, so the camera keeps its copy, but nothing failed.
    static constexpr int kStoreSkipped = 1;
};

// How the image saver is to name one stored file.
struct ImageNamingParams
{
    CString extension;
    uint32_t burstNumber = 0;
    int32_t bracketShot = 0;
    bool continuous = false;
    bool newShot = false;
};
