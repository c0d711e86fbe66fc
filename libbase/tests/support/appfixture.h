#pragma once
// Test helper: points the standard data folder at a private temporary folder, so an
// application object's common folder (and its ini file) never touch the real home.

#include "support/tempfolder.h"

#include <string>

class PrivateDataHome
{
public:
    PrivateDataHome();
    ~PrivateDataHome();
    PrivateDataHome(const PrivateDataHome&) = delete;
    PrivateDataHome& operator=(const PrivateDataHome&) = delete;

    const TempFolder& folder() const { return m_folder; }

private:
    TempFolder m_folder;
    std::string m_previous;
    bool m_hadPrevious;
};
