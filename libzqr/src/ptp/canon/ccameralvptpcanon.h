#pragma once
// The live view of a Canon EOS camera: the generic PTP live view with the Canon zoom
// levels (1x, 5x and 10x) and the camera's viewfinder-data blocks cut into picture, zoom
// and frame geometry. With an empty camera it is the mirror of a Canon live view.

#include "ptp/ccameralvptp.h"

#include <cstdint>
#include <memory>

class CCameraLvPtpCanon : public CCameraLVPtp
{
public:
    static constexpr uint32_t kObjectType = 30;
    // Levels 0, 1 and 2 are known; the user interface offers the first two.
    static constexpr int32_t kNumLevels = 3;
    static constexpr int32_t kOfferedLevels = 2;

    explicit CCameraLvPtpCanon(const std::shared_ptr<CCameraPtp>& camera);
    ~CCameraLvPtpCanon() override;

    // The magnification the camera uses for a level (1, 5, 10); 0 for an unknown level.
    static uint32_t zoomValueOfLevel(int32_t level);
    // The level of a magnification the camera reports; any other value is kept as it is.
    static int32_t levelOfZoomValue(int32_t value);

    uint32_t objectType() const override;
    bool setZoom(int32_t level) override;
    int32_t numZoomModes() const override;
    CString zoomModeByOrd(int32_t ord) override;
    void focusDriveStarted() override;
    void liveViewImageReceived(const CByteArray& block) override;

    int32_t zoomFactor() const;

protected:
    static constexpr const char* kCanonLvFile = "src/ptp/canon/ccameralvptpcanon";

private:
    // The camera's answer to a zoom request for level `asked`, made while `before` was shown.
    void zoomAnswered(int32_t asked, int32_t before, int result);
};
