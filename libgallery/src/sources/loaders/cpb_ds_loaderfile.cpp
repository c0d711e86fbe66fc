#include "sources/loaders/cpb_ds_loaderfile.h"

#include "sources/cpb_datasourceabstract.h"
#include "sources/cpb_thumbnailmaker.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logvisible.h"
#include "io/cfile.h"
#include "zqimage.h"
#include "image/zqmultithreading.h"

#include <sys/stat.h>

namespace {

const char* const kLoaderFileSource = "src/sources/loaders/cpb_ds_loaderfile";

} // namespace

CPB_DS_LoaderFile::CPB_DS_LoaderFile() = default;

CPB_DS_LoaderFile::~CPB_DS_LoaderFile()
{
    stopThread();
}

int CPB_DS_LoaderFile::workerThreads() const
{
    return ZQMultiThreading::GetNumberOfProcessors(false);
}

bool CPB_DS_LoaderFile::loadFileByParts(const std::shared_ptr<CPB_DS_Item>& item,
                                        const std::function<void(const FILE_IN_PARTS_DATA&)>& function)
{
    if (!item)
        return false;
    if (!function)
        return true;
    CFile file(item->path());
    if (!file.open(CIODevice::ReadOnly))
        return false;
    const uint64_t size = file.size();
    if (size == 0)
        return true;
    const uint64_t parts = (size + kPartSize - 1) / kPartSize;
    if (parts > 0xFFFFFFFFull)
        return false;
    FILE_IN_PARTS_DATA part;
    part.partsCount = static_cast<uint32_t>(parts);
    part.item = item;
    for (uint64_t offset = 0; offset < size; offset += kPartSize) {
        const uint64_t length = size - offset < kPartSize ? size - offset : kPartSize;
        part.data = file.readByteArray(static_cast<size_t>(length));
        if (part.data.getSize() != length)
            return false;
        function(part);
        ++part.partIndex;
    }
    return true;
}

ZQImageFile CPB_DS_LoaderFile::realLoadImage(const std::shared_ptr<CPB_DS_Item>& item, const LoadParams& params,
                                             BaseImageInfo&)
{
    if (!item)
        return ZQImageFile();
    CFile file(item->path());
    if (!file.open(CIODevice::ReadOnly))
        return ZQImageFile();
    const CCallback<float> progress = params.callbackProgress;
    const ZQImageFile image = CPB_DataSourceAbstract::loadImageFromData(
        file, params.sampleSize, kLoadFlags, [progress](float value) { progress.invoke(value); });
    if (!image.isCreated())
        triggerAssertion_x("image.isCreated()", CString("Error loading image:") + logVisible(item->path()),
                           QR_ASSERT_FUNCTION,
                           kLoaderFileSource, __LINE__);
    return image;
}

ZQImageFile CPB_DS_LoaderFile::realLoadThumbnail(const std::shared_ptr<CPB_DS_Item>& item, const LoadParams&)
{
    if (!item)
        return ZQImageFile();
    // Made at the tile's size from the JPEG's scaled decode and shrunk by area; given up
    // when its tile leaves the screen during the decode.
    const uint32_t id = item->itemId();
    CImageLoaderQuestion stillWanted([this, id] { return thumbnailStillWanted(id); });
    ZQImageFile thumbnail = CPB_ThumbnailMaker::fromFile(item->path(), kLargestThumbnailSide, &stillWanted);
    if (!thumbnail.isCreated() && !thumbnailStillWanted(id))
        return ZQImageFile();
    if (!thumbnail.isCreated()) {
        triggerAssertion_u(CString("error loading thumbnail from image:") + logVisible(item->path()),
                           QR_ASSERT_FUNCTION,
                           kLoaderFileSource, __LINE__);
        return ZQImageFile();
    }
    if (thumbnail.metadata().empty()) {
        CMetadata metadata;
        if (metadata.load(item->path()))
            thumbnail.setMetadata(metadata);
    }
    return thumbnail;
}

uint64_t CPB_DS_LoaderFile::versionStamp(const std::shared_ptr<CPB_DS_Item>& item) const
{
    if (!item)
        return 0;
    struct stat st {};
    if (::stat(item->path().toStdString().c_str(), &st) != 0)
        return 0;
    // FNV-1a over the numbers: a rewrite in place changes the times, a replacement the inode.
    const uint64_t parts[] = {uint64_t(st.st_size), uint64_t(st.st_mtim.tv_sec), uint64_t(st.st_mtim.tv_nsec),
                              uint64_t(st.st_ctim.tv_sec), uint64_t(st.st_ctim.tv_nsec), uint64_t(st.st_ino),
                              uint64_t(st.st_dev)};
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const uint64_t part : parts) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (part >> (8 * i)) & 0xFF;
            hash *= 0x100000001b3ull;
        }
    }
    return hash == 0 ? 1 : hash;
}
