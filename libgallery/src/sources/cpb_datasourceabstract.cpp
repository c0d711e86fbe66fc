#include "sources/cpb_datasourceabstract.h"

#include "sources/cpb_datasourceabstract_p.h"

#include "core/logger.h"
#include "core/logfunction.h"
#include "core/ctickwake.h"
#include "core/tickpace.h"
#include "core/zqvariant.h"
#include "io/ciodevice.h"

#include <chrono>

CObserver::~CObserver() = default;

void CObserver::progressInfo(const ZQImageFile*, float progress)
{
    if (m_progress)
        m_progress(progress);
}

bool CObserver::continueQuery(const ZQImageFile*)
{
    return true;
}

float CObserver::granularity()
{
    return 1.0f;
}

CPB_DataSourceAbstract::CPB_DataSourceAbstract() : d(std::make_unique<CPB_DataSourceAbstractPrivate>()) {}

CMutex& CPB_DataSourceAbstract::writeMutex() const
{
    return d->mutex;
}

CPB_DataSourceAbstract::~CPB_DataSourceAbstract() = default;

void CPB_DataSourceAbstract::init()
{
    auto root = std::make_shared<CPB_DS_Album>();
    root->setDataSource(weak_from_this());
    setRootAlbum(root);
}

CString CPB_DataSourceAbstract::name() const
{
    return CString("Abstract");
}

CString CPB_DataSourceAbstract::icon() const
{
    return CString();
}

CColorf CPB_DataSourceAbstract::iconColor() const
{
    return CColorf::white();
}

void CPB_DataSourceAbstract::setCurrentAlbum(const std::shared_ptr<CPB_DS_Album>&) {}

void CPB_DataSourceAbstract::updateAllItemsInAlbum(const std::shared_ptr<CPB_DS_Album>&) {}

bool CPB_DataSourceAbstract::canMoveUp() const
{
    return true;
}

std::shared_ptr<CPB_DS_Album> CPB_DataSourceAbstract::moveUp()
{
    return nullptr;
}

bool CPB_DataSourceAbstract::isEnabled() const
{
    return true;
}

bool CPB_DataSourceAbstract::fileInParts(const std::weak_ptr<CPB_DS_Item>&,
                                         const std::function<void(const FILE_IN_PARTS_DATA&)>&) const
{
    return false;
}

bool CPB_DataSourceAbstract::canImportPhotosIntoAlbum(const std::shared_ptr<const CPB_DS_Album>&) const
{
    return false;
}

bool CPB_DataSourceAbstract::canImportAlbumsIntoAlbum(const std::shared_ptr<const CPB_DS_Album>&) const
{
    return false;
}

bool CPB_DataSourceAbstract::canCreateSystemAlbum(const std::shared_ptr<CPB_DS_Album>&, const CString&) const
{
    return false;
}

std::shared_ptr<CPB_DS_Album> CPB_DataSourceAbstract::createSystemAlbum(const std::shared_ptr<CPB_DS_Album>&,
                                                                        const CString&)
{
    return nullptr;
}

uint32_t CPB_DataSourceAbstract::startWriteFile(const std::shared_ptr<CPB_DS_Album>&, const CString&)
{
    return kNoWrite;
}

bool CPB_DataSourceAbstract::writePartOfFile(unsigned int, const CByteArrayRef&)
{
    return false;
}

bool CPB_DataSourceAbstract::finishWriteFile(unsigned int)
{
    return false;
}

int CPB_DataSourceAbstract::lastWriteFailure() const
{
    return 0;
}

void CPB_DataSourceAbstract::cancelWriteFile(unsigned int) {}

void CPB_DataSourceAbstract::setTickWake(const std::shared_ptr<CTickWake>& wake)
{
    std::lock_guard<std::mutex> guard(d->treeMutex);
    d->tickWake = wake;
}

void CPB_DataSourceAbstract::wakeTick() const
{
    std::shared_ptr<CTickWake> wake;
    {
        std::lock_guard<std::mutex> guard(d->treeMutex);
        wake = d->tickWake;
    }
    if (wake)
        wake->wake();
}

void CPB_DataSourceAbstract::onUpdate(float elapsedMs)
{
    if (const std::shared_ptr<CPB_DS_Album> root = rootAlbum())
        root->onUpdate(elapsedMs);
    // A thumbnail or picture on its way counts tick time: the GUI keeps its full pace, so
    // the result reaches the screen within a beat of being ready instead of waiting for the
    // next slow beat of an idle window.
    if (const std::shared_ptr<CPB_DS_LoaderAbstract> imageLoader = loader(); imageLoader && imageLoader->hasWork())
        coretickpace::noteHostBusy();
}

void CPB_DataSourceAbstract::onStart() {}

void CPB_DataSourceAbstract::onStop() {}

std::shared_ptr<CPB_DS_Album> CPB_DataSourceAbstract::rootAlbum() const
{
    std::lock_guard<std::mutex> guard(d->treeMutex);
    return d->rootAlbum;
}

std::shared_ptr<CPB_DS_LoaderAbstract> CPB_DataSourceAbstract::loader() const
{
    std::lock_guard<std::mutex> guard(d->treeMutex);
    return d->loader;
}

void CPB_DataSourceAbstract::setRootAlbum(const std::shared_ptr<CPB_DS_Album>& album)
{
    std::lock_guard<std::mutex> guard(d->treeMutex);
    d->rootAlbum = album;
}

void CPB_DataSourceAbstract::setLoader(const std::shared_ptr<CPB_DS_LoaderAbstract>& loader)
{
    std::lock_guard<std::mutex> guard(d->treeMutex);
    d->loader = loader;
}

uint32_t CPB_DataSourceAbstract::allocWriteFileId()
{
    std::lock_guard<CMutex> guard(d->mutex);
    if (!d->freeWriteFileIds.empty()) {
        const uint32_t id = d->freeWriteFileIds.back();
        d->freeWriteFileIds.pop_back();
        return id;
    }
    return d->nextWriteFileId++;
}

void CPB_DataSourceAbstract::freeWriteFileId(unsigned int id)
{
    std::lock_guard<CMutex> guard(d->mutex);
    d->freeWriteFileIds.push_back(id);
}

uint32_t CPB_DataSourceAbstract::pathId(const CString& path)
{
    std::string key = path.toStdString();
    std::lock_guard<std::mutex> guard(d->pathIdsMutex);
    const auto known = d->idByPath.find(key);
    if (known != d->idByPath.end())
        return known->second;
    // A 32-bit hash of thousands of paths collides now and then: the later path takes
    // the next free value instead of sharing (and so losing) the id.
    uint32_t id = path.hash();
    while (id == CPB_DS_Album::kNoId || d->pathById.count(id))
        ++id;
    d->pathById.emplace(id, key);
    d->idByPath.emplace(std::move(key), id);
    return id;
}

int CPB_DataSourceAbstract::jpegScaleFactor(const CSizex<int>& size)
{
    if (size.width() < 1 || size.height() < 1)
        return 1;
    const float longer = static_cast<float>(size.width() > size.height() ? size.width() : size.height());
    const int s = static_cast<int>(longer / 2000.0f + 0.5f);
    if (s < 2)
        return 1;
    if (s < 4)
        return 2;
    if (s < 8)
        return 4;
    return 8;
}

ZQImageFile CPB_DataSourceAbstract::loadImageFromData(CIODevice& device, int scale, CImageLoader::LoadFlags flags,
                                                      const std::function<void(float)>& progress)
{
    ZQImageFile image;
    const auto start = std::chrono::steady_clock::now();
    CObserver observer(progress);
    // Chooses and sets the sample size of a JPEG of this size, and logs it.
    const auto chooseScale = [&](const CSizex<int>& size) {
        if (scale == 0)
            scale = jpegScaleFactor(size);
        if (scale < 1)
            scale = 1;
        if (scale != 1)
            image.setAttribute(CString("samplesize"), ZQVariant(scale));
        Logger() << QR_LOG_FUNCTION << "Loading" << size << "JPEG with scale" << scale << ", resulting in"
                 << CSizex<int>(size.width() / scale, size.height() / scale);
    };
    int result = 0;
    // The file is read once: its format, size and pixels all come from these bytes.
    const CByteArray data = device.readTheRest();
    const CByteArrayRef bytes(data.getData(), data.getSize());
    const ZQImageFile::FileFormat format = ZQImageFile::fileFormatFromData(bytes);
    if (format == ZQImageFile::ffEmbeddedPreview) {
        const CByteArray preview = ZQImageFile::getJpegPreview(bytes);
        if (preview.isEmpty())
            return ZQImageFile();
        chooseScale(ZQImageFile::jpegImageSize(CByteArrayRef(preview.getData(), preview.getSize())));
        result = image.load(preview, ZQImageFile::ffJpeg, flags, &observer);
    } else {
        if (format == ZQImageFile::ffJpeg)
            chooseScale(ZQImageFile::jpegImageSize(bytes));
        result = image.load(data, format, flags, &observer);
    }
    if (result != 0)
        return ZQImageFile();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    Logger() << QR_LOG_FUNCTION << "Loaded in " << static_cast<int>(elapsed.count()) << " msec";
    return image;
}
