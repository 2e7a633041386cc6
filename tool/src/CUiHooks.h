#pragma once
// The few places where the tool hands control to the desktop (message boxes,
// the open-file dialog, the browser). Tests install hooks to answer them.

#include <QMessageBox>
#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

namespace CUiHooks {

struct MessageBoxCall {
    QString text;
    QString caption;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
};
using MessageBoxHook = std::function<QMessageBox::StandardButton(const MessageBoxCall&)>;
using FileChooserHook = std::function<QString()>;  // empty: cancelled
using SaveChooserHook = std::function<QString()>;  // empty: cancelled
using UrlOpenerHook = std::function<void(const QUrl&)>;

// An installed hook answers instead of a window; an empty one restores the
// real behaviour.
void setMessageBoxHook(MessageBoxHook hook);
void setFileChooserHook(FileChooserHook hook);
void setUrlOpenerHook(UrlOpenerHook hook);
void setSaveChooserHook(SaveChooserHook hook);

QMessageBox::StandardButton messageBox(QWidget* parent, const QString& text,
                                       const QString& caption, QMessageBox::Icon icon,
                                       QMessageBox::StandardButtons buttons);
QString chooseOpenFile(QWidget* parent, const QString& filter, const QString& defaultSuffix);
// A "save as" dialog; empty when cancelled.
QString chooseSaveFile(QWidget* parent, const QString& filter, const QString& defaultSuffix,
                       const QString& proposedName);
void openUrl(const QUrl& url);

}  // namespace CUiHooks
