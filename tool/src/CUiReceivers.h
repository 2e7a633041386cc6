#pragma once
// Hands SDK callbacks over to the UI thread. A window registers itself and
// passes the returned token as the SDK's user value; a callback posts work
// with that token from any thread, and the work runs on the UI thread only if
// the window is still registered. A token is never an address, so a report
// that outlives its window finds nothing to touch.

#include <QObject>
#include <QPointer>

#include <functional>
#include <unordered_map>

class CUiReceivers : public QObject {
public:
    // Created on the UI thread before any SDK call; lives until the program ends.
    static CUiReceivers& instance();

    // UI thread.
    void* add(QObject* receiver);
    void remove(void* token);

    // Any thread. fn runs later on the UI thread with the registered window.
    static void post(void* token, std::function<void(QObject*)> fn);

private:
    CUiReceivers() = default;
    ~CUiReceivers() override;
    void deliver(void* token, const std::function<void(QObject*)>& fn);

    std::unordered_map<quintptr, QPointer<QObject>> m_receivers;  // UI thread only
    quintptr m_next = 1;
};
