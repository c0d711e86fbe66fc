#pragma once
// Inside the image saver: the geotag decision taken for one stored file.

#include "text/cstring.h"
#include "utilities/clocationprovider.h"

namespace imagesaver {

struct GeotagPlan
{
    enum Kind { None, Exif, Sidecar };
    Kind kind = None;
    Location location;
    float direction = -1.0f;
};

// Reads the mode and the provider's fix, shows the accuracy balloons, and says which writer
// to use for a file of this extension (lower case).
GeotagPlan planGeotag(const CString& lowerExtension);

extern const char* const kSaveFunction;
extern const char* const kSaverSource;

} // namespace imagesaver
