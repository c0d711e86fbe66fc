#pragma once
// The browser model of the first level: one "Sources" group with a tile per data source of
// the photo browser; a tile's id is the source's index plus one.

#include "cpb_modelabstract.h"

#include <memory>

class CPhotoBrowser;

class CPBM_Sources : public CPB_ModelAbstract
{
public:
    static constexpr unsigned int kSourcesGroup = 1;

    CPBM_Sources();
    ~CPBM_Sources() override;

    // Stores the browser weakly and fills the model.
    void setPhotoBrowser(const std::shared_ptr<CPhotoBrowser>& browser);
    std::shared_ptr<CPhotoBrowser> photoBrowser() const { return m_photoBrowser.lock(); }
    // Adds the group and the tiles that are missing; a null source gets no tile.
    void initData();

private:
    std::weak_ptr<CPhotoBrowser> m_photoBrowser;
};
