#pragma once
// The GPU compute layer of the image library. This build has no compute device behind it:
// IsAvailable() is false and every other operation reports failure (false, 0 or 0.0)
// without touching its arguments, so every caller takes its CPU path.

#include "zqrect.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ZQImage;
class ZQCLImage;
struct ZQColor;
struct ZQImageDraw_Weights;
struct ZQAlignmentParams;
struct CalculateDifferenceData;
enum ZQI_FillMarginsMode : int32_t;
enum InterpolationType : int32_t;

// One compute device as a device list names it.
struct ZQCLDeviceInfo {
    std::string name;
};

class ZQCL {
public:
    static bool GetAvailableDevices(std::vector<ZQCLDeviceInfo>& devices, bool all);
    static bool ChooseDevice(const char* name);
    static uint64_t GetLocalMemSize();
    static uint64_t GetWorkGroupSz1D();
    static bool IsAvailable();
    static void Block();
    static void Unblock();
    static void Release();
    static bool TestStackingPerformance(double* gpuSeconds, double* cpuSeconds);
    static bool RunHelloWorld();
    static bool TestCalculations();

    static std::shared_ptr<ZQCLImage> CreateCLImage(const ZQImage* image);
    static bool ReadZQImage(ZQImage* target, const ZQImage* source);
    static bool WriteZQImage(const ZQImage* source, ZQImage* target, bool gpuFlag);
    static bool CopyZQImage(const ZQImage* source, ZQImage* target);
    static bool CompareWithReferenceImplementation(const ZQImage* image, const std::wstring& name);

    static bool SimpleAverageBlur(const ZQImage* source, const ZQImage* map, ZQImage* target, float radius,
                                  float radius2);
    static bool CalculateDifference(const ZQImage* a, const ZQImage* b, ZQImage* target, float factor);
    static bool GetHistogram(const ZQImage* image, unsigned int bins, std::vector<unsigned int>& counts);
    static bool ChangeBrightness(ZQImage* image, double factor);
    static bool ApplyCurve(ZQImage* image, const std::vector<float>* curve);
    static bool ChangeBorderBrightness(ZQImage* image, int border);
    static bool ConvertRGB_to_Gray16(const ZQImage* source, ZQImage* target);

    static bool Stack_FirstPass(const ZQImage* layer, bool first, const ZQAlignmentParams& params, ZQImage* a,
                                ZQImage* b, ZQImage* c, int i, int j);
    static bool Stack_SecondPass(const ZQImage* layer, const ZQAlignmentParams& params, const ZQImage* map,
                                 ZQImage* target, int i, int j, bool a, bool b);
    static bool Stack_WeightedAverage(const ZQImage* layer, ZQImage* target, const std::vector<float>& weights,
                                      const ZQImage* map, bool first, const ZQAlignmentParams& params, ZQImage* a,
                                      ZQImage* b, ZQImage* c, int i, int j);
    static bool ApplyFeathering(ZQImage* image, int radius, const std::vector<unsigned int>& values);
    static bool Draw(ZQImage* target, const ZQImage* source, ZQRectT<int> rect, ZQImageDraw_Weights* weightsX,
                     ZQImageDraw_Weights* weightsY);
    static bool FillMarginsWithPureBlack(ZQImage* image, ZQAlignmentParams* params, bool flag, int value);
    static bool ApplyDeformation(ZQImage* target, const ZQImage* source, const ZQRectT<int>* rect,
                                 const ZQAlignmentParams* params, ZQI_FillMarginsMode mode, const ZQColor* color,
                                 InterpolationType interpolation);
    static bool CopyRect(ZQImage* target, const ZQImage* source, const ZQRectT<int>& rect, int x, int y);
    static bool FastDownSizeBy2(ZQImage* target, const ZQImage* source);
    static bool ExtractChannel(ZQImage* target, const ZQImage* source, ZQRectT<int> rect);
    static double CalculateTotalBrightness(const ZQImage* image, ZQRectT<int> rect, int a, int b);
    static bool CalculateDifferenceBatch(const ZQImage* a, const ZQImage* b, unsigned int count, ZQRectT<int> rect,
                                         int i, int j, float factor, CalculateDifferenceData* out);
    static bool CalculateDifferencialLayers(ZQImage* target, const ZQImage* source);
    static bool CollapsePyramid(ZQImage* target, const ZQImage* source);
    static bool PyramidStackingCombine(ZQImage* target, const ZQImage* source, ZQImage* a, ZQImage* b,
                                       const std::vector<float>& weights, int level, bool x, bool y, bool z, int w);
};
