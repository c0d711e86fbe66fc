#include "cburstratetable.h"

namespace burstratetable {
namespace {
// Rows 46 to 48 are the cameras of the 1200D's line with the same rate; each carries its
// own model name so that a display of the table tells them apart.
const std::map<CameraModel, CameraNameAndFps> kCameraStats = {
    {cmCanon450D, {CString("Canon 450D"), 3.5}},
    {cmCanon500D, {CString("Canon 500D"), 3.4}},
    {cmCanon550D, {CString("Canon 550D"), 3.7}},
    {cmCanon600D, {CString("Canon 600D"), 3.7}},
    {cmCanon650D, {CString("Canon 650D"), 5.0}},
    {cmCanon700D, {CString("Canon 700D"), 5.0}},
    {cmCanon750D, {CString("Canon 750D"), 5.0}},
    {cmCanon760D, {CString("Canon 760D"), 5.0}},
    {cmCanon800D, {CString("Canon 800D"), 6.0}},
    {cmCanon1000D, {CString("Canon 1000D"), 3.0}},
    {cmCanon1100D, {CString("Canon 1100D"), 3.0}},
    {cmCanon1200D, {CString("Canon 1200D"), 3.0}},
    {cmCanon1300D, {CString("Canon 1300D"), 3.0}},
    {cmCanon1500D_2000D, {CString("Canon 1500D"), 3.0}},
    {cmCanon3000D_4000D, {CString("Canon 3000D"), 3.0}},
    {cmCanon100D, {CString("Canon 100D"), 4.0}},
    {cmCanon200D, {CString("Canon 200D"), 5.0}},
    {cmCanon40D, {CString("Canon 40D"), 6.5}},
    {cmCanon50D, {CString("Canon 50D"), 6.3}},
    {cmCanon60D, {CString("Canon 60D"), 5.3}},
    {cmCanon70D, {CString("Canon 70D"), 7.0}},
    {cmCanon77D, {CString("Canon 77D"), 6.0}},
    {cmCanon80D, {CString("Canon 80D"), 7.0}},
    {cmCanon7D, {CString("Canon 7D"), 8.0}},
    {cmCanon7DMarkII, {CString("Canon 7D Mk II"), 10.0}},
    {cmCanon6D, {CString("Canon 6D"), 4.5}},
    {cmCanon6DMarkII, {CString("Canon 6D Mark II"), 6.5}},
    {cmCanon5DMarkII, {CString("Canon 5D Mk II"), 3.9}},
    {cmCanon5DMarkIII, {CString("Canon 5D Mk III"), 6.0}},
    {cmCanon5DMarkIV, {CString("Canon 5D Mk IV"), 7.0}},
    {cmCanon5DS, {CString("Canon 5DS"), 5.0}},
    {cmCanon1DMarkIII, {CString("Canon 1D Mk III"), 10.0}},
    {cmCanon1DsMarkIII, {CString("Canon 1Ds Mk III"), 5.0}},
    {cmCanon1DMarkIV, {CString("Canon 1D Mk IV"), 10.0}},
    {cmCanon1DX, {CString("Canon 1D X"), 14.0}},
    {cmCanon1DXMarkII, {CString("Canon 1D X Mk II"), 14.0}},
    {cmCanon1DC, {CString("Canon 1D C"), 14.0}},
};
} // namespace

const std::map<CameraModel, CameraNameAndFps>& cameraStats()
{
    return kCameraStats;
}

double maxFps(CameraModel model)
{
    auto it = kCameraStats.find(model);
    return it != kCameraStats.end() ? it->second.fps : 0.0;
}

} // namespace burstratetable
