#pragma once
// The highest continuous-shooting rate of each supported Canon model.

#include "cameramodel.h"
#include "text/cstring.h"

#include <map>

struct CameraNameAndFps
{
    CString name;
    double fps = 0.0;
};

namespace burstratetable {

// Every row, ordered by model.
const std::map<CameraModel, CameraNameAndFps>& cameraStats();
// The model's maximum rate in frames per second; 0.0 when no maximum is known.
double maxFps(CameraModel model);

} // namespace burstratetable
