#pragma once
// What the three rail pages share: the step length shown in a unit the user picks, the
// pause and yes/no items, the rail's picture and the link to the help page on rails.
//
// The step length is kept as the value the user typed (or the settings held) in the unit it
// was given in; every other unit only shows a conversion of it. Switching units back and
// forth therefore never drifts, and choosing the unit already shown changes nothing.

#include <QString>

#include <vector>

class QComboBox;
class QDoubleSpinBox;
class QImage;
class QPainter;
class QWidget;

class RailStepSize
{
public:
    struct Unit
    {
        double perUnit;  // base units (microsteps, micrometres) in one of this unit
        int decimals;    // decimals the box shows in this unit
    };

    explicit RailStepSize(std::vector<Unit> units);
    // The box that shows the length and in which the user types it.
    void attach(QDoubleSpinBox* box);

    // Shows a stored value in its stored unit, without conversion; an unknown unit leaves
    // the box in the unit shown before.
    void load(double value, int unit);
    // Shows the length in another unit; the same unit or an unknown one changes nothing.
    void showIn(int unit);
    // The length in the unit shown, to nine significant digits: what the settings get.
    double valueInShownUnit() const;
    int shownUnit() const { return m_shownUnit; }

private:
    void edited(double value);
    void show();

    QDoubleSpinBox* m_box = nullptr;
    std::vector<Unit> m_units;
    double m_value = 0.0; // in m_valueUnit
    int m_valueUnit = 0;
    int m_shownUnit = 0;
    bool m_showing = false;
};

class CSettings;

namespace railpage {

// Shows the stored step length in its stored unit, without conversion; a unit the page
// does not know reads as the first.
void loadStep(const CSettings& settings, const char* sizeKey, double sizeDefault, const char* typeKey,
              QComboBox* typeBox, RailStepSize& step);
// Selects the pause item of these seconds; none matching leaves the selection.
void selectPause(QComboBox* box, int seconds);

// Eleven pause items, 0 to 10 seconds, each with its seconds as id; the texts only are
// replaced when the box has them already.
void fillPauseItems(QComboBox* box);
// Items with the translations of `keys`, by row; the texts only are replaced when the box
// has them already.
void fillTextItems(QComboBox* box, std::initializer_list<const char*> keys);
// Draws the rail's picture 300 pixels wide (or high) near the bottom of the page.
void paintPicture(QPainter& painter, const QImage& picture, const QWidget& page);
// The help page on rails.
QString helpUrl();
void openHelp();

} // namespace railpage
