#pragma once
// CLinearLayout: lines its items up along one axis (left to right, or top to bottom), with
// items aligned to the far end packed from that end. The lengths come from the weights when
// the items carry them, otherwise from a bounded minimisation that fills the length while
// keeping each item near its preferred length (solved directly where that gives the same
// whole-pixel lengths, and kept while nothing changes).

#include "layout/clayout.h"
#include "layout/clayouthelper.h"

#include <deque>
#include <vector>

class CLinearLayout : public CLayout
{
public:
    enum Orientation : uint32_t {
        Horizontal = 0,
        Vertical = 1,
    };

    // The solver's default bound on its iterations; reaching it is reported.
    static constexpr unsigned DefaultIterationLimit = 1000;

    explicit CLinearLayout(Orientation orientation);
    CLinearLayout(Orientation orientation, const CLayoutItem& parent);

    Orientation orientation() const { return m_orientation; }

    CSizex<int> minimumSize() const override;
    CSizex<int> maximumSize() const override;
    CSizex<int> preferredSize() const override;
    void updateLayout(const CRectx<int>& rect) override;

    // The items in placing order: those without the far-end alignment in item order, then
    // the far-end ones in reverse item order.
    std::deque<CLayoutItem> itemsSortedByAlignment() const;
    bool alignmentForLayoutOrientationSpecified(const CLayoutItem& item) const;

    void setSolverIterationLimit(unsigned limit) { m_iterationLimit = limit; }
    unsigned solverIterationLimit() const { return m_iterationLimit; }

private:
    enum SizeKind { kMinimum, kMaximum, kPreferred };
    CSizex<int> sumSizes(SizeKind kind) const;
    uint32_t endAlignment() const;
    // What one run works in, kept from run to run so that a run allocates nothing; a run
    // that a widget's handler starts inside another works in buffers of its own.
    struct RunBuffers
    {
        std::vector<CLayoutItem> order;
        SizeConstraints::Vector x;
        std::vector<int> lengths;
    };

    void placeSingle(const CLayoutItem& item, const CRectx<int>& rect) const;
    void placingOrder(std::vector<CLayoutItem>& sorted) const;
    void placeWeighted(const std::vector<CLayoutItem>& sorted, const CRectx<int>& rect) const;
    void placeSolved(RunBuffers& buffers, const CRectx<int>& rect);

    Orientation m_orientation;
    unsigned m_iterationLimit = DefaultIterationLimit;

    // The last solved lengths and what they were solved for: a run with the same bounds,
    // preferences and length places the items again without solving.
    struct SolvedLengths
    {
        bool valid = false;
        double length = 0.0;
        unsigned iterationLimit = 0;
        SizeConstraints::Vector preferred;
        SizeConstraints::Vector lower;
        SizeConstraints::Vector upper;
        std::vector<int> lengths;
    };
    SolvedLengths m_solved;
    SizeConstraints::Vector m_preferred;
    SizeConstraints::Vector m_lower;
    SizeConstraints::Vector m_upper;
    RunBuffers m_buffers;
    bool m_running = false;
};

class CHorizontalLayout : public CLinearLayout
{
public:
    CHorizontalLayout() : CLinearLayout(Horizontal) {}
    explicit CHorizontalLayout(const CLayoutItem& parent) : CLinearLayout(Horizontal, parent) {}
};

class CVerticalLayout : public CLinearLayout
{
public:
    CVerticalLayout() : CLinearLayout(Vertical) {}
    explicit CVerticalLayout(const CLayoutItem& parent) : CLinearLayout(Vertical, parent) {}
};
