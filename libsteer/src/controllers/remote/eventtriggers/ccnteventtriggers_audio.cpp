// The sample path of the event triggers: each block of 16-bit samples slides into the sound
// window, the window becomes one volume value per column of the sound panel's graph, and a
// shot is queued when the newest values pass 70 % of full scale while the panel's switch is
// on. The microphone threshold sets the gain, not the trigger level.
#include "controllers/remote/eventtriggers/ccnteventtriggers_p.h"
#include "controllers/remote/liveview/caudiotriggerui.h"
#include "core/logger.h"
#include "core/assertfunction.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
constexpr const char* kSource = "src/controllers/remote/eventtriggers/ccnteventtriggers_audio";
} // namespace

float CCntEventTriggersPrivate::gainFor(unsigned int threshold)
{
    return std::pow(1.15f, 0.9f * float(threshold)) * 0.1f;
}

std::vector<float> CCntEventTriggersPrivate::audioVolumes() const
{
    std::lock_guard<CMutex> lock(m_audioMutex);
    return m_audioVolumes;
}

void CCntEventTriggersPrivate::audioDataReceived(const CByteArray& data)
{
    const size_t bytes = data.getSize();
    if (bytes < 2 || !data.getData())
        return;
    const std::shared_ptr<CAudioTriggerUI> ui = audioTriggerUi();
    if (!ui)
        return;
    if (audioTriggerEnabled() && !ui->isVisible()) {
        ui->setVisible(true);
        setupAudioTriggerUi();
    }
    const int width = ui->visualizationCanvasSize().width();
    if (width < 1)
        return;

    std::vector<float> volumes;
    float peak = 0.0f;
    {
        std::lock_guard<CMutex> lock(m_audioMutex);
        if (bytes >= size_t(kWindowSamples) * 2)
            triggerAssertion("numNewSamples < CCntEventTriggers::VisibleAudioWindowLengthSamples", QR_ASSERT_FUNCTION, kSource,
                             __LINE__);
        if (bytes & 0x1u)
            triggerAssertion("(data.getSize() & 0x1u) == 0", QR_ASSERT_FUNCTION, kSource, __LINE__);
        const int window = kWindowSamples;
        size_t blockSamples = bytes / 2;
        const auto* source = static_cast<const uint8_t*>(data.getData());
        // A block longer than the window keeps only its newest samples.
        if (blockSamples > size_t(window)) {
            source += (blockSamples - size_t(window)) * 2;
            blockSamples = size_t(window);
        }
        const int numNew = int(blockSamples);
        int16_t* samples = m_audioSamples.data();
        if (numNew < window)
            std::memmove(samples, samples + numNew, size_t(window - numNew) * sizeof(int16_t));
        std::memcpy(samples + (window - numNew), source, size_t(numNew) * sizeof(int16_t));

        const int spp = std::max(1, int(std::trunc(float(window) / float(width) + 0.5f)));
        const int points = window / spp;
        const int newPoints = int(std::ceil(float(numNew) / float(spp)));
        const int before = int(m_audioVolumes.size());
        // The steady state recomputes only the newest points; a new graph width, a new
        // threshold or a block that needs more points than the list holds rebuild it all.
        const bool steady = points == before && newPoints <= points;
        if (steady)
            std::move(m_audioVolumes.begin() + newPoints, m_audioVolumes.end(), m_audioVolumes.begin());
        else
            m_audioVolumes.resize(size_t(points), 0.0f);

        const float gain = gainFor(m_microphoneThreshold);
        int s = steady ? window - numNew : window - points * spp;
        int k = steady ? points - newPoints : 0;
        int firstNew = -1;
        int last = -1;
        for (; s < window && k < points; s += spp, ++k) {
            const int end = std::min(s + spp - 1, window - 1);
            int64_t sum = 0;
            for (int i = s; i <= end; ++i)
                sum += std::abs(int(samples[i]));
            const int m = end - s + 1;
            const float volume = float(sum) * gain / float(m);
            m_audioVolumes[size_t(k)] = std::clamp(volume, 1.0f, kFullScale);
            last = k;
            if (firstNew < 0 && window - s < numNew)
                firstNew = k;
        }
        // A block too short to start a point of its own is measured by the last point
        // recomputed, which holds its samples.
        if (firstNew < 0)
            firstNew = last;
        if (firstNew >= 0)
            for (int i = firstNew; i < points; ++i)
                peak = std::max(peak, m_audioVolumes[size_t(i)]);
        volumes = m_audioVolumes;
    }
    ui->setVolumeData(volumes, kFullScale);
    if (peak * 100.0f / kFullScale > kTriggerPercent && ui->detectionEnabled())
        takePicture();
}
