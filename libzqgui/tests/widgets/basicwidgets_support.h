#pragma once
// Helpers of the tests of the label, button, progress bar and switch: a widget tree loaded
// from GUI XML text, mouse events of a given type, a colour test on grabbed pixels, and the
// HostWindow fixture with a widget of the test's own placed on its root.

#include "common/cguicreator.h"
#include "core/cbytearray.h"
#include "events/cmouseevent.h"
#include "io/cmemorydevice.h"
#include "support/hostsupport.h"
#include "widgets/cwidget.h"

#include <QColor>
#include <QImage>

#include <cstdlib>
#include <memory>
#include <string>

namespace basicwidgets {

inline std::shared_ptr<CWidget> loadXml(const std::string& xml)
{
    CWidget::registerInFabric();
    CByteArray bytes;
    bytes.append(xml.data(), xml.size());
    CMemoryDevice device(&bytes);
    return CGuiCreator::createWidgetFromIODevice(device, nullptr, "basicwidgets.xml");
}

inline CMouseEvent mouse(CGuiEvent::EventType type, int x, int y,
                         CMouseEvent::MouseButtons button = CMouseEvent::LeftButton)
{
    CMouseEvent e(CPointx<int>(x, y), button, 0);
    e.setEventType(type);
    return e;
}

// Whether the pixel at (x, y) is the colour (r, g, b), each channel within `tolerance`.
inline bool pixelIs(const QImage& image, int x, int y, int r, int g, int b, int tolerance = 3)
{
    if (!image.valid(x, y))
        return false;
    const QColor c = image.pixelColor(x, y);
    return std::abs(c.red() - r) <= tolerance && std::abs(c.green() - g) <= tolerance
        && std::abs(c.blue() - b) <= tolerance;
}

// The host window of the host tests with `widget` added to its root at window pixels.
class WidgetWindow : public HostWindow
{
protected:
    void place(const std::shared_ptr<CWidget>& widget, int left, int top, int width, int height)
    {
        widget->setGeometry(CGuiRect::fromUnits(float(left), float(top), float(left + width), float(top + height), 1.0f));
        root->children().addChild(widget);
        widget->needRedraw();
    }

    // Moves the X pointer to window pixel (x, y) and waits until the server has done so; the
    // exit code of xdotool.
    int movePointer(int x, int y) const
    {
        const QPoint g = global(x, y);
        return runTool("xdotool", {"mousemove", "--sync", QString::number(g.x()), QString::number(g.y())});
    }

    // Ticks the host and runs the event loop until the grabbed window satisfies `test`; false
    // on time-out.
    bool waitForPixels(const std::function<bool(const QImage&)>& test)
    {
        return waitUntil([&] {
            // The fixture's host does not run its tick timer: each poll is one tick.
            host->onUpdate();
            return test(grabScreen());
        });
    }
};

} // namespace basicwidgets
