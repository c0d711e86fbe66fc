#pragma once
// The executable's application object.

#include "core/capplication.h"

class CApplicationRemote : public CApplication
{
public:
    void deinit() override;
    // The process's application object when it is one of these, else null.
    static CApplicationRemote* instance();
};
