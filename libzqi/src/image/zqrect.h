#pragma once
// An axis-aligned rectangle of the image library: left and top inclusive, right and
// bottom exclusive.

template <typename T>
struct ZQRectT {
    T left = 0;
    T top = 0;
    T right = 0;
    T bottom = 0;

    ZQRectT() = default;
    ZQRectT(T l, T t, T r, T b) : left(l), top(t), right(r), bottom(b) {}

    T Width() const { return right - left; }
    T Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool operator==(const ZQRectT& o) const
    {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
};
