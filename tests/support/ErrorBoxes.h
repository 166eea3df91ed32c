// Acknowledges every message box as it is shown and records it. Driven by the
// boxes' own show events: it adds no timer of its own to the event loop.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <vector>

namespace zentrik::test
{

struct ShownBox {
    QString text;
    QString title;
    QMessageBox::Icon icon;
    int buttons;
    int openBoxes; // message boxes visible when it appeared, itself included
    bool formVisible;
};

class ErrorBoxes : public QObject
{
public:
    // holdFor: how long each box stays open before it is acknowledged (from
    // inside its own event loop); none by default.
    explicit ErrorBoxes(std::function<std::chrono::milliseconds()> holdFor = {});
    ~ErrorBoxes() override;

    const std::vector<ShownBox>& Shown() const { return shown_; }
    QStringList Texts() const;
    void Clear() { shown_.clear(); }

    // Runs inside the box's event loop, while it is still open.
    std::function<void(const QString& text)> OnShown;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<std::chrono::milliseconds()> holdFor_;
    std::vector<ShownBox> shown_;
};

} // namespace zentrik::test
