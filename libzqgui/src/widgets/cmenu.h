#pragma once
// CMenu, CMenuItem and CMenuDelimiter: the model of a popup list of entries. The menu owns
// its entries and its look settings; an entry keeps its caption, id, state and look, measures
// and draws itself, and reports a click through its signal and callback. A menu widget
// (cmenuwidget.h) shows the model; all work on menus runs on the GUI thread.

#include "callback/callback.h"
#include "common/ccolor.h"
#include "common/csettingsui.h"
#include "core/zqvariant.h"
#include "font/cfont.h"
#include "math/size.h"
#include "text/cstring.h"

#include <cstdint>
#include <memory>
#include <vector>

class CMenu;
class CPaintEvent;
class CWidget;

class CMenuItem
{
public:
    explicit CMenuItem(const CString& text);
    virtual ~CMenuItem();
    CMenuItem(const CMenuItem&) = delete;
    CMenuItem& operator=(const CMenuItem&) = delete;

    // A new entry with that caption and id; its look and size follow once it has a menu.
    static std::shared_ptr<CMenuItem> makeItem(const CString& text, unsigned int id);

    unsigned int id() const { return m_id; }
    void setText(const CString& text);
    CString text() const { return m_text; }

    // Stores the menu weakly and computes the look and size from the settings.
    void setParent(const std::shared_ptr<CMenu>& menu);
    std::shared_ptr<CMenu> menu() const { return m_parent.lock(); }

    CSizex<int> itemSize() const { return CSizex<int>(m_itemWidth, m_itemHeight); }
    CSizex<int> textSize() const { return CSizex<int>(m_textWidth, m_textHeight); }
    float densityFactor() const { return m_density; }
    CFont font() const { return m_font; }

    // The entry's own look settings, which win over its menu's.
    void setSettings(const CSettingsUi& settings);
    CSettingsUi settings() const { return m_settings; }
    // The entry's own value of `key`, else its live menu's, else `defaultValue`.
    ZQVariant valueFromSettings(const CString& key, const ZQVariant& defaultValue) const;

    void setSelected(bool selected) { m_selected = selected; }
    bool selected() const { return m_selected; }
    // Neither requests a redraw.
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool enabled() const { return m_enabled; }

    CColorf textColor() const { return m_textColor; }
    CColorf selectedTextColor() const { return m_selectedTextColor; }
    CColorf backgroundColor() const { return m_backgroundColor; }
    CColorf selectedBackgroundColor() const { return m_selectedBackgroundColor; }
    CColorf disabledTextColor() const { return m_disabledTextColor; }
    CColorf disabledBackgroundColor() const { return m_disabledBackgroundColor; }
    // The fill and text colours the entry draws with in its present state.
    CColorf drawnFillColor() const;
    CColorf drawnTextColor() const;

    CSignal<>& signalItemClicked() { return m_signalItemClicked; }
    CSignal<>& signalBeforeShow() { return m_signalBeforeShow; }
    // Runs after the item-clicked signal; it replaces the previous one.
    void setCallbackItemClicked(const CCallback<>& callback) { m_callbackItemClicked = callback; }

    virtual bool isClickable() const;
    // Draws the entry with its top-left corner at the origin, as wide as the event's rectangle.
    virtual void onDraw(CPaintEvent* event);
    virtual void onSettingsChanged(float density);
    virtual void onResetAllObjects();
    // Emits the before-show signal: the menu is about to be shown.
    virtual void onShow();
    // Emits the item-clicked signal, then invokes the callback.
    virtual void onClick();
    virtual void onMouseEnter();
    virtual void onMouseLeave();
    // Recomputes font, colours and size from the settings.
    virtual void makeDataFromParams();
    // Measures the caption with the entry's font (the menu's while its own is not valid);
    // nothing happens without a live menu.
    virtual void calcSize();

protected:
    // The font the entry measures and draws with.
    CFont drawingFont(const CMenu& menu) const;

    std::weak_ptr<CMenu> m_parent;
    CString m_text;
    int m_textWidth = 0;
    int m_textHeight = 0;
    int m_itemWidth = 0;
    int m_itemHeight = 0;
    bool m_selected = false;
    bool m_enabled = true;
    CSettingsUi m_settings;
    float m_density = 1.0f;
    unsigned int m_id = 0xFFFFFFFFu;
    CFont m_font;
    CColorf m_textColor;
    CColorf m_selectedTextColor;
    CColorf m_backgroundColor;
    CColorf m_selectedBackgroundColor;
    CColorf m_disabledTextColor;
    CColorf m_disabledBackgroundColor;
    CSignal<> m_signalItemClicked;
    CSignal<> m_signalBeforeShow;
    CCallback<> m_callbackItemClicked;
};

// A thin line between entries: never clickable, 3 pixels high, drawn without a menu too.
class CMenuDelimiter : public CMenuItem
{
public:
    CMenuDelimiter();

    bool isClickable() const override;
    void onDraw(CPaintEvent* event) override;
    void onClick() override;
    void onMouseEnter() override;
    void onMouseLeave() override;
    void makeDataFromParams() override;
    void calcSize() override;
};

class CMenu : public enable_shared_from_this_nothrow<CMenu>
{
public:
    CMenu();
    virtual ~CMenu();
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    // Replaces the settings, updates every entry with the menu's density, then the menu's
    // own font and colour.
    void setSettings(const CSettingsUi& settings);
    CSettingsUi settingsUi() const { return m_settings; }
    CFont font() const { return m_font; }
    CColorf backgroundColor() const { return m_backgroundColor; }
    float densityFactor() const { return m_density; }
    void makeDataFromParams();

    // A null entry is ignored. A menu only grows: entries are never removed.
    void addItem(const std::shared_ptr<CMenuItem>& item);
    void addDelimiter();
    size_t numItems() const { return m_items.size(); }
    // Null when the index is not below numItems().
    std::shared_ptr<CMenuItem> item(size_t index) const;

    void onResetAllObjects();
    void onScreenDensityChanged(float density);

    // A new menu widget showing this menu, sized to its entries.
    std::shared_ptr<CWidget> makeMenuWidget() const;

private:
    std::vector<std::shared_ptr<CMenuItem>> m_items;
    CFont m_font;
    CSettingsUi m_settings;
    float m_density = 1.0f;
    CColorf m_backgroundColor;
};
