#include "controllers/remote/preferences/ccntprefnikon.h"

#include "controllers/remote/preferences/cprefpage.h"
#include "core/csettings.h"

namespace {

constexpr const char* kStepSize = "Preferences/General/StepSizeNikon";
constexpr const char* kEnSafeStepSize = "Preferences/General/EnSafeStepSizeNikon";
constexpr const char* kSafeStepSize = "Preferences/General/SafeStepSizeNikon";
constexpr int32_t kDefaultStepSize = 15;
constexpr int32_t kDefaultSafeStepSize = 75;

// A step of no size (or a negative one) is damage: the default stands in.
int32_t readSteps(const CSettings& settings, const char* key, int32_t fallback)
{
    const int32_t steps = prefsettings::readInt(settings, key, fallback);
    return steps >= 1 ? steps : fallback;
}

} // namespace

class CCntPrefNikonPrivate : public CPrefPagePrivate<CCntPrefNikon::ControlType>
{
public:
    using Type = CCntPrefNikon::ControlType;

    CSignal<Type, int> m_signalSetNumber;

    void updateUI()
    {
        fillControls();
        CSettings settings(false);
        setCurrentItem(CCntPrefNikon::ctStepSizeNikon, readSteps(settings, kStepSize, kDefaultStepSize));
        setCurrentItem(CCntPrefNikon::ctSafeStepSizeNikon, readSteps(settings, kSafeStepSize, kDefaultSafeStepSize));
        setCurrentItem(CCntPrefNikon::ctEnSafeStepSizeNikon, prefsettings::readBool(settings, kEnSafeStepSize, false) ? 1 : 0);
        show();
    }

    void onAccept()
    {
        CSettings settings(false);
        settings.setValue(kStepSize, ZQVariant(int(currentItem(CCntPrefNikon::ctStepSizeNikon))));
        settings.setValue(kSafeStepSize, ZQVariant(int(currentItem(CCntPrefNikon::ctSafeStepSizeNikon))));
        settings.setValue(kEnSafeStepSize, ZQVariant(int(currentItem(CCntPrefNikon::ctEnSafeStepSizeNikon))));
    }

    void resetSettings()
    {
        setCurrentItem(CCntPrefNikon::ctStepSizeNikon, kDefaultStepSize);
        setCurrentItem(CCntPrefNikon::ctSafeStepSizeNikon, kDefaultSafeStepSize);
        setCurrentItem(CCntPrefNikon::ctEnSafeStepSizeNikon, 0);
        show();
    }

private:
    // The switch's two entries go to the view only; the page keeps no list for it.
    void fillControls()
    {
        clearControls();
        m_signalClearCB.invoke(CCntPrefNikon::ctEnSafeStepSizeNikon);
        for (const CController::ComboboxItem& item : prefsettings::translatedItems({"text_no", "text_yes"}))
            m_signalAddCBItem.invoke(CCntPrefNikon::ctEnSafeStepSizeNikon, item.text, int(item.id));
    }

    void show()
    {
        m_signalSetNumber.invoke(CCntPrefNikon::ctStepSizeNikon, int(currentItem(CCntPrefNikon::ctStepSizeNikon)));
        m_signalSetNumber.invoke(CCntPrefNikon::ctSafeStepSizeNikon, int(currentItem(CCntPrefNikon::ctSafeStepSizeNikon)));
        showCurrent(CCntPrefNikon::ctEnSafeStepSizeNikon);
    }
};

CCntPrefNikon::CCntPrefNikon() : CController(std::make_shared<CCntPrefNikonPrivate>()) {}

CCntPrefNikonPrivate& CCntPrefNikon::p() const
{
    return *privateAs<CCntPrefNikonPrivate>();
}

void CCntPrefNikon::updateUI() { p().updateUI(); }
void CCntPrefNikon::onAccept() { p().onAccept(); }
void CCntPrefNikon::resetSettings() { p().resetSettings(); }
void CCntPrefNikon::setCurrentItem(ControlType type, int id) { p().setCurrentItem(type, id); }
void CCntPrefNikon::setStepSize(int steps) { p().setCurrentItem(ctStepSizeNikon, steps); }
void CCntPrefNikon::setMaxStep(int steps) { p().setCurrentItem(ctSafeStepSizeNikon, steps); }

CSignal<CCntPrefNikon::ControlType, int>& CCntPrefNikon::signalSetNumber() { return p().m_signalSetNumber; }
CSignal<CCntPrefNikon::ControlType, CString, int>& CCntPrefNikon::signalAddCBItem() { return p().m_signalAddCBItem; }
CSignal<CCntPrefNikon::ControlType>& CCntPrefNikon::signalClearCB() { return p().m_signalClearCB; }
CSignal<CCntPrefNikon::ControlType, int>& CCntPrefNikon::signalSetCurrentItem() { return p().m_signalSetCurrentItem; }
