#pragma once
// State of CHttpRequest, shared by the caller's thread and the request thread.
#include "http/chttpanswerparser.h"
#include "http/curl.h"
#include "io/cnetbuffer.h"
#include "socket/csocket.h"
#include "socket/csocketselect.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class CHttpRequestPrivate
{
public:
    std::shared_ptr<CSocket> m_socket = std::make_shared<CSocket>();
    CSocketSelect m_select;
    CNetBuffer m_netBuffer;
    std::thread m_thread;
    CUrl m_url;
    CString m_contentType;
    std::vector<std::pair<CString, CString>> m_parameters;
    std::atomic<bool> m_threadStarting { false };
    std::atomic<bool> m_stopRequested { false };
    std::atomic<bool> m_extendedLogging { false };
    CString m_request;

    // Everything below is guarded by m_answerMutex; m_answerReady wakes a waiting caller.
    mutable std::mutex m_answerMutex;
    std::condition_variable m_answerReady;
    CHttpAnswerParser m_parser;
    // Answers on one connection come in the order of the requests, so the answer to the
    // latest request is the one whose number equals the number of requests sent. An
    // earlier request's late answer is taken but never reported as the latest one.
    uint64_t m_requestsSent = 0;
    uint64_t m_answersTaken = 0;
    bool m_failed = false;          // the stream broke or the connection closed early
    bool m_connectionClosed = false;
    // The connection closed while no byte of an answer had come: a server that drops an
    // idle kept-alive connection does so, and a request sent then may go again.
    bool m_closedIdle = false;
    int m_httpErrorCode = 0;
    CString m_httpErrorString;
    CByteArray m_answer;

    CSlot m_recvSlot;
};
