#include "controllers/remote/preferences/ccntprefcanon.h"

#include "controllers/remote/preferences/cprefpage.h"
#include "core/csettings.h"

#include <array>

namespace {

using Page = CCntPrefCanon;

struct Control
{
    Page::ControlType type;
    const char* key;
    int32_t fallback;
};

const std::array<Control, 5> kControls = {{
    {Page::ctStepSize, "Preferences/General/StepSize", 1},
    {Page::ctFocusStepPause, "Preferences/General/FocusStepPause", 200},
    {Page::ctAutoFocusPause, "Preferences/General/AutoFocusPause", 3},
    {Page::ctMirrorLockUpPause, "Preferences/Canon/MirrorLockUpPause", 1000},
    {Page::ctLvKeepLCDOn, "Preferences/Canon/LvKeepLCDOn", 0},
}};

// 10 to 100 ms in steps of 10, 120 to 200 in steps of 20, 300 to 1000 in steps of 100.
std::vector<int32_t> focusStepPauses()
{
    std::vector<int32_t> pauses;
    for (int32_t k = 0; k < 23; ++k)
        pauses.push_back(k < 10 ? 10 + 10 * k : k < 15 ? 20 * k - 80 : 100 * k - 1200);
    return pauses;
}

// The first pause is shown in milliseconds, every later one in whole seconds.
std::vector<CController::ComboboxItem> mirrorLockUpPauses()
{
    const std::array<int32_t, 9> time = {500, 1000, 2000, 4000, 6000, 8000, 10000, 15000, 20000};
    std::vector<CController::ComboboxItem> items =
        prefsettings::numberItems({time[0]}, CApplication::translate("CC_msecond"));
    const CString seconds = CApplication::translate("CC_second_s");
    for (size_t i = 1; i < time.size(); ++i)
        items.emplace_back(time[i], CString("%1 %2").arg(CString::fromNumber(time[i] / 1000)).arg(seconds));
    return items;
}

} // namespace

class CCntPrefCanonPrivate : public CPrefPagePrivate<CCntPrefCanon::ControlType>
{
public:
    void updateUI()
    {
        CSettings settings(false);
        fillUI();
        for (const Control& control : kControls) {
            setStoredChoice(control.type, prefsettings::readInt(settings, control.key, control.fallback), control.fallback);
            showCurrent(control.type);
        }
    }

    void onAccept()
    {
        CSettings settings(false);
        for (const Control& control : kControls)
            settings.setValue(control.key, ZQVariant(int(currentItem(control.type))));
    }

    void resetSettings()
    {
        for (const Control& control : kControls)
            setCurrentItem(control.type, control.fallback);
        for (const Control& control : kControls)
            showCurrent(control.type);
    }

private:
    void fillUI()
    {
        using prefsettings::numberItems;
        clearControls();
        fillTranslatedCombo(CCntPrefCanon::ctStepSize, {"ALS_SMALL", "ALS_LARGE"});
        fillCombo(CCntPrefCanon::ctFocusStepPause, numberItems(focusStepPauses(), CApplication::translate("CC_msecond")));
        fillCombo(CCntPrefCanon::ctAutoFocusPause,
                  numberItems({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, CApplication::translate("CC_second_s")));
        fillCombo(CCntPrefCanon::ctMirrorLockUpPause, mirrorLockUpPauses());
        fillTranslatedCombo(CCntPrefCanon::ctLvKeepLCDOn, {"text_no", "text_yes"});
    }
};

CCntPrefCanon::CCntPrefCanon() : CController(std::make_shared<CCntPrefCanonPrivate>()) {}

CCntPrefCanonPrivate& CCntPrefCanon::p() const
{
    return *privateAs<CCntPrefCanonPrivate>();
}

void CCntPrefCanon::updateUI() { p().updateUI(); }
void CCntPrefCanon::onAccept() { p().onAccept(); }
void CCntPrefCanon::resetSettings() { p().resetSettings(); }
void CCntPrefCanon::setCurrentItem(ControlType type, int id) { p().setCurrentItem(type, id); }

CSignal<CCntPrefCanon::ControlType, CString, int>& CCntPrefCanon::signalAddCBItem() { return p().m_signalAddCBItem; }
CSignal<CCntPrefCanon::ControlType>& CCntPrefCanon::signalClearCB() { return p().m_signalClearCB; }
CSignal<CCntPrefCanon::ControlType, int>& CCntPrefCanon::signalSetCurrentItem() { return p().m_signalSetCurrentItem; }
