#pragma once
// Expands a file or folder naming template ("img_[counter]", "[year4].[month].[day]_[counter]")
// into the next concrete name; owns the template tokens and the three counters.

#include "text/cstring.h"

#include <cstddef>
#include <ctime>
#include <string>
#include <utility>
#include <memory>
#include <vector>

struct ObjectInfo;

class CScriptEngine;

class CNaming
{
public:
    // Registers the script type "CNaming", a value holding a shared pointer to the object.
    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

    enum NamingTarget {
        ntFolder = 0, // stack folder names: the stack counter advances after every real name
        ntFile = 1,   // downloaded file names: "[file_counter]" advances when used
    };

    CNaming(NamingTarget target = ntFile, const CString& templateName = CString());

    void setTemplateName(const CString& templateName);
    CString templateName() const { return m_templateName; }
    void resetCounter(int value) { m_counter = value; }
    int counter() const { return m_counter; }

    // The last name made; makes the first one when there is none yet.
    CString currentName();
    // The next name. A preview reads the stored counters but neither advances nor writes
    // them. An empty text when the template is empty, or when the local time cannot be
    // had for a date token (lastNameFailed() then tells them apart).
    CString nextName(const ObjectInfo& info, bool preview);
    bool lastNameFailed() const { return m_lastFailed; }

    // `text` with every occurrence of one counter token expanded; `counter` advances once
    // per occurrence when `advance` is set. A token without its closing "]" ends the work:
    // it and everything after it stay as they are.
    static CString processCounter(CString text, CString token, int& counter, bool advance);

    // True when the template holds nothing that keeps names apart, so it can repeat an
    // earlier name.
    bool canMatchPreviousNames() const;

    // (token, translation key of its description), for the token menus.
    static std::vector<std::pair<CString, CString>> templatesWithDescription();

    // The clock behind the date tokens (time() by default); tests fix it.
    using TimeSource = time_t (*)();
    static void setTimeSource(TimeSource source);

    // A camera's file name as one plain path component: separators, NUL and control
    // characters become "_"; a name of dots only becomes empty.
    static CString plainComponent(const CString& cameraName);


private:
    CString m_templateName;
    CString m_currentName;
    int m_counter = 0;
    NamingTarget m_target;
    bool m_lastFailed = false;
};
