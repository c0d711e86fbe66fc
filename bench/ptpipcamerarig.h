#pragma once
// Shared by the benchmarks that shoot with our PTP/IP test camera: a Nikon body on
// 127.0.0.1, the real PTP/IP transport to it, and the camera object with its session
// started. The benchmark prepares the test camera (what it captures, objects on its card)
// before connect().

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/csettings.h"
#include "core/tickpace.h"
#include "cptp.h"
#include "devicelist/cdevicelisthooks.h"
#include "ptp/ccameraptp.h"
#include "transports/cptpiptransport.h"
#include "wft/cwft.h"
#include "wft/cwftdevice.h"

#include "../libzqr/tests/support/ptpipresponder.h"

struct PtpIpCameraRig
{
    // The camera settings the shooting benchmarks use: RAW files stay on the card, JPEG
    // files are downloaded and not kept there. The body shoots JPEG Fine, so no file of a
    // shot is to stay on the card: it shoots into its buffer, and the JPEG is downloaded
    // from there. Shots are taken without live view.
    static ZQVariant shotSettings(const char* key, const ZQVariant& defaultValue)
    {
        const std::string k = key;
        if (k == "Preferences/ImageSaving/RawImagesDestiantion") {
            return ZQVariant(1);
        }
        if (k == "Preferences/ImageSaving/JpegImagesDestiantion") {
            return ZQVariant(0);
        }
        if (k == "Preferences/Canon/UseLvForShooting") {
            return ZQVariant(false);
        }
        return defaultValue;
    }

    explicit PtpIpCameraRig(CCameraPtp::SettingsReader settingsReader)
    {
        installDeviceListHooks();
        CCameraPtp::setSettingsReader(std::move(settingsReader));
        camera.setPersonality(PtpIpResponder::Personality::Nikon);
        // Ready at once after a shot: the benchmarks measure the program's road, not the
        // time a body takes to write its shot.
        camera.setBusyAfterCapture(0);
        camera.setKeepCapturedBytes(false);
    }
    ~PtpIpCameraRig()
    {
        cam.reset();
        if (ptp) {
            ptp->deinit();
        }
        if (wftDevice) {
            wftDevice->stop();
        }
        if (transport) {
            transport->onUpdateCore(1);
            transport->deinit();
        }
        camera.stop();
        CCameraPtp::setSettingsReader(CCameraPtp::SettingsReader());
    }

    // Starts the test camera and connects to it; empty, or what failed.
    std::string connect()
    {
        if (!camera.start()) {
            return "the test camera did not start";
        }
        transport = std::make_shared<CPtpIpTransport>();
        transport->init();
        transport->wft()->setSettings(&settings);
        wftDevice = transport->wft()->createFakeDevice(CString("127.0.0.1", -1), false);
        wftDevice->setPort(camera.port());
        if (wftDevice->start() != 0) {
            return "no PTP/IP connection";
        }
        if (!tickUntil([&] { return !transport->devices().empty(); })) {
            return "the transport did not take the device";
        }
        ptp = CPtp::createPtp(pdtNikon, transport->devices().front());
        ptp->open(nullptr);
        cam = CCameraPtp::createCamera(ptp);
        const int started = cam ? cam->startSession() : -1;
        if (started != 0 || !tickUntil([&] { return cam->isSessionStarted() && ptp->numQueues() == 0; })) {
            return "the camera's session did not start (" + std::to_string(started) + ", " +
                   std::to_string(cam && cam->isSessionStarted()) + ", " + std::to_string(ptp->numQueues()) + ")";
        }
        return std::string();
    }

    // One tick with the time that really passed since the last one, as the program's timer
    // gives it: the PTP layer's command time-outs count tick time, so a fast loop that
    // claimed 10 ms a tick would time commands out while the camera still answers them.
    // `alsoTick`, when set, is ticked with the same time (the benchmark's own parts: the
    // node's session and program runner). The passes run in the program's order: the
    // transport's first pass and the device, then the camera and the node, and the
    // transport's core pass last.
    void tick()
    {
        const auto now = std::chrono::steady_clock::now();
        const float ms = std::chrono::duration<float, std::milli>(now - lastTick).count();
        lastTick = now;
        transport->onUpdate(ms);
        if (ptp) {
            ptp->onUpdate(ms);
        }
        if (cam && tickCamera) {
            cam->onUpdate(ms);
        }
        if (alsoTick) {
            alsoTick(ms);
        }
        transport->onUpdateCore(ms);
    }
    // One beat as the program's driver runs it: a pass, and with `paced` more passes at
    // once while a pass completed a command whose successor needs no wait or queued new
    // work. Returns the passes run.
    int beat()
    {
        if (!paced) {
            tick();
            return 1;
        }
        return coretickpace::runBeat([this] { tick(); });
    }
    // Until the next beat `pause` from now: with `paced`, an answer or new work ready for
    // the tick thread brings the beat forward, as it wakes the program's driver.
    void waitForBeat(std::chrono::milliseconds pause)
    {
        if (paced) {
            coretickpace::waitForWake(std::chrono::steady_clock::now() + pause);
        } else {
            std::this_thread::sleep_for(pause);
        }
    }
    // Beats until `done` holds, `pause` apart (none: as fast as the machine allows); the
    // limit only catches a hang.
    bool tickUntil(const std::function<bool()>& done, std::chrono::milliseconds pause = std::chrono::milliseconds(0))
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            if (pause.count() > 0) {
                waitForBeat(pause);
            } else {
                std::this_thread::yield();
            }
            beat();
        }
        return true;
    }

    PtpIpResponder camera;
    CSettings settings{true};
    std::shared_ptr<CPtpIpTransport> transport;
    std::shared_ptr<CWftDevice> wftDevice;
    std::shared_ptr<CPtp> ptp;
    std::shared_ptr<CCameraPtp> cam;
    std::function<void(float)> alsoTick;
    // The program's pace (passes again at once, beats brought forward by wakes); off: one
    // pass a beat on the clock alone, as the program ticked before.
    bool paced = true;
    // Off once something else ticks the camera (the session of the node that holds it).
    bool tickCamera = true;
    std::chrono::steady_clock::time_point lastTick = std::chrono::steady_clock::now();
};
