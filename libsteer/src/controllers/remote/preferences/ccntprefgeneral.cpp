#include "controllers/remote/preferences/ccntprefgeneral.h"

#include "common/ccolor.h"
#include "controllers/remote/preferences/cprefpage.h"
#include "core/capplication.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"

#include <algorithm>
#include <array>

namespace {

constexpr const char* kSource = "src/controllers/remote/preferences/ccntprefgeneral";

constexpr const char* kLanguage = "Language";
constexpr const char* kLiveViewDisplay = "Preferences/General/LiveViewDisplay";
constexpr const char* kDFColor = "Preferences/General/DFColor";
constexpr int32_t kMinTransparency = 0;
constexpr int32_t kMaxTransparency = 100;

using Page = CCntPrefGeneral;

// One integer control: its key and its default. The flips are bools kept as 0 and 1.
struct IntControl
{
    Page::ControlType type;
    const char* key;
    int32_t fallback;
    bool isBool;
};

// In the order the page reads them (the colour, 10, is read on its own in between).
const std::array<IntControl, 14> kIntControls = {{
    {Page::ctPreviewPause, "Preferences/General/PreviewPause", 5, false},
    {Page::ctReviewTime, "Preferences/General/ReviewTime", 4, false},
    {Page::ctLiveViewDisplay, kLiveViewDisplay, 1, false},
    {Page::ctLiveViewRotation, "Preferences/General/LiveViewRotation", 1, false},
    {Page::ctFlipHorizontally, "Preferences/General/FlipHorizontally", 0, true},
    {Page::ctFlipVertically, "Preferences/General/FlipVertically", 0, true},
    {Page::ctBackColor, "Preferences/General/BackColor", 18, false},
    {Page::ctDFSensitivity, "Preferences/General/DFSensitivity", 1, false},
    {Page::ctGrid, "Preferences/General/Grid", 0, false},
    {Page::ctLiveViewAveraging, "Preferences/General/LiveViewAveraging", 0, false},
    {Page::ctStartLvOnStartup, "Preferences/General/StartLvOnStartup", 1, false},
    {Page::ctOrientation, "Preferences/General/Orientation", 1, false},
    {Page::ctHistoTransparency, "Preferences/General/HistoTransparency", 90, false},
    {Page::ctLvBrightnessBoost, "Preferences/General/LvBrightnessBoost", 0, false},
}};

constexpr float kHalf = 127.0f / 255.0f;

} // namespace

class CCntPrefGeneralPrivate : public CPrefPagePrivate<CCntPrefGeneral::ControlType>
{
public:
    using Type = CCntPrefGeneral::ControlType;

    CCntPrefGeneralPrivate()
        : m_dfColors{{{1, 0, 0, 1},
                      {1, kHalf, 0, 1},
                      {1, 1, 0, 1},
                      {kHalf, 1, 0, 1},
                      {0, 1, 0, 1},
                      {0, 1, kHalf, 1},
                      {0, 1, 1, 1},
                      {0, kHalf, 1, 1},
                      {0, 0, 1, 1},
                      {kHalf, 0, 1, 1},
                      {1, 0, 1, 1},
                      {1, 0, kHalf, 1}}}
    {
    }

    CSignal<Type, int> m_signalNumericValueChanged;

    void updateUi();
    void onAccept();
    void resetSettings();
    bool setCurrentNumericValue(Type type, int value);

private:
    void fillControls();
    void fillLanguages();
    // The position of `color` in the list; the default's for a colour not in it.
    size_t focusDetectColorIndex(const CColorf& color) const;
    size_t defaultFocusDetectColorIndex() const { return 8; }
    void showAll();

    // The focus-detection highlight colours; the settings store the colour's text form.
    const std::array<CColorf, 12> m_dfColors;
};

size_t CCntPrefGeneralPrivate::focusDetectColorIndex(const CColorf& color) const
{
    const auto it = std::find(m_dfColors.begin(), m_dfColors.end(), color);
    if (it == m_dfColors.end()) {
        Logger() << QR_LOG_FUNCTION
                 << "No highlight colour" << color.toString() << "; blue is used";
        return defaultFocusDetectColorIndex();
    }
    return size_t(it - m_dfColors.begin());
}

void CCntPrefGeneralPrivate::fillLanguages()
{
    m_signalClearCB.invoke(CCntPrefGeneral::ctLanguage);
    CApplication* app = cApp();
    if (!app) {
        triggerAssertion("app != nullptr", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    struct Lang
    {
        CString name;
        CString id;
        int32_t index;
    };
    const std::vector<CApplication::Translation>& translations = app->translations();
    std::vector<Lang> languages;
    for (size_t i = 0; i < translations.size(); ++i)
        languages.push_back({translations[i].name, translations[i].id, int32_t(i)});
    std::stable_sort(languages.begin(), languages.end(), [](const Lang& a, const Lang& b) { return a.name < b.name; });
    // The last index stands for the operating system's language and is listed first.
    languages.insert(languages.begin(), Lang{CApplication::translate("CC_LANG_OS_DEFAULT"), CApplication::defaultLanguageId(),
                                             int32_t(translations.size())});

    const CString stored = prefsettings::readText(CSettings(false), kLanguage, CApplication::defaultLanguageId());
    CController::ControlState& state = m_controlState[CCntPrefGeneral::ctLanguage];
    for (const Lang& language : languages) {
        state.comboboxItems.emplace_back(language.index, language.name);
        m_signalAddCBItem.invoke(CCntPrefGeneral::ctLanguage, language.name, int(language.index));
        if (language.id == stored)
            m_signalSetCurrentItem.invoke(CCntPrefGeneral::ctLanguage, int(language.index));
    }
}

void CCntPrefGeneralPrivate::fillControls()
{
    using prefsettings::numberItems;
    using prefsettings::translatedItems;
    clearControls();
    fillLanguages();
    if (!cApp())
        return;
    const CString seconds = CApplication::translate("CC_second_s");
    fillCombo(CCntPrefGeneral::ctPreviewPause, numberItems({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 99}, seconds));
    std::vector<CController::ComboboxItem> review = numberItems({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 99}, seconds);
    review.insert(review.begin(), CController::ComboboxItem(0, CApplication::translate("ALS_DISABLED")));
    fillCombo(CCntPrefGeneral::ctReviewTime, review);
    std::vector<CController::ComboboxItem> display = translatedItems({"CC_LiveView_item0"});
    display.emplace_back(1, CApplication::translate("CC_LiveView_item2"));
    fillCombo(CCntPrefGeneral::ctLiveViewDisplay, display);
    fillTranslatedCombo(CCntPrefGeneral::ctLiveViewRotation,
                        {"CC_PreviewRotation_item0", "CC_PreviewRotation_item1", "CC_PreviewRotation_item2",
                         "CC_PreviewRotation_item3", "CC_PreviewRotation_item4"});
    fillTranslatedCombo(CCntPrefGeneral::ctFlipHorizontally, {"text_no", "text_yes"});
    fillTranslatedCombo(CCntPrefGeneral::ctFlipVertically, {"text_no", "text_yes"});
    fillCombo(CCntPrefGeneral::ctBackColor, numberItems({18, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, CString("%")));
    fillTranslatedCombo(CCntPrefGeneral::ctDFSensitivity, {"CC_SENSITIVITY_HIGHT", "CC_SENSITIVITY_AVERAGE",
                                                            "CC_SENSITIVITY_LOW", "CC_SENSITIVITY_ADAPTIVE"});
    std::vector<CController::ComboboxItem> colors;
    for (const CColorf& color : m_dfColors)
        colors.emplace_back(int32_t(colors.size()), color.toString());
    fillCombo(CCntPrefGeneral::ctDFColor, colors);
    fillTranslatedCombo(CCntPrefGeneral::ctGrid, {"text_no", "3x3", "5x5", "10x10"});
    fillTranslatedCombo(CCntPrefGeneral::ctLiveViewAveraging,
                        {"ALS_DISABLED", "CC_LiveViewAveraging_moderate", "CC_LiveViewAveraging_normal",
                         "CC_LiveViewAveraging_strong"});
    fillTranslatedCombo(CCntPrefGeneral::ctStartLvOnStartup, {"text_no", "text_yes"});
    fillTranslatedCombo(CCntPrefGeneral::ctOrientation,
                        {"ALS_AUTOMATIC", "CC_Orientation_Landscape", "CC_Orientation_Portrait"});
    fillTranslatedCombo(CCntPrefGeneral::ctLvBrightnessBoost, {"ALS_DISABLED", "1 EV", "2 EV", "3 EV", "4 EV", "5 EV"});
}

void CCntPrefGeneralPrivate::updateUi()
{
    using namespace prefsettings;
    {
        CSettings settings(false);
        // Display modes beyond the two the page offers are retired: such a file is mended at once.
        if (readInt(settings, kLiveViewDisplay, 1) >= 2)
            CSettings(false).setValue(kLiveViewDisplay, ZQVariant(1));
    }
    fillControls();

    CSettings settings(false);
    for (const IntControl& control : kIntControls) {
        const int32_t value = control.isBool ? (readBool(settings, control.key, control.fallback != 0) ? 1 : 0)
                                             : readInt(settings, control.key, control.fallback);
        if (control.type == CCntPrefGeneral::ctHistoTransparency)
            setCurrentItem(control.type, std::clamp(value, kMinTransparency, kMaxTransparency));
        else
            setStoredChoice(control.type, value, control.fallback);

        if (control.type == CCntPrefGeneral::ctDFSensitivity) {
            const CString text = readText(settings, kDFColor, CString());
            size_t index = defaultFocusDetectColorIndex();
            if (text.isEmpty())
                settings.setValue(kDFColor, ZQVariant(m_dfColors[index].toString()));
            else if (CStringList::splitString(text, ";", false, false).size() == 4)
                index = focusDetectColorIndex(CColorf::fromString(text));
            setCurrentItem(CCntPrefGeneral::ctDFColor, int(index));
        }
    }
    showAll();
}

void CCntPrefGeneralPrivate::showAll()
{
    m_signalNumericValueChanged.invoke(CCntPrefGeneral::ctHistoTransparency,
                                       int(currentItem(CCntPrefGeneral::ctHistoTransparency)));
    for (int type = CCntPrefGeneral::ctHistoTransparency; type <= CCntPrefGeneral::ctLvBrightnessBoost; ++type)
        showCurrent(Type(type));
}

void CCntPrefGeneralPrivate::onAccept()
{
    CSettings settings(false);
    for (const IntControl& control : kIntControls) {
        settings.setValue(control.key, ZQVariant(int(currentItem(control.type))));
        if (control.type == CCntPrefGeneral::ctDFSensitivity) {
            const int32_t index = currentItem(CCntPrefGeneral::ctDFColor);
            // An index outside the list (never offered by the page) stores the default colour.
            const size_t valid = index >= 0 && size_t(index) < m_dfColors.size() ? size_t(index)
                                                                                 : defaultFocusDetectColorIndex();
            settings.setValue(kDFColor, ZQVariant(m_dfColors[valid].toString()));
        }
    }

    CApplication* app = cApp();
    if (!app) {
        triggerAssertion("app", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    const int32_t index = currentItem(CCntPrefGeneral::ctLanguage);
    const int32_t count = int32_t(app->translations().size());
    if (index < 0 || index > count)
        return;
    const CString id = index == count ? CApplication::defaultLanguageId() : app->translations()[size_t(index)].id;
    if (prefsettings::readText(settings, kLanguage, CApplication::defaultLanguageId()) == id)
        return;
    settings.setValue(kLanguage, ZQVariant(id));
    if (!app->setCurrentLanguage(id))
        triggerAssertion("succ", QR_ASSERT_FUNCTION, kSource, __LINE__);
}

void CCntPrefGeneralPrivate::resetSettings()
{
    const CApplication* app = cApp();
    setCurrentItem(CCntPrefGeneral::ctLanguage, app ? int(app->translations().size()) : 0);
    for (const IntControl& control : kIntControls)
        setCurrentItem(control.type, control.fallback);
    setCurrentItem(CCntPrefGeneral::ctDFColor, int(defaultFocusDetectColorIndex()));
    showAll();
}

bool CCntPrefGeneralPrivate::setCurrentNumericValue(Type type, int value)
{
    if (type == CCntPrefGeneral::ctHistoTransparency && (value < kMinTransparency || value > kMaxTransparency)) {
        m_signalNumericValueChanged.invoke(type, value < kMinTransparency ? kMinTransparency : kMaxTransparency);
        return false;
    }
    setCurrentItem(type, value);
    return true;
}

CCntPrefGeneral::CCntPrefGeneral() : CController(std::make_shared<CCntPrefGeneralPrivate>()) {}

CCntPrefGeneralPrivate& CCntPrefGeneral::p() const
{
    return *privateAs<CCntPrefGeneralPrivate>();
}

void CCntPrefGeneral::updateUI() { p().updateUi(); }
void CCntPrefGeneral::onAccept() { p().onAccept(); }
void CCntPrefGeneral::resetSettings() { p().resetSettings(); }
void CCntPrefGeneral::setCurrentItem(ControlType type, int id) { p().setCurrentItem(type, id); }
bool CCntPrefGeneral::setCurrentNumericValue(ControlType type, int value) { return p().setCurrentNumericValue(type, value); }

void CCntPrefGeneral::showAllPrompts()
{
    CSettings settings(false);
    settings.setValue("General/PromptOpenInZendrel", ZQVariant(true));
    settings.setValue("Preferences/General/AutoBugReport", ZQVariant(false));
}

CSignal<CCntPrefGeneral::ControlType>& CCntPrefGeneral::signalClearCB() { return p().m_signalClearCB; }
CSignal<CCntPrefGeneral::ControlType, CString, int>& CCntPrefGeneral::signalAddCBItem() { return p().m_signalAddCBItem; }
CSignal<CCntPrefGeneral::ControlType, int>& CCntPrefGeneral::signalSetCurrentItem()
{
    return p().m_signalSetCurrentItem;
}
CSignal<CCntPrefGeneral::ControlType, int>& CCntPrefGeneral::signalNumericValueChanged()
{
    return p().m_signalNumericValueChanged;
}
