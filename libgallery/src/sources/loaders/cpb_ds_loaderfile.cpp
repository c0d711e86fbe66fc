#include "sources/loaders/cpb_ds_loaderfile.h"

#include "sources/cpb_datasourceabstract.h"

#include "core/logger.h"
#include "core/logvisible.h"
#include "io/cfile.h"
#include "zqimage.h"

namespace {

const char* const kLoaderFileSource = "src/sources/loaders/cpb_ds_loaderfile";

} // namespace

CPB_DS_LoaderFile::CPB_DS_LoaderFile() = default;

CPB_DS_LoaderFile::~CPB_DS_LoaderFile()
{
    stopThread();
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
                           "virtual ZQImageFile CPB_DS_LoaderFile::realLoadImage(const std::shared_ptr<CPB_DS_Item> "
                           "&, const CPB_DS_LoaderAbstract::LoadParams &, CPB_DS_LoaderAbstract::BaseImageInfo &)",
                           kLoaderFileSource, __LINE__);
    return image;
}

ZQImageFile CPB_DS_LoaderFile::realLoadThumbnail(const std::shared_ptr<CPB_DS_Item>& item, const LoadParams&)
{
    if (!item)
        return ZQImageFile();
    ZQImageFile thumbnail = ZQImageFile::thumbnail(item->path());
    if (!thumbnail.isCreated()) {
        triggerAssertion_u(CString("error loading thumbnail from image:") + logVisible(item->path()),
                           "virtual ZQImageFile CPB_DS_LoaderFile::realLoadThumbnail(const "
                           "std::shared_ptr<CPB_DS_Item> &, const CPB_DS_LoaderAbstract::LoadParams &)",
                           kLoaderFileSource, __LINE__);
        return ZQImageFile();
    }
    if (thumbnail.width() > kLargestThumbnailSide || thumbnail.height() > kLargestThumbnailSide) {
        auto small = std::make_shared<ZQImage>();
        if (small->ResizeTo(thumbnail.zqImage().get(), kLargestThumbnailSide, kLargestThumbnailSide,
                            itNearestNeighbour, true, nullptr))
            thumbnail = ZQImageFile(small);
    }
    if (thumbnail.metadata().empty()) {
        CMetadata metadata;
        if (metadata.load(item->path()))
            thumbnail.setMetadata(metadata);
    }
    return thumbnail;
}
