#pragma once
// The photo browser's root widget and the hub of its companions, whose members the
// companions read directly. So far it holds the grid, the history's two buttons, the data
// sources, the delegate, the renderers' batched drawing and the thumbnail cache.

#include "view/cpbv_uisequences.h"
#include "widgets/cwidget.h"

#include <memory>
#include <vector>

class CButton;
class CPB_DataSourceAbstract;
class CPB_History;
class CPB_ImageCache;
class CPhotoBrowserDelegate;
class CPB_View;

class CPhotoBrowser : public CCallableObject<CWidget>
{
public:
    CPhotoBrowser();
    ~CPhotoBrowser() override;

    unsigned long numSources() const { return static_cast<unsigned long>(m_dataSources.size()); }
    // Null at or past the end.
    std::shared_ptr<CPB_DataSourceAbstract> source(unsigned long index) const;

    std::weak_ptr<CPB_View> m_view;
    std::weak_ptr<CButton> m_buttonBack;
    std::weak_ptr<CButton> m_buttonForward;
    std::vector<std::shared_ptr<CPB_DataSourceAbstract>> m_dataSources;
    std::shared_ptr<CPB_History> m_history;
    std::shared_ptr<CPhotoBrowserDelegate> m_delegate;
    // The renderers' cached batched drawing.
    CPBV_UiSequences m_uiSequences;
    std::shared_ptr<CPB_ImageCache> m_imageCache;
};
