#include "core/capplicationremote.h"

void CApplicationRemote::deinit()
{
    CApplication::deinit();
}

CApplicationRemote* CApplicationRemote::instance()
{
    return dynamic_cast<CApplicationRemote*>(cApp());
}
