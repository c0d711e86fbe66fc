#include "sources/loaders/cpb_ds_loaderptp.h"

#include "sources/cpb_datasourceptp.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logvisible.h"
#include "io/cmemorydevice.h"

CPB_DS_LoaderPtp::CPB_DS_LoaderPtp() = default;

CPB_DS_LoaderPtp::~CPB_DS_LoaderPtp()
{
    stopThread();
}

void CPB_DS_LoaderPtp::setDataSource(const std::shared_ptr<CPB_DataSourcePtp>& source)
{
    m_dataSource = source;
}

bool CPB_DS_LoaderPtp::loadFileByParts(const std::shared_ptr<CPB_DS_Item>& item,
                                       const std::function<void(const FILE_IN_PARTS_DATA&)>& function)
{
    const std::shared_ptr<CPB_DataSourcePtp> source = m_dataSource.lock();
    return source ? source->fileInParts(item, function) : false;
}

uint64_t CPB_DS_LoaderPtp::versionStamp(const std::shared_ptr<CPB_DS_Item>& item) const
{
    const std::shared_ptr<CPB_DataSourcePtp> source = m_dataSource.lock();
    return source && item ? source->objectStamp(item->itemId()) : 0;
}

ZQImageFile CPB_DS_LoaderPtp::realLoadImage(const std::shared_ptr<CPB_DS_Item>& item, const LoadParams& params,
                                            BaseImageInfo&)
{
    const std::shared_ptr<CPB_DataSourcePtp> source = m_dataSource.lock();
    if (!source || !item)
        return ZQImageFile();
    CByteArray bytes;
    if (!source->fileInParts(item, [&bytes](const FILE_IN_PARTS_DATA& part) {
            bytes += CByteArrayRef(part.data.getData(), part.data.getSize());
        }))
        return ZQImageFile();
    CByteArrayRef ref(bytes.getData(), bytes.getSize());
    CMemoryDevice device(&ref);
    const CCallback<float> progress = params.callbackProgress;
    const ZQImageFile image = CPB_DataSourceAbstract::loadImageFromData(
        device, params.sampleSize, kLoadFlags, [progress](float value) { progress.invoke(value); });
    if (!image.isCreated())
        triggerAssertion_x("image.isCreated()", CString("Error loading image:") + logVisible(item->path()),
                           QR_ASSERT_FUNCTION,
                           "src/sources/loaders/cpb_ds_loaderptp", __LINE__);
    return image;
}

ZQImageFile CPB_DS_LoaderPtp::realLoadThumbnail(const std::shared_ptr<CPB_DS_Item>& item, const LoadParams&)
{
    const std::shared_ptr<CPB_DataSourcePtp> source = m_dataSource.lock();
    return source && item ? source->requestThumbnail(item->itemId()) : ZQImageFile();
}
