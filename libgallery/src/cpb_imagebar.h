#pragma once
// The single-photo view's strip of thumbnails: one scrolling row of the view's items, the
// current one larger, undimmed and framed in red. A click on a thumbnail makes it current
// and tells the view.

#include "widgets/cwidget.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

class CPB_DS_Item;
class CPhotoBrowser;
class CScrollArea;

class CPB_ImageBar : public CCallableObject<CWidget>
{
public:
    static constexpr unsigned long kNoIndex = ~0ul;

    CPB_ImageBar();
    ~CPB_ImageBar() override;

    static void registerInFabric();
    void init() override;

    void setPhotoBrowser(const std::shared_ptr<CPhotoBrowser>& browser);
    std::shared_ptr<CPhotoBrowser> photoBrowser() const { return m_photoBrowser.lock(); }
    void setItems(const std::vector<std::shared_ptr<CPB_DS_Item>>& items);
    void resetItems();
    // Selects and scrolls there; emits nothing. Indices outside the list are ignored.
    void setCurrentItem(unsigned long index);
    unsigned long currentIndex() const { return m_currentIndex; }
    std::size_t numItems() const { return m_items.size(); }
    void scrollTo(unsigned long index);
    CSizex<float> calcAreaSize() const;
    CSizex<int> itemSize() const;
    // A point in the strip's own coordinates.
    void onClick(const CGuiPoint& point);

    void contentPositionChanged(CPointx<float> position);
    void contentEventFilter(std::shared_ptr<CWidget> widget, CGuiEvent* event);
    void contentOnDraw(CPaintEvent* event);
    void contentOnTap(CTouchEvent* event);
    void contentOnMouseClick(CMouseEvent* event);

    std::shared_ptr<CScrollArea> scrollArea() const { return m_scrollArea.lock(); }
    std::shared_ptr<CWidget> contentWidget() const { return m_contentWidget.lock(); }
    // The first thumbnail the last paint drew, and where its slot starts.
    unsigned long firstVisibleIndex() const { return m_firstVisibleIndex; }
    float firstVisibleX() const { return m_firstVisibleX; }

    CSignal<unsigned long>& signal_currentItemChanged() { return m_signalCurrentItemChanged; }

protected:
    void onDraw(CPaintEvent* event) override;

private:
    struct Cells
    {
        int big = 0;   // the current item's side
        int small = 0; // every other item's side
        float gap = 0.0f;
    };
    Cells cells() const;
    void forgetFirstVisible();

    std::weak_ptr<CPhotoBrowser> m_photoBrowser;
    std::weak_ptr<CScrollArea> m_scrollArea;
    std::weak_ptr<CWidget> m_contentWidget;
    std::vector<std::weak_ptr<CPB_DS_Item>> m_items;
    unsigned long m_currentIndex = kNoIndex;
    unsigned long m_firstVisibleIndex = kNoIndex;
    float m_firstVisibleX = std::numeric_limits<float>::max();
    CSlotHolder m_slots;
    CSignal<unsigned long> m_signalCurrentItemChanged;
};
