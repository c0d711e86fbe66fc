// The connection thread of a server-list entry.
#include "network/cserverlistinfo_p.h"

#include <chrono>
#include <vector>

#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/zqerrors.h"
#include "core/logfunction.h"
#include "network/cnikonprofileslist.h"
#include "server/cserver.h"
#include "socket/csocketname.h"
#include "transports/cptpiptransport.h"
#include "wft/cwft.h"

namespace {

constexpr unsigned short kDefaultServerPort = 4316;
std::atomic<int> g_confirmationTimeLimitMs{15000};

} // namespace

void CServerListInfo::setConfirmationTimeLimitMs(int ms) { g_confirmationTimeLimitMs = ms > 0 ? ms : 1; }
int CServerListInfo::confirmationTimeLimitMs() { return g_confirmationTimeLimitMs; }

CServerListInfoPrivate::CServerListInfoPrivate() = default;

CServerListInfoPrivate::~CServerListInfoPrivate()
{
    stop();
    disconnectFromRemoteServer();
    // The client's and the camera's threads must not reach this entry once its members
    // start going.
    m_slotDeviceStopped = CSlot();
    m_slotFinishConnecting = CSlot();
    m_slotAutorizationFailed = CSlot();
    m_slotClientDisconnected = CSlot();
}

void CServerListInfoPrivate::wake()
{
    {
        std::lock_guard<std::mutex> lock(m_waitMutex);
    }
    m_waitCondition.notify_all();
}

int CServerListInfoPrivate::connect(const std::shared_ptr<CServerList>& list, bool wait)
{
    if (!list) {
        return ZQ_ERR_ARGUMENT;
    }
    if (m_connecting.exchange(true)) {
        return ZQ_ERR_STATE;
    }
    m_serverList = list;
    return startRun(true, wait);
}

int CServerListInfoPrivate::disconnect(bool wait)
{
    if (m_connecting.exchange(true)) {
        return ZQ_ERR_STATE;
    }
    return startRun(false, wait);
}

int CServerListInfoPrivate::startRun(bool connectRequest, bool wait)
{
    m_connectRequest = connectRequest;
    m_waitAborted = false;
    m_stopping = false;
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        if (m_thread.joinable()) {
            m_thread.join();
        }
        m_thread = std::thread([this] { runThread(); });
    }
    if (wait) {
        // The run itself is bounded (its confirmation wait has a time limit), so this ends;
        // joining also lets the run's last signals go out before the caller goes on.
        std::lock_guard<std::mutex> lock(m_threadMutex);
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
            m_thread.join();
        }
    }
    return ZQ_OK;
}

void CServerListInfoPrivate::stop()
{
    // A wait for a confirmation that has not come yet is given up, and so is a camera's
    // handshake (which would otherwise run to its own time limits).
    m_stopping = true;
    m_waitAborted = true;
    wake();
    std::shared_ptr<CWftDevice> starting;
    {
        std::lock_guard<CMutex> guard(m_mutex);
        starting = m_startingDevice;
    }
    if (starting) {
        starting->stop();
    }
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        m_thread.join();
    }
}

void CServerListInfoPrivate::runThread()
{
    auto finish = [this] {
        m_connecting = false;
        wake();
        m_signalConnectingStateChanged.invoke(m_id.load());
    };
    if (!m_serverList.lock()) {
        finish();
        return;
    }
    CString address;
    unsigned short port = 0;
    ServerType type = stAuto;
    {
        std::lock_guard<CMutex> guard(m_mutex);
        address = m_address;
        port = m_port;
        type = m_type;
    }
    const CString resolved = CServerList::resolve(address, port);
    std::vector<CString> own;
    CSocketName::enumIps(own);
    CServer* local = CServerList::localServer();
    // This computer's own address is refused, except for another instance on another port
    // of it: only the same instance is a connection to itself.
    bool self = false;
    for (const CString& ip : own) {
        if (!resolved.isEmpty() && ip == resolved) {
            self = type != stRemoteServer || (local && local->port() == port);
        }
    }
    if (self) {
        CString text = CApplication::translate("CC_ERROR_CONNECTING_TO_SELF");
        const std::string dotted(resolved.data(), size_t(resolved.dataSize()));
        const size_t lastDot = dotted.rfind('.');
        if (lastDot != std::string::npos && lastDot > 0) {
            text = text.arg(CString(dotted.substr(0, lastDot + 1) + "1"));
        }
        showErrorMessage(text);
        finish();
        return;
    }
    m_signalConnectingStateChanged.invoke(m_id.load());
    unsigned int reached = 0;
    if (m_connectRequest) {
        switch (type) {
        case stAuto: {
            // Tried in turn: a Canon camera, a Nikon camera, another instance.
            Logger() << QR_LOG_FUNCTION << "try connecting to Canon WFT";
            bool ok = false;
            if (canConnectWithCanonWft(ok, nullptr)) {
                connectToWtModule(true);
                reached = m_connected ? 1 : 0;
                break;
            }
            Logger() << QR_LOG_FUNCTION << "try connecting to Nikon WT module";
            connectToWtModule(false);
            if (m_connected) {
                reached = 2;
                break;
            }
            Logger() << QR_LOG_FUNCTION << "try connecting to Quorvan Remote Server";
            connectToRemoteServer();
            reached = m_connected ? 3 : 0;
            break;
        }
        case stCanonWft: {
            bool ok = false;
            CString error;
            if (canConnectWithCanonWft(ok, &error)) {
                connectToWtModule(true);
                reached = m_connected ? 1 : 0;
            } else if (!error.isEmpty()) {
                showErrorMessage(error);
            }
            break;
        }
        case stNikonWifi:
            connectToWtModule(false);
            reached = m_connected ? 2 : 0;
            break;
        case stRemoteServer:
            connectToRemoteServer();
            reached = m_connected ? 3 : 0;
            break;
        }
        // A failed connect leaves what the entry reached before.
        if (reached != 0) {
            std::lock_guard<CMutex> guard(m_mutex);
            m_connectedTo = reached;
        }
    } else {
        unsigned int connectedTo = 0;
        {
            std::lock_guard<CMutex> guard(m_mutex);
            connectedTo = m_connectedTo;
        }
        if (type == stRemoteServer || (type == stAuto && connectedTo == 3)) {
            disconnectFromRemoteServer();
        } else if (type == stCanonWft || type == stNikonWifi || (type == stAuto && connectedTo != 0)) {
            disconnectWtDevice();
        } else if (type == stAuto) {
            // A type-0 entry that reached nothing has nothing to close.
            triggerAssertion("false", QR_ASSERT_FUNCTION, "src/network/cserverlistinfo", __LINE__);
        }
        std::lock_guard<CMutex> guard(m_mutex);
        m_connectedTo = 0;
    }
    m_signalConnectStateChanged.invoke(m_id.load());
    finish();
}

std::shared_ptr<CPtpIpTransport> CServerListInfoPrivate::ptpIpTransport() const
{
    const std::shared_ptr<CServerList> list = m_serverList.lock();
    return list ? list->transportPtpIp() : nullptr;
}

bool CServerListInfoPrivate::canConnectWithCanonWft(bool& ok, CString* error)
{
    CString address;
    {
        std::lock_guard<CMutex> guard(m_mutex);
        address = m_address;
    }
    CWftDevice::CanonCameraInfo info;
    ok = CWftDevice::canonCanConnectWithAddress(address, info);
    if (ok) {
        std::lock_guard<CMutex> guard(m_mutex);
        m_canonWftInfo = info;
    } else if (error) {
        *error = info.errorText;
    }
    return ok;
}

void CServerListInfoPrivate::connectToWtModule(bool canon)
{
    bool ok = false;
    CString error;
    const bool isCanon = canConnectWithCanonWft(ok, &error);
    if (isCanon && !canon) {
        showErrorMessage(CApplication::translate("CC_ErrorTryConnectCanonToNikonServer"));
        return;
    }
    if (!isCanon && canon) {
        if (!error.isEmpty()) {
            showErrorMessage(error);
        }
        Logger() << QR_LOG_FUNCTION << "this device is not a Canon WFT";
        return;
    }
    const std::shared_ptr<CPtpIpTransport> transport = ptpIpTransport();
    const std::shared_ptr<CWft> wft = transport ? transport->wft() : nullptr;
    if (!wft) {
        return;
    }
    CString address;
    CWftDevice::CanonCameraInfo info;
    unsigned short port = 0;
    {
        std::lock_guard<CMutex> guard(m_mutex);
        address = m_address;
        info = m_canonWftInfo;
        // A Nikon entry's own port is the camera's PTP/IP port. A Canon entry's is its
        // description's (the Network cameras window fixes it at 49152), and an automatic
        // entry's may be another instance's: those cameras are asked on the standard port.
        if (m_type == stNikonWifi) {
            port = m_port;
        }
    }
    std::shared_ptr<CWftDevice> device = wft->deviceByAddress(address);
    if (!device) {
        device = wft->createFakeDevice(address, false);
    }
    if (!device) {
        return;
    }
    device->setTag(m_id.load());
    // The device may be one an earlier entry at this address connected on its own port.
    device->setPort(port != 0 ? port : CServerList::kPtpIpPort);
    if (canon) {
        if (!info.guidBytes.isEmpty()) {
            device->setGuid(info.guidBytes);
        }
        device->setName(info.friendlyName);
    } else {
        const std::shared_ptr<CServerList> list = m_serverList.lock();
        if (!list) {
            triggerAssertion("!m_serverList.expired()", QR_ASSERT_FUNCTION, "src/network/cserverlistinfo", __LINE__);
            return;
        }
        const std::shared_ptr<CNikonProfilesList> profiles = list->nikonProfilesList();
        device->setGuid(profiles ? profiles->profileGuidById(profiles->currentProfile()) : CByteArray());
    }
    m_slotDeviceStopped = device->signal_deviceStopped().connect(
        std::function<void(std::shared_ptr<CWftDevice>)>([this](std::shared_ptr<CWftDevice>) { deviceRemoved(); }));
    {
        // Checked and set under one lock with stop()'s look: a stop either comes first and
        // no handshake begins, or finds the device and ends its handshake.
        std::lock_guard<CMutex> guard(m_mutex);
        if (m_stopping) {
            return;
        }
        m_startingDevice = device;
    }
    const int r = device->start();
    {
        std::lock_guard<CMutex> guard(m_mutex);
        m_startingDevice.reset();
    }
    if (r != 0 && m_stopping) {
        Logger() << QR_LOG_FUNCTION << "connecting given up as the entry stops";
        return;
    }
    if (r != 0) {
        showErrorMessage(device->errorString());
        Logger() << QR_LOG_FUNCTION << "connect error(err = " << r << ")";
        return;
    }
    m_connected = true;
    // A stop between the start's success and here has already run deviceRemoved(), which
    // found nothing to clear; the device's state decides.
    if (!device->started()) {
        m_connected = false;
    }
}

void CServerListInfoPrivate::disconnectWtDevice()
{
    const std::shared_ptr<CPtpIpTransport> transport = ptpIpTransport();
    const std::shared_ptr<CWft> wft = transport ? transport->wft() : nullptr;
    if (!wft) {
        return;
    }
    CString address;
    {
        std::lock_guard<CMutex> guard(m_mutex);
        address = m_address;
    }
    const std::shared_ptr<CWftDevice> device = wft->deviceByAddress(address);
    if (!device) {
        m_connected = false;
        return;
    }
    device->stop();
    m_connected = false;
    m_signalConnectStateChanged.invoke(m_id.load());
}

void CServerListInfoPrivate::deviceRemoved()
{
    if (m_connected.exchange(false)) {
        m_signalConnectStateChanged.invoke(m_id.load());
    }
}

void CServerListInfoPrivate::connectToRemoteServer()
{
    if (m_connected) {
        return;
    }
    CServer* server = CServerList::localServer();
    if (!server) {
        return;
    }
    CString address, password;
    unsigned short port = 0;
    ServerType type = stAuto;
    {
        std::lock_guard<CMutex> guard(m_mutex);
        address = m_address;
        password = m_password;
        port = m_port;
        type = m_type;
    }
    CClient client = server->createClient();
    // The entry's password goes with the connection it makes.
    client.setPassword(password);
    m_slotFinishConnecting = client.signal_finishConnecting().connect([this] { connectFinished(); });
    m_slotAutorizationFailed = client.signal_autorizationFailed().connect([this] { autorizationFailed(); });
    m_slotClientDisconnected =
        client.signal_clientDisconnected().connect([this](unsigned int id) { clientDisconnected(id); });
    {
        std::lock_guard<CMutex> guard(m_mutex);
        m_client = client;
    }
    if (type == stAuto) {
        port = kDefaultServerPort;
    }
    if (client.connect(CSocketName(address, port)) != 0) {
        server->removeClientById(client.id());
        return;
    }
    // Ends on the confirmation, on a refused password, on the connection closing, on
    // stop() and after the time limit: the wait never outlasts an absent answer.
    {
        std::unique_lock<std::mutex> lock(m_waitMutex);
        m_waitCondition.wait_for(lock, std::chrono::milliseconds(g_confirmationTimeLimitMs.load()),
                                 [this] { return m_connected.load() || m_waitAborted.load(); });
    }
    if (m_connected) {
        return;
    }
    Logger() << QR_LOG_FUNCTION << "the other instance did not accept the connection";
    client.disconnect();
    server->removeClientById(client.id());
    std::lock_guard<CMutex> guard(m_mutex);
    m_client = CClient(nullptr);
}

void CServerListInfoPrivate::disconnectFromRemoteServer()
{
    CServer* server = CServerList::localServer();
    if (!m_connected || !server) {
        return;
    }
    CClient client(nullptr);
    {
        std::lock_guard<CMutex> guard(m_mutex);
        client = m_client;
        m_client = CClient(nullptr);
    }
    m_slotClientDisconnected = CSlot();
    client.disconnect();
    server->removeClientById(client.id());
    m_connected = false;
}

void CServerListInfoPrivate::connectFinished()
{
    m_connected = true;
    wake();
}

void CServerListInfoPrivate::autorizationFailed()
{
    m_waitAborted = true;
    wake();
    m_signalAutorizationFailed.invoke(m_id.load());
}

void CServerListInfoPrivate::clientDisconnected(unsigned int)
{
    m_waitAborted = true;
    m_connected = false;
    wake();
    {
        std::lock_guard<CMutex> guard(m_mutex);
        m_client = CClient(nullptr);
    }
    m_signalConnectStateChanged.invoke(m_id.load());
}

void CServerListInfoPrivate::showErrorMessage(const CString& text)
{
    CMessageShower::showMessage(CString("ALS_ERROR"), text, CMessageShower::mtWarning);
}
