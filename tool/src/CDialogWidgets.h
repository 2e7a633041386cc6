#pragma once
// Small widgets the dialogs share: a label that reports clicks, an IPv4
// address editor with four octet fields, and a filter that keeps Esc and
// Enter from closing a dialog or pressing its default button.

#include <QLabel>
#include <QWidget>

#include <array>

class QLineEdit;

class CClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
signals:
    void clicked();
protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
};

class CIpv4Edit : public QWidget {
    Q_OBJECT
public:
    explicit CIpv4Edit(QWidget* parent = nullptr);
    void setAddress(int a, int b, int c, int d);
    // Blank fields read as 0, as the address control does.
    std::array<int, 4> address() const;
    QLineEdit* field(int i) const { return m_fields[std::size_t(i)]; }
private:
    std::array<QLineEdit*, 4> m_fields{};
};

// Swallows Esc/Enter key presses aimed at any widget of one window.
class CKeySwallower : public QObject {
public:
    explicit CKeySwallower(QWidget* window);
protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
private:
    QWidget* m_window;
};

// Dialog-unit size of the dialogs' resources, in pixels of the dialog font.
QSize dialogUnitsToPixels(const QWidget* w, int dluX, int dluY);
