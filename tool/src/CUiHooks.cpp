/*
 * Opens message boxes, file dialogs and web addresses, unless a hook is installed for that kind of
 * request. Each function looks at its own hook first and returns the hook's answer without
 * creating a window. The hooks are plain globals without a lock, so they should be set and used on
 * the UI thread, where the dialogs have to run anyway.
 */
#include "CUiHooks.h"

#include <QDesktopServices>
#include <QFileDialog>

namespace CUiHooks {
namespace {
// Empty at the start, which means the real desktop is used.
MessageBoxHook g_messageBox;
FileChooserHook g_fileChooser;
UrlOpenerHook g_urlOpener;
SaveChooserHook g_saveChooser;
}  // namespace

void setMessageBoxHook(MessageBoxHook hook) { g_messageBox = std::move(hook); }
void setFileChooserHook(FileChooserHook hook) { g_fileChooser = std::move(hook); }
void setUrlOpenerHook(UrlOpenerHook hook) { g_urlOpener = std::move(hook); }
void setSaveChooserHook(SaveChooserHook hook) { g_saveChooser = std::move(hook); }

QMessageBox::StandardButton messageBox(QWidget* parent, const QString& text,
                                       const QString& caption, QMessageBox::Icon icon,
                                       QMessageBox::StandardButtons buttons)
{
    if (g_messageBox)
        return g_messageBox({text, caption, icon, buttons});
    QMessageBox box(icon, caption, text, buttons, parent);
    // Keeps markup in the text from being interpreted: a file name with <b> in it shows as typed.
    box.setTextFormat(Qt::PlainText);
    return QMessageBox::StandardButton(box.exec());
}

QString chooseOpenFile(QWidget* parent, const QString& filter, const QString& defaultSuffix)
{
    if (g_fileChooser)
        return g_fileChooser();
    QFileDialog dlg(parent);
    // Accepts the name of one file that exists, unlike the save dialog below.
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setNameFilter(filter);
    dlg.setDefaultSuffix(defaultSuffix);
    dlg.setOption(QFileDialog::ReadOnly, false);
    // Cancelling and an empty selection look the same to the caller: an empty string.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return QString();
    return dlg.selectedFiles().first();
}

QString chooseSaveFile(QWidget* parent, const QString& filter, const QString& defaultSuffix,
                       const QString& proposedName)
{
    if (g_saveChooser)
        return g_saveChooser();
    QFileDialog dlg(parent);
    // Lets the user type the name of a file that does not exist yet.
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setNameFilter(filter);
    dlg.setDefaultSuffix(defaultSuffix);
    dlg.selectFile(proposedName);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return QString();
    return dlg.selectedFiles().first();
}

void openUrl(const QUrl& url)
{
    if (g_urlOpener)
        g_urlOpener(url);
    else
        QDesktopServices::openUrl(url);
}

}  // namespace CUiHooks
