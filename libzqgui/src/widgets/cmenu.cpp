#include "widgets/cmenu.h"

#include "2d/cdraw2d.h"
#include "events/cpaintevent.h"
#include "render/cgraphiccontext.h"

#include <cmath>

namespace {

// The look of an entry whose settings say nothing.
constexpr const char* kMenuDefaultFontStyle = "Regular";
constexpr const char* kMenuDefaultItemColor = "0.8;0.8;0.8;1.0";
constexpr const char* kMenuDefaultItemSelectedColor = "0.8;0.8;0.8;1.0";
constexpr const char* kMenuDefaultItemBackground = "0.0;0.0;0.0;0.0";
constexpr const char* kMenuDefaultItemSelectedBackground = "0.3;0.3;0.3;1.0";
constexpr const char* kMenuDefaultItemDisabledColor = "0.3;0.3;0.3;1.0";
constexpr const char* kMenuDefaultItemDisabledBackground = "0.0;0.0;0.0;0.0";

CColorf menuColorSetting(const CMenuItem& item, const char* key, const char* defaultValue)
{
    return CSettingsUi::value2Color(item.valueFromSettings(key, ZQVariant(defaultValue)));
}

} // namespace

// ---------------------------------------------------------------------------------------
// CMenuItem

CMenuItem::CMenuItem(const CString& text) : m_text(text) {}

CMenuItem::~CMenuItem() = default;

std::shared_ptr<CMenuItem> CMenuItem::makeItem(const CString& text, unsigned int id)
{
    auto item = std::make_shared<CMenuItem>(text);
    item->calcSize();
    item->m_id = id;
    return item;
}

void CMenuItem::setText(const CString& text)
{
    m_text = text;
    calcSize();
}

void CMenuItem::setParent(const std::shared_ptr<CMenu>& menu)
{
    m_parent = menu;
    makeDataFromParams();
}

void CMenuItem::setSettings(const CSettingsUi& settings)
{
    if (&settings != &m_settings)
        m_settings = settings;
    makeDataFromParams();
}

ZQVariant CMenuItem::valueFromSettings(const CString& key, const ZQVariant& defaultValue) const
{
    if (m_settings.existValue(key))
        return m_settings.value(key, defaultValue);
    if (const std::shared_ptr<CMenu> menu = m_parent.lock())
        return menu->settingsUi().value(key, defaultValue);
    return defaultValue;
}

CColorf CMenuItem::drawnFillColor() const
{
    if (!m_enabled)
        return m_disabledBackgroundColor;
    return m_selected ? m_selectedBackgroundColor : m_backgroundColor;
}

CColorf CMenuItem::drawnTextColor() const
{
    if (!m_enabled)
        return m_disabledTextColor;
    return m_selected ? m_selectedTextColor : m_textColor;
}

bool CMenuItem::isClickable() const
{
    return m_enabled;
}

CFont CMenuItem::drawingFont(const CMenu& menu) const
{
    return m_font.isValid() ? m_font : menu.font();
}

void CMenuItem::onDraw(CPaintEvent* event)
{
    if (!event)
        return;
    const std::shared_ptr<CMenu> menu = m_parent.lock();
    if (!menu)
        return;
    const CFont font = drawingFont(*menu);
    CGraphicContext& gc = event->gc();
    CDraw2D::fillRect(gc, 0.0f, 0.0f, float(event->geometry().width()), float(m_itemHeight), drawnFillColor(),
                      nullptr);
    font.drawText(gc, m_text, 20.0f * m_density, float(m_itemHeight / 2 - m_textHeight / 2), drawnTextColor());
}

void CMenuItem::onSettingsChanged(float density)
{
    m_density = density;
    makeDataFromParams();
}

void CMenuItem::onResetAllObjects()
{
    m_font.onResetAllObjects();
}

void CMenuItem::onShow()
{
    m_signalBeforeShow.invoke();
}

void CMenuItem::onClick()
{
    m_signalItemClicked.invoke();
    // A copy: a connected function may replace the callback while it runs.
    const CCallback<> callback = m_callbackItemClicked;
    callback.invoke();
}

void CMenuItem::onMouseEnter()
{
    m_selected = true;
}

void CMenuItem::onMouseLeave()
{
    m_selected = false;
}

void CMenuItem::makeDataFromParams()
{
    // The font comes from the entry's own settings only: the menu's stored size is the
    // menu's own.
    const CString style = m_settings.value("menu_fontStyle", ZQVariant(kMenuDefaultFontStyle)).toString();
    const int height = m_settings.value("menu_fontSize", ZQVariant(int(14.0f * m_density))).toInt32();
    m_font = CFont(style, height);
    m_textColor = menuColorSetting(*this, "menu_colorItem", kMenuDefaultItemColor);
    m_selectedTextColor = menuColorSetting(*this, "menu_colorItemSelected", kMenuDefaultItemSelectedColor);
    m_backgroundColor = menuColorSetting(*this, "menu_colorItemBackground", kMenuDefaultItemBackground);
    m_selectedBackgroundColor = menuColorSetting(*this, "menu_colorItemSelectedBackground", kMenuDefaultItemSelectedBackground);
    m_disabledTextColor = menuColorSetting(*this, "menu_colorItemDisable", kMenuDefaultItemDisabledColor);
    // No settings key changes the disabled entry's fill.
    m_disabledBackgroundColor = CSettingsUi::value2Color(ZQVariant(kMenuDefaultItemDisabledBackground));
    calcSize();
}

void CMenuItem::calcSize()
{
    const std::shared_ptr<CMenu> menu = m_parent.lock();
    if (!menu)
        return;
    const CSizex<int> text = drawingFont(*menu).textSize(m_text);
    m_textWidth = text.width();
    m_textHeight = text.height();
    m_itemWidth = int(25.0f * m_density + float(m_textWidth));
    m_itemHeight = m_textHeight + (40 * m_textHeight) / 100;
}

// ---------------------------------------------------------------------------------------
// CMenuDelimiter

CMenuDelimiter::CMenuDelimiter() : CMenuItem(CString())
{
    calcSize();
}

bool CMenuDelimiter::isClickable() const
{
    return false;
}

void CMenuDelimiter::onDraw(CPaintEvent* event)
{
    if (!event)
        return;
    CDraw2D::fillRect(event->gc(), 0.0f, 0.0f, float(event->geometry().width()), float(m_itemHeight),
                      CColorf(0.5f, 0.5f, 0.5f, 0.8f), nullptr);
}

void CMenuDelimiter::onClick() {}
void CMenuDelimiter::onMouseEnter() {}
void CMenuDelimiter::onMouseLeave() {}
void CMenuDelimiter::makeDataFromParams() {}

void CMenuDelimiter::calcSize()
{
    m_itemWidth = 1;
    m_itemHeight = 3;
}

// ---------------------------------------------------------------------------------------
// CMenu

CMenu::CMenu()
{
    CSettingsUi settings;
    settings.setValue("menu_fontStyle", ZQVariant("Regular"));
    settings.setValue("menu_fontSize", ZQVariant(14));
    settings.setValue("menu_color", ZQVariant("20.0/255.0;20.0/255.0;20.0/255.0;1.0"));
    setSettings(settings);
}

CMenu::~CMenu() = default;

void CMenu::setSettings(const CSettingsUi& settings)
{
    if (&settings != &m_settings)
        m_settings = settings;
    // Entries first: one that falls back to the menu font measures with the font of before.
    for (size_t i = 0; i < m_items.size(); ++i)
        m_items[i]->onSettingsChanged(m_density);
    makeDataFromParams();
}

void CMenu::makeDataFromParams()
{
    const CString style = m_settings.value("menu_fontStyle", ZQVariant(kMenuDefaultFontStyle)).toString();
    const int height = m_settings.value("menu_fontSize", ZQVariant(int(std::lround(10.0f * m_density)))).toInt32();
    m_font = CFont(style, height);
    m_backgroundColor = CSettingsUi::value2Color(m_settings.value("menu_color", ZQVariant("0.0;0.0;0.0;1.0")));
}

void CMenu::addItem(const std::shared_ptr<CMenuItem>& item)
{
    if (!item)
        return;
    item->setParent(shared_from_this_nothrow());
    m_items.push_back(item);
}

void CMenu::addDelimiter()
{
    m_items.push_back(std::make_shared<CMenuDelimiter>());
}

std::shared_ptr<CMenuItem> CMenu::item(size_t index) const
{
    return index < m_items.size() ? m_items[index] : nullptr;
}

void CMenu::onResetAllObjects()
{
    for (size_t i = 0; i < m_items.size(); ++i)
        m_items[i]->onResetAllObjects();
    m_font.onResetAllObjects();
}

void CMenu::onScreenDensityChanged(float density)
{
    m_density = density;
    makeDataFromParams();
    for (size_t i = 0; i < m_items.size(); ++i)
        m_items[i]->onSettingsChanged(density);
}
