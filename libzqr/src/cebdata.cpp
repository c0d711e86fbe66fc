#include "cebdata.h"

#include "ccamera.h"
#include "ccameraproperties.h"
#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/cprogramsettings.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace {
const char* const kEbFile = "src/cebdata";
const char* const kModeKey = "Preferences/Internal/BracketingMode";
const char* const kIntervalKey = "Preferences/Internal/ExposureBracketing/Interval";
constexpr double kLn2 = 0.6931471805599453;
} // namespace

const std::vector<CEbData::STEP>& CEbData::steps()
{
    static const std::vector<STEP> table = {
        {CString("1/3"), ZQVariant(1.0 / 3.0)}, {CString("1/2"), ZQVariant(0.5)}, {CString("1"), ZQVariant(1.0)},
        {CString("2"), ZQVariant(2.0)},         {CString("Manual"), ZQVariant(-1)},
    };
    return table;
}

CEbData::CEbData()
{
    m_bracketingMode = BracketingMode(programsettings::value(kModeKey, ZQVariant(0)).toInt32(true));
    bracketingClear();
}

CEbData::~CEbData() = default;

bool CEbData::isManualId(const ZQVariant& id)
{
    return id.isValid() && id.toInt32(false) == -1;
}

void CEbData::bracketingClear()
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_numPhotos = 0;
    m_manualExposureMode = false;
    m_manualIso = false;
    m_manualShutterSpeed = false;
    uint32_t ord = programsettings::value(kIntervalKey, ZQVariant(0u)).toUInt32(true);
    if (ord >= steps().size() || isManualId(steps()[ord].id)) {
        ord = 0;
    }
    m_step = steps()[ord].id;
    m_hasDuplicates = false;
    m_curAperture = -1;
    m_curTv = -1;
    m_curIso = -1;
    m_aperture.clear();
    m_tv.clear();
    m_iso.clear();
    m_manualData.clear();
}

int CEbData::numSteps() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return int(steps().size()) - (manualStep() ? 0 : 1);
}

CString CEbData::stepNameByOrd(int ord) const
{
    return ord >= 0 && size_t(ord) < steps().size() ? steps()[size_t(ord)].name : CString();
}

ZQVariant CEbData::stepIdByOrd(int ord)
{
    return ord >= 0 && size_t(ord) < steps().size() ? steps()[size_t(ord)].id : ZQVariant();
}

int CEbData::stepCurrentOrd() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    for (size_t k = 0; k < steps().size(); ++k) {
        if (steps()[k].id == m_step) {
            return int(k);
        }
    }
    return -1;
}

void CEbData::setStepById(const ZQVariant& id)
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (id == m_step) {
        return;
    }
    if (!isManualId(id)) {
        for (size_t k = 0; k < steps().size(); ++k) {
            if (steps()[k].id == id) {
                programsettings::setValue(kIntervalKey, ZQVariant(uint32_t(k)));
                break;
            }
        }
    }
    if (!manualStep()) {
        m_stepBeforeManual = m_step;
    } else {
        restoreFromManual();
    }
    m_step = id;
    recalcActualEvs();
    m_signalStepChanged.invoke();
}

void CEbData::restoreFromManual()
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (!manualStep()) {
        return;
    }
    m_step = m_stepBeforeManual;
    m_manualData.clear();
    recalcActualEvs();
}

bool CEbData::isEnableBracketing() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return !m_ev.empty() && m_manualExposureMode && m_manualIso && m_manualShutterSpeed;
}

int CEbData::numPhotos() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return isEnableBracketing() ? m_numPhotos : 0;
}

void CEbData::setNumPhotos(int count)
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (!isEnableBracketing()) {
        return;
    }
    m_numPhotos = count;
    restoreFromManual();
    recalcActualEvs();
    m_signalNumPhotosChanged.invoke(count);
    if (count >= 2) {
        suggestBulbIfNeeded();
    }
}

void CEbData::setBracketingMode(BracketingMode mode)
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_bracketingMode = mode;
    programsettings::setValue(kModeKey, ZQVariant(int32_t(mode)));
    updateBracketingData();
}

int32_t CEbData::nativeIndex(const std::vector<CAMPROP>& list, int ord)
{
    return ord >= 0 && size_t(ord) < list.size() ? list[size_t(ord)].nativeIndex : -1;
}

CString CEbData::nameByOrd(const std::vector<CAMPROP>& list, int ord)
{
    return ord >= 0 && size_t(ord) < list.size() ? list[size_t(ord)].name : CString();
}

int CEbData::numTv() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return int(m_tv.size());
}

CString CEbData::tvNameByOrd(int ord) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return nameByOrd(m_tv, ord);
}

int32_t CEbData::tvNativeIndexByOrd(int ord)
{
    std::lock_guard<CMutex> guard(m_mutex);
    return nativeIndex(m_tv, ord);
}

int CEbData::numIso() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return int(m_iso.size());
}

CString CEbData::isoNameByOrd(int ord) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return nameByOrd(m_iso, ord);
}

int32_t CEbData::isoNativeIndexByOrd(int ord)
{
    std::lock_guard<CMutex> guard(m_mutex);
    return nativeIndex(m_iso, ord);
}

int CEbData::numApertures() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return int(m_aperture.size());
}

CString CEbData::apertureNameByOrd(int ord) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return nameByOrd(m_aperture, ord);
}

int32_t CEbData::apertureNativeIndexByOrd(int ord)
{
    std::lock_guard<CMutex> guard(m_mutex);
    return nativeIndex(m_aperture, ord);
}

int CEbData::apertureCurrent() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_curAperture;
}

int CEbData::numEv() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return int(m_ev.size());
}

CString CEbData::evNameByOrd(int ord) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return ord >= 0 && size_t(ord) < m_ev.size() ? m_ev[size_t(ord)].name : CString();
}

CEbData::EVDATA CEbData::evByOrd(int ord) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return ord >= 0 && size_t(ord) < m_ev.size() ? m_ev[size_t(ord)] : EVDATA();
}

CEbData::EVDATA CEbData::evByShot(int shot) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (shot < 0 || shot >= numPhotos()) {
        triggerAssertion("(shot >= 0) && (shot < numPhotos())", QR_ASSERT_FUNCTION, kEbFile, __LINE__);
    }
    const std::vector<EVDATA>& list = manualStep() ? m_manualData : m_actualEv;
    if (shot < 0 || size_t(shot) >= list.size()) {
        triggerAssertion(manualStep() ? "(size_t)shot < m_manualData.size()" : "(size_t)shot < m_actualEv.size()",
                         QR_ASSERT_FUNCTION, kEbFile, __LINE__);
        // A shot outside the bracket keeps the camera's settings as they are.
        return EVDATA();
    }
    return list[size_t(shot)];
}

void CEbData::calcEv(EVDATA& e) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    auto valid = [](const std::vector<CAMPROP>& list, int ord) { return ord >= 0 && size_t(ord) < list.size(); };
    if (!valid(m_tv, m_curTv) || !valid(m_tv, e.tv) || !valid(m_iso, m_curIso) || !valid(m_iso, e.iso)) {
        return;
    }
    const double base = m_tv[size_t(m_curTv)].value * m_iso[size_t(m_curIso)].value;
    if (!(base > 0.00001)) {
        return;
    }
    const double product = m_tv[size_t(e.tv)].value * m_iso[size_t(e.iso)].value;
    // A non-positive product has no logarithm; such a setting counts as far off every target.
    e.ev = product > 0.0 ? std::log(product / base) / kLn2 : -DBL_MAX / 4;
    if (valid(m_aperture, m_curAperture) && valid(m_aperture, e.aperture)) {
        const double baseAperture = m_aperture[size_t(m_curAperture)].value;
        const double aperture = m_aperture[size_t(e.aperture)].value;
        if (!(baseAperture > 0)) {
            triggerAssertion("baseAperture > 0", QR_ASSERT_FUNCTION, kEbFile, __LINE__);
        }
        if (!(aperture > 0)) {
            triggerAssertion("aperture > 0", QR_ASSERT_FUNCTION, kEbFile, __LINE__);
        }
        if (baseAperture > 0 && aperture > 0) {
            e.ev += std::log(aperture / baseAperture) * (-2.0 / kLn2);
        }
    }
    CString text = e.ev == 0.0 ? CString("0.0") : CString::fromNumber<double>(e.ev, 1, true);
    text += CString("( ");
    text += m_tv[size_t(e.tv)].name;
    text += CString("; ");
    text += m_iso[size_t(e.iso)].name;
    text += CString(")");
    e.name = text;
}

CEbData::EVDATA CEbData::findBestStep(double target) const
{
    EVDATA best;
    double bestCost = DBL_MAX;
    const bool ascending = m_tv.size() >= 5 && m_tv[4].value > m_tv[3].value;
    for (const EVDATA& c : m_ev) {
        const double d = std::fabs(target - c.ev);
        const double dTv = std::abs(m_curTv - c.tv);
        const double dIso = std::abs(m_curIso - c.iso);
        double cost;
        switch (m_bracketingMode) {
        case bmIsoFirst:
            cost = d + 0.1 * dTv;
            break;
        case bmTimeFirst:
            cost = d + 0.1 * dIso;
            break;
        case bmSmart:
            if (target > 0) {
                const double w = size_t(m_curTv) + 1 == m_tv.size() ? 0.0 : 0.07;
                cost = d + 0.03 * dTv + w * dIso;
            } else {
                const double w = m_curIso == 0 ? 0.0 : (ascending == (c.tv < m_curTv) ? 0.1 : 0.15);
                cost = d + w * dTv;
            }
            break;
        default:
            return EVDATA();
        }
        if (cost < bestCost) {
            bestCost = cost;
            best = c;
        }
    }
    return best;
}

bool CEbData::hasNearDuplicates(const std::vector<EVDATA>& list)
{
    for (size_t a = 0; a < list.size(); ++a) {
        for (size_t b = a + 1; b < list.size(); ++b) {
            if (std::fabs(list[a].ev - list[b].ev) <= 0.01) {
                return true;
            }
        }
    }
    return false;
}

void CEbData::recalcActualEvs()
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_actualEv.clear();
    const int n = numPhotos();
    if (n <= 1) {
        m_hasDuplicates = false;
        m_signalDuplicatesChanged.invoke(false);
        return;
    }
    const double s = m_step.toDouble();
    const int c = (n - 1) / 2;
    for (int i = 0; i < n; ++i) {
        m_actualEv.push_back(findBestStep(s * double(i - c)));
    }
    m_hasDuplicates = hasNearDuplicates(m_actualEv);
    m_signalDuplicatesChanged.invoke(m_hasDuplicates);
}

void CEbData::updateBracketingData()
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_ev.clear();
    if (m_curIso == -1 || m_curTv == -1 || !m_manualExposureMode || !m_manualIso || !m_manualShutterSpeed) {
        m_actualEv.clear();
        m_signalBracketingDataChanged.invoke();
        m_signalNumPhotosChanged.invoke(0);
        return;
    }
    for (size_t j = 0; j < m_iso.size(); ++j) {
        for (size_t i = 0; i < m_tv.size(); ++i) {
            EVDATA e;
            e.tv = int32_t(i);
            e.iso = int32_t(j);
            m_ev.push_back(e);
        }
    }
    for (EVDATA& e : m_ev) {
        calcEv(e);
    }
    recalcActualEvs();
    m_signalBracketingDataChanged.invoke();
    m_signalNumPhotosChanged.invoke(m_numPhotos);
    suggestBulbIfNeeded();
}

void CEbData::fillManualModeList()
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_manualData.clear();
    if (m_actualEv.empty()) {
        recalcActualEvs();
    }
    if (size_t(std::max(m_numPhotos, 0)) != m_actualEv.size() || m_numPhotos < 0) {
        triggerAssertion("(size_t)m_numPhotos == m_actualEv.size() && m_numPhotos >= 0",
                         QR_ASSERT_FUNCTION, kEbFile, __LINE__);
    }
    const size_t n = std::min(size_t(std::max(m_numPhotos, 0)), m_actualEv.size());
    for (size_t k = 0; k < n; ++k) {
        EVDATA e = m_actualEv[k];
        e.aperture = m_curAperture;
        m_manualData.push_back(e);
    }
}

int CEbData::numManualEV() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return int(m_manualData.size());
}

CEbData::EVDATA CEbData::manualEVByOrd(int ord) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return ord >= 0 && size_t(ord) < m_manualData.size() ? m_manualData[size_t(ord)] : EVDATA();
}

void CEbData::setManualEVByOrd(size_t ord, const EVDATA& e)
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (ord >= m_manualData.size()) {
        return;
    }
    EVDATA copy = e;
    calcEv(copy);
    m_manualData[ord] = copy;
    setStepById(steps().back().id);
}

void CEbData::clearManualMode()
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_manualData.clear();
}

void CEbData::endAddManualData()
{
    bool duplicates;
    {
        std::lock_guard<CMutex> guard(m_mutex);
        m_hasDuplicates = hasNearDuplicates(m_manualData);
        duplicates = m_hasDuplicates;
    }
    m_signalDuplicatesChanged.invoke(duplicates);
}

std::vector<std::pair<CString, bool>> CEbData::bracketingInfoSimple() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    std::vector<std::pair<CString, bool>> out;
    const int n = numPhotos();
    std::vector<EVDATA> shots;
    for (int i = 0; i < n; ++i) {
        shots.push_back(evByShot(i));
    }
    for (int i = 0; i < n; ++i) {
        const EVDATA& e = shots[size_t(i)];
        bool duplicate = false;
        for (int k = 0; k < n; ++k) {
            duplicate = duplicate || (k != i && shots[size_t(k)].ev == e.ev);
        }
        if (e.tv < 0 || size_t(e.tv) >= m_tv.size() || e.iso < 0 || size_t(e.iso) >= m_iso.size()) {
            break;
        }
        CString text = CString("Ev %1 (%2 %3; %4 %5")
                           .arg(CString::fromNumber<double>(e.ev, 1, true))
                           .arg(CApplication::translate("CC_Tv_Caption"))
                           .arg(m_tv[size_t(e.tv)].name)
                           .arg(CApplication::translate("CC_ISO_Caption"))
                           .arg(m_iso[size_t(e.iso)].name);
        if (e.aperture == -1) {
            text += CString(")");
        } else if (e.aperture >= 0 && size_t(e.aperture) < m_aperture.size()) {
            text += CString("; %1 %2)")
                        .arg(CApplication::translate("CC_Av_Caption"))
                        .arg(m_aperture[size_t(e.aperture)].name);
        } else {
            break;
        }
        out.emplace_back(text, duplicate);
    }
    return out;
}

namespace {

// The shots' lines carry the camera's own value names: they are shown as text, never as markup.
CString htmlEscaped(const CString& text)
{
    std::string out;
    for (char c : text.toStdString()) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c; break;
        }
    }
    return CString(out.c_str());
}

} // namespace

CString CEbData::bracketingInfoHTML() const
{
    std::vector<std::pair<CString, bool>> entries = bracketingInfoSimple();
    for (auto& entry : entries) {
        entry.first = htmlEscaped(entry.first);
    }
    std::vector<CString> lines{CString("<HTML>"), CApplication::translate("CC_ExpBrInformation_Mess")};
    bool anyDuplicate = false;
    for (const auto& entry : entries) {
        if (entry.second) {
            anyDuplicate = true;
            CString line("<FONT COLOR='Red'>");
            line += entry.first;
            line += CString("</FONT>");
            lines.push_back(line);
        } else {
            lines.push_back(entry.first);
        }
    }
    CString html;
    for (const CString& line : lines) {
        html += line;
        html += CString("<br>\r\n");
    }
    if (anyDuplicate) {
        html += CString("<br>\r\n");
        html += CApplication::translate("CC_AVOID_DUPLICATE_EV");
        html += CString("\r\n");
    }
    return html;
}

void CEbData::suggestBulbIfNeeded() const
{
    std::shared_ptr<CDeviceListInfo> info = m_deviceListInfo.lock();
    std::shared_ptr<CCamera> cam = info ? info->camera() : nullptr;
    if (!cam || !cam->isCanon()) {
        return;
    }
    std::shared_ptr<CCameraPropBase> aeMode = cameraProperty(ptExposureMode);
    std::shared_ptr<CCameraPropBase> shutterSpeed = cameraProperty(ptShutterSpeed);
    if (!aeMode || !shutterSpeed) {
        triggerAssertion("aeMode && shutterSpeed", QR_ASSERT_FUNCTION, kEbFile, __LINE__);
        return;
    }
    bool thirtySeconds = false;
    const int n = numPhotos();
    for (int i = 0; i < n && !thirtySeconds; ++i) {
        const EVDATA e = evByShot(i);
        thirtySeconds = e.tv >= 0 && size_t(e.tv) < m_tv.size() && m_tv[size_t(e.tv)].value == 30.0;
    }
    if (!thirtySeconds) {
        return;
    }
    // The Canon exposure-mode property names its Bulb item so; in Bulb mode the hint is moot.
    if (aeMode->currentItemName() == CString("CC_RCC_AEM_BULB")) {
        return;
    }
    if (!cam->isBulbExposureDurationSet()) {
        CMessageShower::showBalloon(CString("CC_Switch_to_Bulb"), CMessageShower::mtInfo);
    }
}
