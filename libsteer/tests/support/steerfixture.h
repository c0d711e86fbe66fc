#pragma once
// Test helpers of the library: a private folder, a private settings file behind an
// application object, a log that keeps its lines, and the balloons shown meanwhile.

#include "callback/callback.h"
#include "core/capplication.h"
#include "core/cloggeros.h"
#include "core/cmessageshower.h"

#include "../../../libbase/tests/support/tempfolder.h"
#include "../../../libzqi/tests/support/capturedlog.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A fresh private folder under the temporary folder, removed with its contents.
class TempDir : public TempFolder
{
};

std::string readFile(const std::string& path);
// Sorted names of a folder's entries, "." and ".." left out.
std::vector<std::string> entriesOf(const std::string& folder);

// An application object whose ini file lies in a private folder.
class PrivateSettings
{
public:
    PrivateSettings();
    ~PrivateSettings();
    const TempDir& home() const { return m_home; }

private:
    struct Variable
    {
        const char* name;
        // The folder below the home it points to; the home itself when null.
        const char* below;
        std::string previous;
        bool had = false;
    };
    TempDir m_home;
    Variable m_variables[2] = {{"XDG_DATA_HOME", nullptr, {}, false}, {"XDG_CACHE_HOME", "cache", {}, false}};
    std::unique_ptr<CApplication> m_app;
};

// The program's log lines while it lives.
class CapturedLog : public testsupport::CapturedLog
{
public:
    bool contains(const std::string& needle) const { return count(needle) > 0; }
};

class CapturedBalloons
{
public:
    CapturedBalloons();
    struct Balloon
    {
        std::string text;
        CMessageShower::MessageType type;
    };
    std::vector<Balloon> balloons;

private:
    CSlot m_slot;
};
