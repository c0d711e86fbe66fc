#pragma once
// The motion-trigger panel over the live view: the latest frame that motion detection looked
// at, with the detection grid drawn over it (a click or tap toggles a cell), a threshold
// slider, a peak indicator with the measured motion and the trigger's on/off switch. Its
// recording setters may be called from any thread; the children are updated on the GUI tick.

#include "callback/callback.h"
#include "common/ccolor.h"
#include "math/point.h"
#include "math/size.h"
#include "thread/cmutex.h"
#include "controllers/remote/liveview/ctriggerpanel.h"
#include "zqimagefile.h"

#include <memory>
#include <vector>

class CImageView;
class CPeakIndicator;

class CMotionDetectionUI : public CTriggerPanel
{
public:
    CMotionDetectionUI();
    ~CMotionDetectionUI() override;

    static void registerInFabric();
    void parseXmlParameters(TiXmlNode* node) override;

    // Recording setters and readers; any thread.
    void setImage(const ZQImageFile& image, int rotation);
    void clearImage();
    void setValue(float value);

    // The grid; GUI thread.
    void setGridSize(const CSizex<int>& size);
    CSizex<int> gridSize() const { return m_gridSize; }
    void setGridColorLine(const CColorf& color);
    void setGridColorSelectedCell(const CColorf& color);
    void setGridColorDeselectedCell(const CColorf& color);
    void selectCell(const CPointx<int>& cell);
    void deselectCell(const CPointx<int>& cell);
    // Toggles a cell of the grid; a cell outside it changes nothing.
    void toggleCellSelection(const CPointx<int>& cell);
    bool isCellSelected(const CPointx<int>& cell) const;
    const std::vector<CPointx<int>>& selectedCells() const { return m_selectedCells; }

    // The cell under a window position, (-1, -1) when it misses the shown frame.
    CPointx<int> cellAt(const CPointx<int>& windowPos) const;
    // Maps a position (x, y) in a shown picture of w x h back to the frame's own orientation
    // at the view's angle.
    void unRotate(float& x, float& y, float& w, float& h) const;
    static void unRotate(int angle, float& x, float& y, float& w, float& h);

    std::shared_ptr<CImageView> imageView() const { return m_imageView.lock(); }

    CSignal<CPointx<int>, bool>& signal_cellSelectionChange() { return m_signalCellSelectionChange; }

protected:
    void onDraw(CPaintEvent* event) override;
    void onUpdate(CUpdateEvent* event) override;

private:
    void imageViewEventFilter(std::shared_ptr<CWidget> sender, CGuiEvent* event);
    void imagePostDraw(CImageView* view, CPaintEvent* event);
    void processClicked(const CPointx<int>& windowPos);

    std::weak_ptr<CImageView> m_imageView;
    std::weak_ptr<CPeakIndicator> m_progress;
    CSizex<int> m_gridSize{3, 3};
    CColorf m_gridColorLine{1.0f, 0.0f, 0.0f, 1.0f};
    CColorf m_gridColorSelectedCell{0.0f, 0.0f, 0.0f, 0.0f};
    CColorf m_gridColorDeselectedCell{0.0f, 0.0f, 0.0f, 0.75f};
    // Under the base's state lock.
    float m_value = 0.0f;
    bool m_valueChanged = false;
    ZQImageFile m_image;
    bool m_imageChanged = false;
    int m_imageRotation = 0;
    CSizex<int> m_lastImageSize;
    // The frame size handed to the view, for the grid and the hit test.
    CSizex<int> m_frameSize;
    mutable CMutex m_imageMutex;
    std::vector<CPointx<int>> m_selectedCells;
    CSignal<CPointx<int>, bool> m_signalCellSelectionChange;
};
