#pragma once
// A globally unique identifier kept as its text; equal when the lower-cased texts are equal.

#include "text/cstring.h"

#include <memory>

class CGuidPrivate;

class CGuid
{
public:
    CGuid();
    explicit CGuid(const CString& text);
    CGuid(const CGuid& other);
    CGuid& operator=(const CGuid& other);
    ~CGuid();

    bool operator==(const CGuid& other) const;
    bool operator!=(const CGuid& other) const { return !(*this == other); }
    CString guidString() const;

private:
    std::shared_ptr<const CGuidPrivate> d;
};
