#include "zdstackingsession.h"

#include "zddustfilter.h"
#include "zdpanorama.h"
#include "zdstacking.h"
#include "zqcolor.h"
#include "zqtimer.h"
#include "zqimagefile.h"
#include "zqutils.h"

#include "core/zqerrors.h"
#include "text/cstring.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

ZD_Session::ZD_Session() = default;

ZD_Session::~ZD_Session()
{
    m_panorama.reset();
    m_dustFilter.reset();
    m_stacking.reset();
    m_layers.clear();
}

bool ZD_Session::Create(ZDParams* params)
{
    static constexpr const char* kSignature = "bool ZD_Session::Create(ZDParams*)";
    m_params = params;
    if (!params)
        return false;
    if (params->method == ZDMT_Panorama) {
        m_panorama = std::make_shared<ZD_Panorama>();
        return m_panorama->Create(params);
    }
    m_stacking = ZD_Stacking::CreateInstance(params->method);
    // A session without an engine could only ever fail: it says so at once.
    if (!m_stacking) {
        ZD_LogFailure(kSignature, "the method has no engine");
        return false;
    }
    // Layers merged half a pixel apart blur every edge they share: the session refines
    // the alignment below the search's step (a caller may turn it off before the first
    // layer).
    m_stacking->m_deformationFilter.m_refineAlignment = true;
    return true;
}

bool ZD_Session::SetDustMap(ZQImage* dustImage)
{
    m_dustFilter = std::make_shared<ZD_DustFilter>();
    return m_dustFilter->SetDustMap(dustImage);
}

bool ZD_Session::AddImage(ZQImage* image)
{
    static constexpr const char* kSignature = "bool ZD_Session::AddImage(ZQImage*)";
    if (!m_params || !image || image->IsEmpty())
        return false;
    if (m_panorama) {
        if (!m_panorama->AddPanoImage(image, false, 0, 0, &m_progress))
            return false;
        ++m_imageCount;
        return true;
    }
    if (!m_stacking)
        return false;

    ZD_Stacking& engine = *m_stacking;
    const bool onePass = engine.OnePassMethod();
    if (m_imageCount == 0) {
        engine.SetStackSize(m_params->layerCount);
        engine.SetStackingParams(m_params->radius, m_params->smoothing, m_params->feathering,
                                 m_params->reverseSecondPass != 0);
        engine.m_deformationFilter.SetDeformationLimits(m_params->deformation);
        engine.m_deformationFilter.m_absoluteReference = m_params->absoluteReference != 0;
        engine.m_deformationFilter.m_interpolation = m_params->interpolation;
        m_progress.m_callback = m_params->progressCallback;
        m_progress.m_userData = m_params->userData;
        m_keepLayers = false;
        if (!onePass) {
            const int estimate = ZD_Stacking::EstimateMemoryRequirementsInMB(
                image->m_width, image->m_height, 8 * image->m_bytesPerSample, m_params->method,
                m_params->layerCount, true);
            const uint64_t limit = std::min(TotalPhysicalMemory() / 2, PhysicalMemoryAvailable());
            m_keepLayers = limit > static_cast<uint64_t>(std::max(estimate, 0)) && m_params->keepLayersInMemory != 0;
        }
    }

    m_progress.m_stepScale = 1.0 / std::max(engine.m_stackSize, 1) / (onePass ? 1.0 : 2.0);
    m_progress.m_offset = 0.0;

    std::shared_ptr<ZQImage> copy;
    ZQImage* work = image;
    if (m_dustFilter || m_keepLayers) {
        copy = std::make_shared<ZQImage>();
        if (!copy->CopyImage(image, image->m_format)) {
            ZD_LogFailure(kSignature, "the layer could not be copied");
            return false;
        }
        work = copy.get();
    }
    if (m_dustFilter && !m_dustFilter->ApplyDustMap(work)) {
        ZD_LogFailure(kSignature, "the dust map could not be applied");
        return false;
    }
    if (!engine.AddImage(work, &m_progress))
        return false;
    settleProgress();
    if (m_keepLayers)
        m_layers.push_back(copy);
    ++m_imageCount;

    if (m_keepLayers && engine.m_layersAdded == engine.m_stackSize && !m_layers.empty()) {
        // A reverse second pass takes the layers from the last to the first: fed in stored
        // order, each layer would be merged under another layer's plane.
        if (m_params->reverseSecondPass != 0)
            std::reverse(m_layers.begin(), m_layers.end());
        for (const auto& layer : m_layers) {
            if (!engine.AddImage(layer.get(), &m_progress))
                return false;
            settleProgress();
        }
        // The result is final: the copies have done their work.
        m_layers.clear();
    }
    return true;
}

void ZD_Session::settleProgress()
{
    // Sub-steps that had nothing to do (an alignment with no limits, say) report nothing,
    // so the increments of a layer can fall short of its share: each accepted layer moves
    // the caller's progress to exactly its place in the job, never backwards.
    const double settled = static_cast<double>(m_stacking->m_layersAdded);
    if (settled * m_progress.m_stepScale > m_progress.GetProgress())
        m_progress.UpdateProgress(settled, false);
}

bool ZD_Session::AddPanoImage(ZQImage* image, bool hasPosition, int x, int y)
{
    if (!m_panorama || !image)
        return false;
    if (!m_panorama->AddPanoImage(image, hasPosition, x, y, &m_progress))
        return false;
    ++m_imageCount;
    return true;
}

bool ZD_Session::SetAlignmentParams(int maxSteps, int sampleCount, bool useCache)
{
    if (m_panorama)
        return m_panorama->SetAlignmentParams(maxSteps, sampleCount);
    if (m_stacking)
        return m_stacking->m_deformationFilter.SetAlignmentParams(maxSteps, sampleCount, useCache);
    return false;
}

bool ZD_Session::SetDetectionRect(const ZQRectT<double>& rect)
{
    if (!m_stacking)
        return false;
    m_stacking->m_deformationFilter.m_detectionRect = rect;
    return true;
}

bool ZD_Session::GetResults(ZQImage* target, ZQRectT<int> rect)
{
    if (!target)
        return false;
    if (rect.right <= rect.left || rect.bottom <= rect.top)
        rect = ZQRectT<int>(0, 0, target->m_width, target->m_height);
    if (m_panorama)
        return m_panorama->GetResults(target);
    // A target without a size has nowhere to put the result.
    if (target->IsEmpty())
        return false;
    if (m_imageCount == 0 && m_dustFilter)
        return target->CopyRect(&m_dustFilter->m_dustMap, 0, 0, rect, false, false, true);
    if (!m_stacking)
        return false;
    return m_stacking->GetResults(target, rect, nullptr, nullptr);
}

namespace {

// The file format a name's extension asks for; ffUnknown for any other.
ZQImageFile::FileFormat formatOf(const std::string& path)
{
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return ZQImageFile::ffUnknown;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "png")
        return ZQImageFile::ffPng;
    if (ext == "tif" || ext == "tiff")
        return ZQImageFile::ffTiff;
    if (ext == "jpg" || ext == "jpeg")
        return ZQImageFile::ffJpeg;
    return ZQImageFile::ffUnknown;
}

// Flushes a file or folder to the disk.
bool flush(const std::string& path, bool folder)
{
    const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

} // namespace

bool ZD_Session::SaveResults(const std::string& path, ZQI_DataFormat format, bool overwrite)
{
    static constexpr const char* kSignature = "bool ZD_Session::SaveResults(const std::string&, ZQI_DataFormat, bool)";
    const ZQImageFile::FileFormat fileFormat = formatOf(path);
    if (fileFormat == ZQImageFile::ffUnknown) {
        ZD_LogFailure(kSignature, "the file name has no image extension");
        return false;
    }
    auto result = std::make_shared<ZQImage>();
    if (!m_panorama) {
        const ZQRectT<int> area = m_stacking ? m_stacking->m_workingRect : ZQRectT<int>();
        if (area.IsEmpty() || !result->Create(area.Width(), area.Height(), format, true) ||
            !result->AllocatePixelData())
            return false;
    }
    if (!GetResults(result.get(), ZQRectT<int>()))
        return false;

    // A name of our own beside the target, so that nothing else is in the way; the image
    // file writes it completely or not at all.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        ZD_LogFailure(kSignature, "no file can be made beside the target");
        return false;
    }
    ::close(fd);
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    bool ok = ZQImageFile(result).save(CString(temp), fileFormat, nullptr) == ZQ_OK && flush(temp, false);
    // link() refuses a name that exists, so a file that appeared meanwhile is not replaced.
    ok = ok && (overwrite ? std::rename(temp.c_str(), path.c_str()) == 0 : ::link(temp.c_str(), path.c_str()) == 0);
    ::unlink(temp.c_str());
    if (!ok) {
        ZD_LogFailure(kSignature, overwrite ? "the result could not be written"
                                            : "the result could not be written or the file exists");
        return false;
    }
    return flush(folder, true);
}

ZQRectT<int> ZD_Session::GetValidRect()
{
    if (m_panorama || !m_stacking)
        return ZQRectT<int>(0, 0, 0, 0);
    const ZQRectT<int> valid = m_stacking->m_deformationFilter.m_validRect;
    const double toFull = 1.0 / m_stacking->m_scale;
    return ZQRectT<int>(static_cast<int>(valid.left * toFull), static_cast<int>(valid.top * toFull),
                        static_cast<int>(valid.right * toFull), static_cast<int>(valid.bottom * toFull));
}

bool ZD_Session::GetPanoramaSize(bool crop, int* width, int* height)
{
    return m_panorama && m_panorama->GetPanoramaSize(crop, width, height);
}

ZQImage* ZD_Session::GetLastOpacityMap()
{
    return m_stacking ? &m_stacking->opacitymap : nullptr;
}

ZQImage* ZD_Session::GetBestOpacityMap()
{
    return m_stacking ? &m_stacking->best_plane_opacity : nullptr;
}

ZQImage* ZD_Session::GetDepthMap()
{
    return m_stacking ? &m_stacking->best_plane : nullptr;
}

ZDLayerInfo* ZD_Session::GetCurrentLayerInfo()
{
    return m_stacking ? m_stacking->GetLayerInfo(m_stacking->m_layerIndex) : nullptr;
}

bool ZD_Session::IsSecondPassRequired()
{
    return m_stacking && !m_stacking->OnePassMethod() && !m_keepLayers;
}

void ZD_Session::RequestAbort()
{
    m_progress.Abort();
}

bool ZD_Session::IsAborted() const
{
    return m_progress.m_abort.load();
}

double ZD_Session::GetMaxBrightnessDeviation()
{
    return m_stacking ? m_stacking->m_deformationFilter.m_maxBrightnessDeviation : 0.0;
}

bool ZD_Session::GetAbnormalMagnification()
{
    return m_stacking && m_stacking->m_deformationFilter.m_abnormalMagnification;
}

double ZD_Session::RunBenchmark(unsigned int layers, ZDMethodType method, unsigned int width, unsigned int height,
                                ZQI_DataFormat format, ZDProgressCallback callback, void* userData)
{
    ZDParams params;
    params.progressCallback = callback;
    params.userData = userData;
    params.layerCount = static_cast<int32_t>(layers);
    params.radius = 8;
    params.smoothing = 4;
    params.feathering = 3;
    params.deformation = {3.0, 3.0, 0.0, 5.0, 1.0};
    params.absoluteReference = 1;
    params.keepLayersInMemory = 0;
    params.reverseSecondPass = 0;
    params.method = method;
    params.interpolation = itBicubic;
    ZD_Session session;
    session.Create(&params);
    session.SetAlignmentParams(0, 0, false);

    // A grey square on red; the other layers have the square grown by 5 pixels, so every
    // layer but the first differs along the square's edges. The blur needs 16-bit or float
    // samples, so the pictures are drawn at 16 bits and converted afterwards.
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    const ZQI_DataFormat drawFormat =
        ZQI_BytesPerSample(format) == 1 ? ZQImage::IncreaseBitDepth(format, 16) : format;
    const ZQColor red(0xFF00, 0, 0), grey(0x8000, 0x8000, 0x8000);
    const ZQRectT<int> square(w / 4, h / 4, w - w / 4, h - h / 4);
    ZQImage a, b, c;
    if (!a.Create(w, h, drawFormat, true) || !a.FillRectangle(ZQRectT<int>(0, 0, w, h), red) ||
        !a.FillRectangle(square, grey) || !c.CopyImage(&a, drawFormat) ||
        !a.FillRectangle(ZQRectT<int>(square.left - 5, square.top - 5, square.right + 5, square.bottom + 5), grey))
        throw std::runtime_error("Failed to add image to stack");
    c.Blur(&c, 5.f, ZQIBM_TwoDirAveragingTwoTap, nullptr, 0, 0.f, nullptr);
    a.Blur(&a, 5.f, ZQIBM_TwoDirAveragingTwoTap, nullptr, 0, 0.f, nullptr);
    if (!c.ConvertToDataFormat(format) || !a.ConvertToDataFormat(format) || !b.CopyImage(&a, format))
        throw std::runtime_error("Failed to add image to stack");

    const double start = ZQTimer::Now();
    const auto addAll = [&] {
        for (unsigned int i = 0; i < layers; ++i) {
            ZQImage* layer = i == 0 ? &c : (i % 2 == 1 ? &a : &b);
            if (!session.AddImage(layer))
                throw std::runtime_error("Failed to add image to stack");
        }
    };
    addAll();
    if (session.m_stacking && !session.m_stacking->OnePassMethod() && !session.m_keepLayers)
        addAll();
    if (!session.GetResults(&c, ZQRectT<int>(0, 0, c.m_width, c.m_height)))
        throw std::runtime_error("Failed to get results");
    return ZQTimer::Now() - start;
}
