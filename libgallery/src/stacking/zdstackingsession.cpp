#include "zdstackingsession.h"

#include "core/logfunction.h"
#include "zddustfilter.h"
#include "zdpanorama.h"
#include "zdstacking.h"
#include "zqcolor.h"
#include "zqtimer.h"
#include "zqimagefile.h"
#include "zqutils.h"

#include "core/cbytearray.h"
#include "core/zqerrors.h"
#include "io/cfilesystemengine.h"
#include "text/cstring.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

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
        ZD_LogFailure(QR_LOG_FUNCTION, "the method has no engine");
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
    // A missing layer is refused before anything is touched; any later refusal may leave
    // the layer half merged, and the result is then never final.
    if (m_stopped || !m_params || !image || image->IsEmpty())
        return false;
    if (addLayer(image, nullptr))
        return true;
    m_failed = true;
    return false;
}

bool ZD_Session::AddOwnedImage(const std::shared_ptr<ZQImage>& image)
{
    if (m_stopped || !m_params || !image || image->IsEmpty())
        return false;
    if (addLayer(image.get(), image))
        return true;
    m_failed = true;
    return false;
}

bool ZD_Session::stop(const std::string& reason)
{
    m_stopped = true;
    m_failed = true;
    if (m_error.empty())
        m_error = reason;
    ZD_LogFailure(QR_LOG_FUNCTION, reason.c_str());
    return false;
}

bool ZD_Session::AddImageFile(const std::string& path)
{
    if (m_stopped)
        return false;
    // The frame's place in its pass, counted from 1, names it to the user.
    const int32_t perPass = m_params && m_params->layerCount > 0 ? m_params->layerCount : 0;
    const int32_t number = (perPass > 0 ? m_imageCount % perPass : m_imageCount) + 1;
    const std::string frame = "frame " + std::to_string(number);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes;
    if (in)
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        return stop(frame + " could not be read");
    ZQImageFile file;
    const int rc = file.load(CByteArray(bytes.data(), bytes.size()), ZQImageFile::ffUnknown, CImageLoader::lfNone,
                             nullptr);
    if (rc == ZQ_ERR_DAMAGED)
        return stop(frame + " is damaged");
    if (rc != ZQ_OK || !file.isCreated())
        return stop(frame + " could not be read");
    return AddOwnedImage(file.zqImage());
}

bool ZD_Session::IsFinished() const
{
    if (!m_params || m_failed || m_stopped || m_progress.m_abort.load())
        return false;
    if (m_panorama) {
        const int64_t grid = static_cast<int64_t>(m_params->gridRows) * m_params->gridColumns;
        const int64_t expected = m_params->layerCount > 0 ? m_params->layerCount : grid;
        return m_imageCount >= std::max<int64_t>(expected, 1);
    }
    if (!m_stacking || m_stacking->m_stackSize <= 0)
        return false;
    const int64_t passes = m_stacking->OnePassMethod() ? 1 : 2;
    return m_stacking->m_layersAdded >= passes * m_stacking->m_stackSize;
}

bool ZD_Session::addLayer(ZQImage* image, const std::shared_ptr<ZQImage>& owned)
{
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
    if (m_keepLayers && !m_dustFilter && owned) {
        // A layer handed over is kept as it is: copying a full-size frame costs more than
        // merging it into the depth map.
        copy = owned;
    } else if (m_dustFilter || m_keepLayers) {
        copy = std::make_shared<ZQImage>();
        if (!copy->CopyImage(image, image->m_format)) {
            ZD_LogFailure(QR_LOG_FUNCTION, "the layer could not be copied");
            return false;
        }
        work = copy.get();
    }
    if (m_dustFilter && !m_dustFilter->ApplyDustMap(work)) {
        ZD_LogFailure(QR_LOG_FUNCTION, "the dust map could not be applied");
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

// Temporary names beside a target: "<name>.<pid>.XXXXXX", and the image file's own
// "<that>.XXXXXX" inside it. The process id tells a file that a running save is still
// writing from one that a killed process left behind. A name too long for those tails is
// shortened (on a character boundary) so that the longer name fits the folder's limit; how
// much depends on the length of the process id.
constexpr size_t kTemporaryTails = sizeof(".XXXXXX.XXXXXX") - 1;

std::string temporaryBase(const std::string& name, const std::string& pid, size_t limit)
{
    const size_t tails = 1 + pid.size() + kTemporaryTails;
    return CFileSystemEngine::fittedName(name, limit > tails ? limit - tails : 0);
}

std::string temporaryPrefix(const std::string& name, pid_t pid, size_t limit)
{
    const std::string id = std::to_string(pid);
    return temporaryBase(name, id, limit) + "." + id + ".";
}

bool isTemporarySuffix(const std::string& rest)
{
    // Six characters of mkstemp's alphabet, once or twice with a dot between.
    const auto six = [](const std::string& s, size_t at) {
        if (s.size() < at + 6)
            return false;
        for (size_t i = at; i < at + 6; ++i)
            if (!std::isalnum(static_cast<unsigned char>(s[i])))
                return false;
        return true;
    };
    return (rest.size() == 6 && six(rest, 0)) || (rest.size() == 13 && six(rest, 0) && rest[6] == '.' && six(rest, 7));
}

// Removes the temporary files of name in folder whose process has gone (a save that was
// killed while it wrote): only regular files of this user.
void removeStaleTemporaries(const std::string& folder, const std::string& name)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const size_t limit = CFileSystemEngine::nameLimit(CString(folder));
    // The process id of a temporary name of `name`, or empty: "<base>.<digits>.<tail>", the
    // base being the name as a process with that id shortens it.
    const auto processOf = [&](const std::string& file) {
        for (const size_t tail : {size_t(6), size_t(13)}) {
            if (file.size() < tail + 3 || file[file.size() - tail - 1] != '.')
                continue;
            const size_t dot = file.size() - tail - 1;
            const size_t before = file.rfind('.', dot - 1);
            if (before == std::string::npos || dot - before < 2 || dot - before > 10)
                continue;
            const std::string digits = file.substr(before + 1, dot - before - 1);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                isTemporarySuffix(file.substr(dot + 1)) && file.compare(0, before, temporaryBase(name, digits, limit)) == 0)
                return digits;
        }
        return std::string();
    };
    while (const dirent* entry = ::readdir(dir)) {
        const std::string file = entry->d_name;
        const std::string digits = processOf(file);
        if (digits.empty())
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH)
            continue; // its process still runs (or cannot be asked): it may be writing
        const std::string full = folder + "/" + file;
        struct stat st {};
        if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid())
            ::unlink(full.c_str());
    }
    ::closedir(dir);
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
    const ZQImageFile::FileFormat fileFormat = formatOf(path);
    if (fileFormat == ZQImageFile::ffUnknown) {
        ZD_LogFailure(QR_LOG_FUNCTION, "the file name has no image extension");
        return false;
    }
    // A stopped, failed or half-done stack (a first pass alone is a preview, a layer short
    // a blend of some of them) is not the result the caller asked for.
    if (!IsFinished()) {
        ZD_LogFailure(QR_LOG_FUNCTION, m_error.empty() ? "the stack has not finished" : m_error.c_str());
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

    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    removeStaleTemporaries(folder, name);
    // A name of our own beside the target, so that nothing else is in the way; the image
    // file writes it completely or not at all.
    std::string temp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
                       temporaryPrefix(name, ::getpid(), CFileSystemEngine::nameLimit(CString(folder))) + "XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        ZD_LogFailure(QR_LOG_FUNCTION, "no file can be made beside the target");
        return false;
    }
    ::close(fd);
    bool ok = ZQImageFile(result).save(CString(temp), fileFormat, nullptr) == ZQ_OK && flush(temp, false);
    // link() refuses a name that exists, so a file that appeared meanwhile is not replaced.
    ok = ok && (overwrite ? std::rename(temp.c_str(), path.c_str()) == 0 : ::link(temp.c_str(), path.c_str()) == 0);
    ::unlink(temp.c_str());
    if (!ok) {
        ZD_LogFailure(QR_LOG_FUNCTION, overwrite ? "the result could not be written"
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

double ZD_Session::GetMagnificationNoise() const
{
    return m_stacking ? static_cast<double>(m_stacking->m_deformationFilter.ScaleNoise()) : 0.0;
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
