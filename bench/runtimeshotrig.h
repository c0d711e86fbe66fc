#pragma once
// Shared by the benchmarks that shoot through the core runtime with our PTP/IP test camera:
// the camera (a Nikon body on loopback that captures the given bytes and keeps no copy of
// them) and the shooting settings (RAW kept on the card, the JPEG downloaded and not kept,
// no live view: the body shoots JPEG Fine into its buffer).

#include <cstdint>
#include <memory>
#include <vector>

#include "core/csettings.h"

#include "support/cntcorefixture.h"
#include "support/ptpipresponder.h"

namespace benchrig {

// False when the camera could not listen.
inline bool startCamera(PtpIpResponder& camera, std::shared_ptr<const std::vector<uint8_t>> image)
{
    camera.setPersonality(PtpIpResponder::Personality::Nikon);
    // Ready at once after a shot: the benchmarks measure the program's road, not the time a
    // body takes to write its shot.
    camera.setBusyAfterCapture(0);
    camera.setCaptureImage(std::move(image));
    camera.setKeepCapturedBytes(false);
    return camera.start(qrtest::kCameraAddress, 0);
}

// A JPEG-like picture of `size` bytes whose bytes all differ from their neighbours'.
inline std::shared_ptr<const std::vector<uint8_t>> picture(size_t size)
{
    auto bytes = std::make_shared<std::vector<uint8_t>>(size);
    for (size_t i = 0; i < bytes->size(); ++i)
        (*bytes)[i] = uint8_t(i * 131 + (i >> 12));
    (*bytes)[0] = 0xFF;
    (*bytes)[1] = 0xD8;
    return bytes;
}

inline void writeShotSettings()
{
    CSettings ini(false);
    ini.setValue("Preferences/ImageSaving/RawImagesDestiantion", ZQVariant(1));
    ini.setValue("Preferences/ImageSaving/JpegImagesDestiantion", ZQVariant(0));
    ini.setValue("Preferences/Canon/UseLvForShooting", ZQVariant(false));
    ini.setValue("Preferences/General/StartLvOnStartup", ZQVariant(false));
}

} // namespace benchrig
