#include "zqcl.h"

// No compute device: every operation fails without side effects and callers use the CPU.

bool ZQCL::GetAvailableDevices(std::vector<ZQCLDeviceInfo>&, bool) { return false; }
bool ZQCL::ChooseDevice(const char*) { return false; }
uint64_t ZQCL::GetLocalMemSize() { return 0; }
uint64_t ZQCL::GetWorkGroupSz1D() { return 0; }
bool ZQCL::IsAvailable() { return false; }
void ZQCL::Block() {}
void ZQCL::Unblock() {}
void ZQCL::Release() {}
bool ZQCL::TestStackingPerformance(double*, double*) { return false; }
bool ZQCL::RunHelloWorld() { return false; }
bool ZQCL::TestCalculations() { return false; }

std::shared_ptr<ZQCLImage> ZQCL::CreateCLImage(const ZQImage*) { return {}; }
bool ZQCL::ReadZQImage(ZQImage*, const ZQImage*) { return false; }
bool ZQCL::WriteZQImage(const ZQImage*, ZQImage*, bool) { return false; }
bool ZQCL::CopyZQImage(const ZQImage*, ZQImage*) { return false; }
bool ZQCL::CompareWithReferenceImplementation(const ZQImage*, const std::wstring&) { return false; }

bool ZQCL::SimpleAverageBlur(const ZQImage*, const ZQImage*, ZQImage*, float, float) { return false; }
bool ZQCL::CalculateDifference(const ZQImage*, const ZQImage*, ZQImage*, float) { return false; }
bool ZQCL::GetHistogram(const ZQImage*, unsigned int, std::vector<unsigned int>&) { return false; }
bool ZQCL::ChangeBrightness(ZQImage*, double) { return false; }
bool ZQCL::ApplyCurve(ZQImage*, const std::vector<float>*) { return false; }
bool ZQCL::ChangeBorderBrightness(ZQImage*, int) { return false; }
bool ZQCL::ConvertRGB_to_Gray16(const ZQImage*, ZQImage*) { return false; }

bool ZQCL::Stack_FirstPass(const ZQImage*, bool, const ZQAlignmentParams&, ZQImage*, ZQImage*, ZQImage*, int, int)
{
    return false;
}
bool ZQCL::Stack_SecondPass(const ZQImage*, const ZQAlignmentParams&, const ZQImage*, ZQImage*, int, int, bool, bool)
{
    return false;
}
bool ZQCL::Stack_WeightedAverage(const ZQImage*, ZQImage*, const std::vector<float>&, const ZQImage*, bool,
                                 const ZQAlignmentParams&, ZQImage*, ZQImage*, ZQImage*, int, int)
{
    return false;
}
bool ZQCL::ApplyFeathering(ZQImage*, int, const std::vector<unsigned int>&) { return false; }
bool ZQCL::Draw(ZQImage*, const ZQImage*, ZQRectT<int>, ZQImageDraw_Weights*, ZQImageDraw_Weights*) { return false; }
bool ZQCL::FillMarginsWithPureBlack(ZQImage*, ZQAlignmentParams*, bool, int) { return false; }
bool ZQCL::ApplyDeformation(ZQImage*, const ZQImage*, const ZQRectT<int>*, const ZQAlignmentParams*,
                            ZQI_FillMarginsMode, const ZQColor*, InterpolationType)
{
    return false;
}
bool ZQCL::CopyRect(ZQImage*, const ZQImage*, const ZQRectT<int>&, int, int) { return false; }
bool ZQCL::FastDownSizeBy2(ZQImage*, const ZQImage*) { return false; }
bool ZQCL::ExtractChannel(ZQImage*, const ZQImage*, ZQRectT<int>) { return false; }
double ZQCL::CalculateTotalBrightness(const ZQImage*, ZQRectT<int>, int, int) { return 0.0; }
bool ZQCL::CalculateDifferenceBatch(const ZQImage*, const ZQImage*, unsigned int, ZQRectT<int>, int, int, float,
                                    CalculateDifferenceData*)
{
    return false;
}
bool ZQCL::CalculateDifferencialLayers(ZQImage*, const ZQImage*) { return false; }
bool ZQCL::CollapsePyramid(ZQImage*, const ZQImage*) { return false; }
bool ZQCL::PyramidStackingCombine(ZQImage*, const ZQImage*, ZQImage*, ZQImage*, const std::vector<float>&, int, bool,
                                  bool, bool, int)
{
    return false;
}
