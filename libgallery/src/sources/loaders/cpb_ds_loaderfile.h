#pragma once
// The loader of the folder source: full images and thumbnails of files on disk, and the
// raw file in parts of 1 MiB for copy and paste.

#include "sources/cpb_ds_loaderabstract.h"

class CPB_DS_LoaderFile : public CPB_DS_LoaderAbstract
{
public:
    static constexpr uint64_t kPartSize = 1048576;
    static constexpr int kLargestThumbnailSide = 300;
    // Metadata (for the orientation), progress and the cancel question; the accurate
    // decode, and 16-bit samples kept.
    static constexpr CImageLoader::LoadFlags kLoadFlags = static_cast<CImageLoader::LoadFlags>(
        CImageLoader::lfReadMetadata | CImageLoader::lfProgress | CImageLoader::lfCancel | CImageLoader::lfKeepDepth);

    CPB_DS_LoaderFile();
    ~CPB_DS_LoaderFile() override;

    // Runs on the caller's thread; the function gets every part in order.
    bool loadFileByParts(const std::shared_ptr<CPB_DS_Item>& item,
                         const std::function<void(const FILE_IN_PARTS_DATA&)>& function) override;

    // The file's size, modification and change times and inode; 0 when it cannot be read.
    uint64_t versionStamp(const std::shared_ptr<CPB_DS_Item>& item) const override;

protected:
    // Files decode independently: one thread per processor this process may use.
    int workerThreads() const override;

    ZQImageFile realLoadImage(const std::shared_ptr<CPB_DS_Item>& item, const LoadParams& params,
                              BaseImageInfo& info) override;
    ZQImageFile realLoadThumbnail(const std::shared_ptr<CPB_DS_Item>& item, const LoadParams& params) override;
};
