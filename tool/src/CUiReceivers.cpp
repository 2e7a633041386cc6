/*
 * Carries work from other threads to the UI thread by queueing it on one shared object, which
 * looks up the receiver when the work runs. The lock covers the pointer to that object; the table
 * of receivers has none, because add, remove and deliver are meant for the UI thread.
 */
#include "CUiReceivers.h"

#include <QCoreApplication>

#include <mutex>

namespace {
std::mutex g_lock;                   // guards g_instance against the end of the program
CUiReceivers* g_instance = nullptr;
}  // namespace

CUiReceivers& CUiReceivers::instance()
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_instance) {
        g_instance = new CUiReceivers;
        // Goes with the application object; later posts are dropped.
        g_instance->setParent(QCoreApplication::instance());
    }
    return *g_instance;
}

CUiReceivers::~CUiReceivers()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_instance = nullptr;
}

void* CUiReceivers::add(QObject* receiver)
{
    // Counts up from 1, so a token is not null and a removed one is not handed out again to a
    // later window.
    const quintptr token = m_next++;
    m_receivers.emplace(token, QPointer<QObject>(receiver));
    return reinterpret_cast<void*>(token);
}

void CUiReceivers::remove(void* token)
{
    m_receivers.erase(reinterpret_cast<quintptr>(token));
}

void CUiReceivers::post(void* token, std::function<void(QObject*)> fn)
{
    // Held until the call is queued, so the object cannot finish its destructor in between.
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_instance)
        return;
    CUiReceivers* self = g_instance;
    QMetaObject::invokeMethod(
        self, [self, token, fn = std::move(fn)] { self->deliver(token, fn); },
        Qt::QueuedConnection);
}

void CUiReceivers::deliver(void* token, const std::function<void(QObject*)>& fn)
{
    const auto it = m_receivers.find(reinterpret_cast<quintptr>(token));
    // The second test covers a receiver that was destroyed without remove; its QPointer is then
    // null.
    if (it == m_receivers.end() || !it->second)
        return;
    fn(it->second.data());
}
