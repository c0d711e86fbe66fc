#include "controllers/remote/preferences/ccntprefuserdefines.h"

#include "controllers/remote/ccustomactions.h"
#include "controllers/remote/preferences/cprefpage.h"
#include "core/csettings.h"

#include <array>

namespace {

using Page = CCntPrefUserDefines;
using Action = CCustomActions::ActionType;

struct Control
{
    Page::ControlType type;
    const char* key;
    // The same defaults as the gesture actions use when they run a gesture.
    int32_t fallback;
    bool liveView;
};

const std::array<Control, 5> kControls = {{
    {Page::ctYtTap, "Preferences/UserDefines/YTTap", CCustomActions::atFullscreen, false},
    {Page::ctYtLongTap, "Preferences/UserDefines/YTLongTap", CCustomActions::atFastPreview, false},
    {Page::ctLiveViewTap, "Preferences/UserDefines/LiveViewTap", CCustomActions::atZoom, true},
    {Page::ctLiveViewTap3Fingers, "Preferences/UserDefines/LiveViewTap3Fingers", CCustomActions::atShowPhotoBrowser, true},
    {Page::ctLiveViewLongTap, "Preferences/UserDefines/LiveViewLongTap", CCustomActions::atAutofocus, true},
}};

// The actions offered for the main window's gestures and for the live view's.
const std::array<int32_t, 8> kYtTapActions = {1, 2, 3, 4, 6, 7, 8, 10};
const std::array<int32_t, 11> kLvTapActions = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12};

template <size_t N>
std::vector<CController::ComboboxItem> actionItems(const std::array<int32_t, N>& actions)
{
    std::vector<CController::ComboboxItem> items;
    for (int32_t action : actions)
        items.emplace_back(action, CApplication::translate(CCustomActions::actionNameAlias(Action(action))));
    return items;
}

} // namespace

class CCntPrefUserDefinesPrivate : public CPrefPagePrivate<CCntPrefUserDefines::ControlType>
{
public:
    void updateUI()
    {
        CSettings settings(false);
        fillControls();
        for (const Control& control : kControls)
            setStoredChoice(control.type, prefsettings::readInt(settings, control.key, control.fallback), control.fallback);
        showAll();
    }

    void onAccept()
    {
        {
            CSettings settings(false);
            for (const Control& control : kControls)
                settings.setValue(control.key, ZQVariant(int(currentItem(control.type))));
        }
        showAll();
    }

    void resetSettings()
    {
        for (const Control& control : kControls)
            setCurrentItem(control.type, control.fallback);
        showAll();
    }

private:
    void fillControls()
    {
        clearControls();
        const std::vector<CController::ComboboxItem> yt = actionItems(kYtTapActions);
        const std::vector<CController::ComboboxItem> lv = actionItems(kLvTapActions);
        for (const Control& control : kControls)
            fillCombo(control.type, control.liveView ? lv : yt);
    }

    void showAll()
    {
        for (const Control& control : kControls)
            showCurrent(control.type);
    }
};

CCntPrefUserDefines::CCntPrefUserDefines() : CController(std::make_shared<CCntPrefUserDefinesPrivate>()) {}

CCntPrefUserDefinesPrivate& CCntPrefUserDefines::p() const
{
    return *privateAs<CCntPrefUserDefinesPrivate>();
}

void CCntPrefUserDefines::updateUI() { p().updateUI(); }
void CCntPrefUserDefines::onAccept() { p().onAccept(); }
void CCntPrefUserDefines::resetSettings() { p().resetSettings(); }
void CCntPrefUserDefines::setCurrentItem(ControlType type, int action) { p().setCurrentItem(type, action); }

CSignal<CCntPrefUserDefines::ControlType, CString, int>& CCntPrefUserDefines::signalAddCBItem()
{
    return p().m_signalAddCBItem;
}
CSignal<CCntPrefUserDefines::ControlType>& CCntPrefUserDefines::signalClearCB() { return p().m_signalClearCB; }
CSignal<CCntPrefUserDefines::ControlType, int>& CCntPrefUserDefines::signalSetCurrentItem()
{
    return p().m_signalSetCurrentItem;
}
