#pragma once
// The photo browser's single-photo view: the browsed list of items and the one on screen,
// loaded through the item's own loader with the cached thumbnail shown meanwhile; fit to
// window and 1:1 on a double click, arrows to step, and a thumbnail strip that a single
// click shows or hides.

#include "callback/cexecutionqueue.h"
#include "common/cpixelbuffer.h"
#include "math/angle.h"
#include "widgets/cwidget.h"

#include <cstdint>
#include <memory>
#include <vector>

class CButton;
class CImageView;
class CPB_DS_Item;
class CPB_ImageBar;
class CPhotoBrowser;

class CPB_ImageView : public CWidget
{
public:
    static constexpr unsigned long kNoIndex = ~0ul;
    // A single click waits this long for a second one before it toggles the strip.
    static constexpr float kClickDelayMs = 250.0f;

    CPB_ImageView();
    ~CPB_ImageView() override;

    static void registerInFabric();
    void init() override;
    // A child element "ImageView" configures the inner image view.
    void parseXmlParameters(TiXmlNode* node) override;
    bool readsXmlElement(const CString& name) const override;

    void setPhotoBrowser(const std::shared_ptr<CPhotoBrowser>& browser);
    // An index outside the list leaves no item current.
    void setItems(const std::vector<std::shared_ptr<CPB_DS_Item>>& items, unsigned long index);
    void resetItems();
    std::shared_ptr<CPB_DS_Item> currentItem() const;
    unsigned long currentIndex() const { return m_currentIndex; }
    std::size_t numItems() const { return m_items.size(); }
    void loadItem(unsigned long index);

    // Every image starts fitted, and cannot be zoomed out below fitting.
    void setImage(const CPixelBuffer& image);
    void setImageRotation(const CAngle& angle);
    void fitToWindow();

    void checkUI();
    void showImageBrowserUI();
    void hideImageBrowserUI();

    void imageViewMouseClicked(CImageView* view, CMouseEvent* event);
    void imageViewTap(CImageView* view, CTouchEvent* event);
    void imageViewDblMouseClicked(CImageView* view, CMouseEvent* event);
    void imageViewDblTap(CImageView* view, CTouchEvent* event);
    void backClicked();
    void forwardClicked();
    void changedCurrentItemInImageBar(unsigned long index);

    std::shared_ptr<CImageView> imageView() const { return m_imageView.lock(); }
    std::shared_ptr<CButton> backButton() const { return m_back.lock(); }
    std::shared_ptr<CButton> forwardButton() const { return m_forward.lock(); }
    std::shared_ptr<CPB_ImageBar> imageBar() const { return m_imageBar.lock(); }
    // Counts the loads asked of a loader; results of an earlier one are dropped.
    uint64_t loadGeneration() const { return m_generation; }

protected:
    void onUpdate(CUpdateEvent* event) override;
    void onSizeChanged(CGuiEvent* event) override;

private:
    std::shared_ptr<CButton> makeArrow(const char* texture);
    void singleClick();
    void doubleClick();
    void stepTo(unsigned long index);
    // Runs on the GUI thread: a load result, unless a newer load was asked for since.
    void loadFinished(uint64_t generation, const CPixelBuffer& image, float rotation, bool flipH, bool flipV);
    void loadFailed(uint64_t generation);
    void loadProgress(uint64_t generation, float progress);

    std::weak_ptr<CPhotoBrowser> m_photoBrowser;
    std::weak_ptr<CImageView> m_imageView;
    std::weak_ptr<CButton> m_back;
    std::weak_ptr<CButton> m_forward;
    std::weak_ptr<CPB_ImageBar> m_imageBar;
    std::vector<std::weak_ptr<CPB_DS_Item>> m_items;
    unsigned long m_currentIndex = kNoIndex;
    bool m_clickPending = false;
    float m_clickTime = 0.0f;
    uint64_t m_generation = 0;
    // Shared with the load callbacks, which may outlive the view.
    std::shared_ptr<CExecutionQueue> m_queue;
    CSlotHolder m_slots;
};
