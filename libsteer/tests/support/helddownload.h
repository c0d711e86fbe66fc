#pragma once
// A download whose bytes are held in memory, as the camera layer hands a small picture to the
// saver: shared by the tests and the benchmarks that keep, offer and save pictures. Header
// only, so that a benchmark uses it without linking the tests' support library.

#include "imagedata.h"
#include "core/cbytearray.h"

#include <string>

inline ImageData heldDownload(const std::string& bytes)
{
    ImageData image;
    image.data = CDownloadedData(CString(), true);
    CByteArray held;
    held.append(bytes.data(), bytes.size());
    image.data.appendData(held);
    return image;
}
