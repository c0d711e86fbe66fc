#pragma once
// The one entry point of the stacking engine: a caller fills a ZDParams record, creates a
// session from it, adds the layers one at a time and reads the result whenever it likes
// (partial results are valid after every layer). The session owns the engine of the
// chosen method (or the panorama engine), an optional dust filter and the progress
// listener through which the caller sees progress and stops the work, and it keeps copies
// of the layers when memory allows, so that a two-pass method finishes without the caller
// feeding the layers twice.

#include "zdparams.h"
#include "zqimage.h"
#include "zqprogress.h"
#include "zqrect.h"

#include <memory>
#include <string>
#include <vector>

class ZD_DustFilter;
class ZD_Panorama;
class ZD_Stacking;
struct ZDLayerInfo;

class ZD_Session {
public:
    ZD_Session();
    ~ZD_Session();
    ZD_Session(const ZD_Session&) = delete;
    ZD_Session& operator=(const ZD_Session&) = delete;

    // Keeps params (not owned; it must outlive the session) and makes the method's engine.
    // False for a method without an engine and when the panorama refuses the record.
    bool Create(ZDParams* params);
    // Replaces the dust filter, even when the new map cannot be prepared; call it before
    // the first layer.
    bool SetDustMap(ZQImage* dustImage);
    // Adds one layer; the image is only read. False when the layer cannot be copied,
    // repaired or merged, or the work was stopped; what was merged before stays readable.
    bool AddImage(ZQImage* image);
    // The same for a layer the caller hands over and changes no more: the session keeps
    // it for the second pass as it is, without a copy.
    bool AddOwnedImage(const std::shared_ptr<ZQImage>& image);
    // Loads one frame from an image file and adds it. A frame that cannot be read, or a
    // damaged or cut one, stops the stack: the call and every later one return false, and
    // GetLastError() says "frame N is damaged" (N counts the frames of the pass from 1).
    bool AddImageFile(const std::string& path);
    // Why the stack stopped; empty while it has not.
    const std::string& GetLastError() const { return m_error; }
    // Whether every layer of every pass has been merged, with no refusal and no stop: the
    // result is final.
    bool IsFinished() const;
    // A panorama tile at a given position (or the next grid place); false for other methods.
    bool AddPanoImage(ZQImage* image, bool hasPosition, int x, int y);
    bool SetAlignmentParams(int maxSteps, int sampleCount, bool useCache);
    // Fractions of the image in which the alignment is detected.
    bool SetDetectionRect(const ZQRectT<double>& rect);
    // The current result (an empty rect is the whole target); before the first layer with a
    // dust filter, the prepared dust map.
    bool GetResults(ZQImage* target, ZQRectT<int> rect);
    // The area every layer covers, in pixels of the layers.
    // Writes the whole result to path (".png", ".tif", ".tiff", ".jpg" or ".jpeg") in
    // format (the panorama keeps its own): written and flushed beside the target under a
    // name of its own, then renamed into place, so that a failed write never leaves a
    // partial file. An existing file is replaced only with overwrite; without it the call
    // fails and the file stays as it was. Refused unless the stack has finished (a
    // stopped, failed or half-done stack is no result). Temporary files that an earlier,
    // killed process left beside the target are removed.
    bool SaveResults(const std::string& path, ZQI_DataFormat format, bool overwrite);
    ZQRectT<int> GetValidRect();
    bool GetPanoramaSize(bool crop, int* width, int* height);
    // Images of the engine, changed by every AddImage; null without an engine.
    ZQImage* GetLastOpacityMap();
    ZQImage* GetBestOpacityMap();
    ZQImage* GetDepthMap();
    // The current layer's transform and depth position, newly allocated and owned by the
    // caller; null without an engine or before the first alignment.
    ZDLayerInfo* GetCurrentLayerInfo();
    // After all layers were added once, the caller must add them all again (in the same
    // order, or reversed with reverseSecondPass) before the result is final.
    bool IsSecondPassRequired();
    // Stops the running and every later operation for good; safe from any thread.
    void RequestAbort();
    // Whether the work was stopped (by RequestAbort or a callback that returned false).
    bool IsAborted() const;
    // How far a layer's found magnification may lie from the true one: a magnification
    // within it cannot be told from none. 0 when the session searches no scale.
    double GetMagnificationNoise() const;
    double GetMaxBrightnessDeviation();
    bool GetAbnormalMagnification();

    // Seconds for one complete stack of synthetic layers of the method. Throws
    // std::runtime_error when a layer is refused or the result cannot be read.
    static double RunBenchmark(unsigned int layers, ZDMethodType method, unsigned int width, unsigned int height,
                               ZQI_DataFormat format, ZDProgressCallback callback, void* userData);

private:
    // Moves the progress to the share of the layers the engine has accepted.
    void settleProgress();
    // owned, when set, is image itself, handed over by the caller.
    bool addLayer(ZQImage* image, const std::shared_ptr<ZQImage>& owned);
    // Marks the stack as stopped for good with the reason; false, for the caller to return.
    bool stop(const std::string& reason);

public:
    std::vector<std::shared_ptr<const ZQImage>> m_layers;
    std::shared_ptr<ZD_Stacking> m_stacking;
    std::shared_ptr<ZD_DustFilter> m_dustFilter;
    std::shared_ptr<ZD_Panorama> m_panorama;
    ZDParams* m_params = nullptr;
    int32_t m_imageCount = 0;
    bool m_keepLayers = false;
    ZQProgress m_progress;

private:
    // A layer was refused: the result will never be final.
    bool m_failed = false;
    // The stack was stopped (a damaged frame): later layers are refused.
    bool m_stopped = false;
    std::string m_error;
};
