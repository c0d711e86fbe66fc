#pragma once
// The loader of the camera-card source: full images downloaded from the camera and decoded
// in memory, thumbnails as the camera makes them, the raw object in parts for a paste.

#include "sources/cpb_ds_loaderabstract.h"

class CPB_DataSourcePtp;

class CPB_DS_LoaderPtp : public CPB_DS_LoaderAbstract
{
public:
    static constexpr CImageLoader::LoadFlags kLoadFlags = static_cast<CImageLoader::LoadFlags>(31);

    CPB_DS_LoaderPtp();
    ~CPB_DS_LoaderPtp() override;

    void setDataSource(const std::shared_ptr<CPB_DataSourcePtp>& source);

    bool loadFileByParts(const std::shared_ptr<CPB_DS_Item>& item,
                         const std::function<void(const FILE_IN_PARTS_DATA&)>& function) override;
    // The camera's identity with the object's description.
    uint64_t versionStamp(const std::shared_ptr<CPB_DS_Item>& item) const override;

protected:
    ZQImageFile realLoadImage(const std::shared_ptr<CPB_DS_Item>& item, const LoadParams& params,
                              BaseImageInfo& info) override;
    ZQImageFile realLoadThumbnail(const std::shared_ptr<CPB_DS_Item>& item, const LoadParams& params) override;

private:
    std::weak_ptr<CPB_DataSourcePtp> m_dataSource;
};
