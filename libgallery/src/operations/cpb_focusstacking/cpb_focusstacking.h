#pragma once
// The browser's focus-stacking operation: the images selected in the grid are merged by
// the stacking engine's depth-map method, aligned, on a thread of its own. The growing
// result is shown in the single-photo view after every image, and the finished stack is
// saved beside the images of a folder and appears in their album.

#include "operations/cpb_operationbase.h"

#include <memory>

class CPB_FocusStackingPrivate;

class CPB_FocusStacking : public CPB_OperationBase
{
public:
    CPB_FocusStacking();
    ~CPB_FocusStacking() override;

    void init() override;
    CString name() const override;
    GroupType groupType() const override;
    // GUI thread: takes the selection (or the operation's data) and starts the stacking
    // thread; false, with a balloon, while a run is going on.
    bool start() override;
    bool stop() override;
    bool inProgress() const override;
    bool canStart() const override;

    // The full path of the file the last successful run saved; empty when it saved none.
    CString lastResultPath() const;

private:
    std::shared_ptr<CPB_FocusStackingPrivate> m_private;
};
