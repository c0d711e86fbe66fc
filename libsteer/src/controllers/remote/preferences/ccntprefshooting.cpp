#include "controllers/remote/preferences/ccntprefshooting.h"

#include "controllers/remote/preferences/cprefpage.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/assertfunction.h"

#include <algorithm>
#include <array>

namespace {

constexpr const char* kSource = "src/controllers/remote/preferences/ccntprefshooting";

using Page = CCntPrefShooting;

struct Control
{
    Page::ControlType type;
    const char* key;
    int32_t fallback;
    // The smallest value that makes sense; a stored value below it is damage. Switches
    // and choices are checked against their entries instead.
    int32_t minimum;
    bool isSwitch;
};

// In the order the page reads, shows and writes them.
const std::array<Control, 8> kControls = {{
    {Page::ctFlashPause, "Preferences/General/FlashPause", 0, 0, false},
    {Page::ctMediumStepSize, "Preferences/General/MediumStepSize", 5, 1, false},
    {Page::ctBigStepSize, "Preferences/General/BigStepSize", 25, 1, false},
    {Page::ctHugeStepSize, "Preferences/General/HugeStepSize", 50, 1, false},
    {Page::ctUseLvForShooting, "Preferences/Canon/UseLvForShooting", 1, 0, true},
    {Page::ctDisableLvAfterShooting, "Preferences/Shooting/DisableLvAfterShooting", 0, 0, true},
    {Page::ctPreviewQuality, "Preferences/Shooting/PreviewQuality", 0, 0, false},
    {Page::ctCustomExposure, "Preferences/Shooting/CustomExposure", 180, 1, false},
}};

bool isCombo(Page::ControlType type)
{
    return type >= Page::ctPreviewQuality;
}

} // namespace

class CCntPrefShootingPrivate : public CPrefPagePrivate<CCntPrefShooting::ControlType>
{
public:
    using Type = CCntPrefShooting::ControlType;

    CSignal<Type, int> m_signalSetNumber;

    void updateUI();
    void onAccept();
    void resetSettings();
    void numberChanged(Type type, int value);

private:
    void fillControls();
    void show(Type type);
};

void CCntPrefShootingPrivate::fillControls()
{
    clearControls();
    fillTranslatedCombo(CCntPrefShooting::ctPreviewQuality, {"ALS_VERY_LOW_DETAILS", "ALS_HIGH_DETAILS"});
    fillTranslatedCombo(CCntPrefShooting::ctUseLvForShooting, {"text_no", "text_yes"});
    fillTranslatedCombo(CCntPrefShooting::ctDisableLvAfterShooting, {"text_no", "text_yes"});
}

void CCntPrefShootingPrivate::show(Type type)
{
    if (isCombo(type))
        showCurrent(type);
    else
        m_signalSetNumber.invoke(type, int(currentItem(type)));
}

void CCntPrefShootingPrivate::updateUI()
{
    using namespace prefsettings;
    CSettings settings(false);
    fillControls();
    for (const Control& control : kControls) {
        if (control.isSwitch) {
            // Stored as a bool by older files and as 0 or 1 by this page.
            setStoredChoice(control.type, readBool(settings, control.key, control.fallback != 0) ? 1 : 0, control.fallback);
        } else if (isCombo(control.type)) {
            setStoredChoice(control.type, readInt(settings, control.key, control.fallback), control.fallback);
        } else {
            const int32_t value = readInt(settings, control.key, control.fallback);
            setCurrentItem(control.type, value >= control.minimum ? value : control.fallback);
        }
        show(control.type);
    }
}

void CCntPrefShootingPrivate::onAccept()
{
    CSettings settings(false);
    for (const Control& control : kControls)
        settings.setValue(control.key, ZQVariant(int(currentItem(control.type))));
}

void CCntPrefShootingPrivate::numberChanged(Type type, int value)
{
    if (type < CCntPrefShooting::ctFlashPause || type > CCntPrefShooting::ctDisableLvAfterShooting) {
        triggerAssertion("false", QR_ASSERT_FUNCTION, kSource,
                         __LINE__);
        return;
    }
    setCurrentItem(type, value);
}

void CCntPrefShootingPrivate::resetSettings()
{
    for (const Control& control : kControls)
        setCurrentItem(control.type, control.fallback);
    for (int type = CCntPrefShooting::ctFlashPause; type <= CCntPrefShooting::ctDisableLvAfterShooting; ++type)
        show(Type(type));
}

bool CCntPrefShooting::liveViewOffAfterShooting()
{
    const Control& control = *std::find_if(kControls.begin(), kControls.end(),
                                           [](const Control& c) { return c.type == ctDisableLvAfterShooting; });
    return CSettings(false).value(control.key, ZQVariant(control.fallback != 0)).toBool(false);
}

CCntPrefShooting::CCntPrefShooting() : CController(std::make_shared<CCntPrefShootingPrivate>()) {}

CCntPrefShootingPrivate& CCntPrefShooting::p() const
{
    return *privateAs<CCntPrefShootingPrivate>();
}

void CCntPrefShooting::updateUI() { p().updateUI(); }
void CCntPrefShooting::onAccept() { p().onAccept(); }
void CCntPrefShooting::resetSettings() { p().resetSettings(); }
void CCntPrefShooting::setCurrentItem(ControlType type, int id) { p().setCurrentItem(type, id); }
void CCntPrefShooting::numberChanged(ControlType type, int value) { p().numberChanged(type, value); }

CSignal<CCntPrefShooting::ControlType, CString, int>& CCntPrefShooting::signalAddCBItem() { return p().m_signalAddCBItem; }
CSignal<CCntPrefShooting::ControlType>& CCntPrefShooting::signalClearCB() { return p().m_signalClearCB; }
CSignal<CCntPrefShooting::ControlType, int>& CCntPrefShooting::signalSetCurrentItem()
{
    return p().m_signalSetCurrentItem;
}
CSignal<CCntPrefShooting::ControlType, int>& CCntPrefShooting::signalSetNumber() { return p().m_signalSetNumber; }
