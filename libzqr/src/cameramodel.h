#pragma once
// The recognised camera models and the name tables that turn a camera's reported
// model and manufacturer into a model and a vendor device type.

#include "text/cstring.h"

#include <cstdint>

// Stored and compared as numbers: per-model tables and bit masks are keyed by them.
enum CameraModel : int32_t {
    cmNikonUnknown = 0,
    cmNikonD90 = 1,
    cmNikonD300 = 2,
    cmNikonD300s = 3,
    cmNikonD700 = 4,
    cmNikonD5000 = 5,
    cmNikonD5100 = 6,
    cmNikonD5200 = 7,
    cmNikonD5300 = 8,
    cmNikonD5500 = 9,
    cmNikonD5600 = 10,
    cmNikonD7000 = 11,
    cmNikonD7100 = 12,
    cmNikonD7200 = 13,
    cmNikonD7500 = 14,
    cmNikonD600 = 15,
    cmNikonD610 = 16,
    cmNikonD800 = 17,
    cmNikonD3 = 18,
    cmNikonD3s = 19,
    cmNikonD3x = 20,
    cmNikonD4 = 21,
    cmNikonD4s = 22,
    cmNikonD3000_D3100 = 23,
    cmNikonD3200 = 24,
    cmNikonD3300 = 25,
    cmNikonDf = 26,
    // 27 names no model.
    cmNikonD810 = 28,
    cmNikonD850 = 29,
    cmNikonD750 = 30,
    cmNikonD5 = 31,
    cmNikonD500 = 32,
    cmCanonUnknown = 33,
    cmCanon450D = 34,
    cmCanon500D = 35,
    cmCanon550D = 36,
    cmCanon600D = 37,
    cmCanon650D = 38,
    cmCanon700D = 39,
    cmCanon750D = 40,
    cmCanon760D = 41,
    cmCanon800D = 42,
    cmCanon1000D = 43,
    cmCanon1100D = 44,
    cmCanon1200D = 45,
    cmCanon1300D = 46,
    cmCanon1500D_2000D = 47,
    cmCanon3000D_4000D = 48,
    cmCanon100D = 49,
    cmCanon200D = 50,
    cmCanon40D = 51,
    cmCanon50D = 52,
    cmCanon60D = 53,
    cmCanon70D = 54,
    cmCanon77D = 55,
    cmCanon80D = 56,
    cmCanon7D = 57,
    cmCanon6D = 58,
    cmCanon6DMarkII = 59,
    cmCanon5DMarkII = 60,
    cmCanon5DMarkIII = 61,
    cmCanon5DMarkIV = 62,
    cmCanon5DS = 63,
    cmCanon1DMarkIII = 64,
    cmCanon1DsMarkIII = 65,
    cmCanon1DMarkIV = 66,
    cmCanon1DX = 67,
    cmCanon1DC = 68,
    cmCanon7DMarkII = 69,
    cmCanon1DXMarkII = 70,
    cmSonyIlce7RM2 = 71,
    cmUnknown = 72,
    cmAppleDevice = 73,
};

// The name tables. Every function takes the text as the camera reports it and
// lower-cases it first (Unicode case mapping); nothing else is done to it. The device's
// own operations (model of a connected device, vendor class of a device) are built on
// these.
namespace CameraModelNames {

CameraModel modelByName_Canon(const CString& name);
CameraModel modelByName_Nikon(const CString& name);
CameraModel modelByName_Sony(const CString& name);
// The first hit of the Canon, Nikon and Sony table, or cmUnknown.
CameraModel modelByName(const CString& name);
// The model of a device from its DeviceInfo Manufacturer and Model: the tables first,
// then the vendor fallbacks (cmNikonUnknown, cmAppleDevice, cmCanonUnknown), else cmUnknown.
CameraModel modelFromDeviceInfo(const CString& manufacturer, const CString& model);
// The PTP device type a device name implies: 1 generic PTP, 2 Nikon, 3 Canon, 4 Sony.
int deviceTypeByName(const CString& name);

} // namespace CameraModelNames
