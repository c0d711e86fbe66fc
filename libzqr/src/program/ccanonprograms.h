#pragma once
// The programs a Canon camera starts by itself, built on its node's program creator and
// runner: the download program for images that arrive while no program runs, and the
// test shot that measures the camera's largest image.

#include "ptp/canon/ccameraptpcanon.h"

#include <memory>

class CCanonPrograms
{
public:
    // Gives the Canon camera class these programs; safe to call more than once.
    static void install();

    // Role 6, "download image (Canon)": one download-images command. The runner's next
    // finished program calls the camera's imagesDownloaded(). 0 when started.
    static int startDownloadProgram(const std::shared_ptr<CCameraPtpCanon>& camera);
    // Role 12, "Test shot": one exposure at the best JPEG quality and the planned shutter
    // speed, with everything it changes put back. However the program ends (finished,
    // failed or terminated), the camera's testShotEnded() runs. 0 when started.
    static int startTestShot(const std::shared_ptr<CCameraPtpCanon>& camera, const CCameraPtpCanon::TestShotPlan& plan);
};
