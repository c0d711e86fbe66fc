#pragma once
// COverlayLayout: every item gets the whole rectangle, within its own minimum and maximum;
// the widgets' drawing order decides which is seen on top.

#include "layout/clayout.h"

class COverlayLayout : public CLayout
{
public:
    COverlayLayout() = default;

    CSizex<int> minimumSize() const override;
    CSizex<int> maximumSize() const override;
    CSizex<int> preferredSize() const override;
    void updateLayout(const CRectx<int>& rect) override;
};
