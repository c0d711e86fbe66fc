// Feeds arbitrary bytes to the GUI XML loader as one document: it must end, stay inside the
// bytes, keep widget nesting within its bound and leave no widget behind when the tree goes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "common/cguicreator.h"
#include "core/cbytearray.h"
#include "io/cmemorydevice.h"
#include "widgets/cprogressdialog.h"
#include "widgets/cwidget.h"

namespace {

int depthOf(const std::shared_ptr<CWidget>& widget)
{
    int deepest = 0;
    for (std::size_t i = 0; i < widget->children().numChildren(); ++i)
        if (const std::shared_ptr<CWidget> child = widget->children().child(i))
            deepest = std::max(deepest, depthOf(child));
    return deepest + 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool registered = [] {
        CWidget::registerInFabric();
        CProgressDialog::registerInFabric();
        CGuiCreator::setPathToXml("#/src/xml/");
        return true;
    }();
    (void)registered;

    CByteArray bytes;
    bytes.append(data, size);
    CMemoryDevice device(&bytes);
    std::weak_ptr<CWidget> watch;
    {
        const std::shared_ptr<CWidget> root = CGuiCreator::createWidgetFromIODevice(device, nullptr, "fuzz.xml");
        if (!root)
            return 0;
        if (depthOf(root) > CGuiCreator::kMaxWidgetDepth + 1)
            std::abort();
        watch = root;
    }
    if (!watch.expired())
        std::abort();
    return 0;
}
