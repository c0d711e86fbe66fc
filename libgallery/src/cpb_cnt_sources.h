#pragma once
// The input controller of the first level, the list of data sources: a click or tap on a
// source's tile opens that source's top album at a fresh level of the grid.

#include "cpb_controllerabstract.h"

#include "math/point.h"

class CPB_Cnt_Sources : public CPB_ControllerAbstract
{
public:
    // Any mouse button opens the source.
    void onMouseClick(CMouseEvent* event, float offset) override;
    void onTap(CTouchEvent* event, float offset) override;
    void onClick(const CPointx<int>& screenPos, float offset);
};
